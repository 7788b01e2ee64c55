#include "common/state_file.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/state_file_internal.h"
#include "common/type_conversions.h"
#include "common/value_json.h"
#include "platform/system.h"

namespace common {
namespace {

namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Storage declare(const SchemaMap& schema) {
  Storage store;
  auto status = store.Initialize(schema);
  EXPECT_TRUE(status.has_value()) << status.error().Text();
  return store;
}

void set(Storage& store, std::string_view key, Value value) {
  auto status = store.Set(key, std::move(value));
  ASSERT_TRUE(status.has_value()) << key << ": " << status.error().Text();
}

SchemaMap exampleSchema() {
  return {{"bridge.break", {"", "bool"}}, {"project.name", {"", "string"}},
          {"Build_Number", {"", "int"}},  {"scan.tags", {"", "[]string"}},
          {"scan.level", {"", "float"}},  {"scan.ids", {"", "[]int"}},
          {"tool.path", {"", "string"}}};
}

Storage exampleStore() {
  Storage store = declare(exampleSchema());
  set(store, "bridge.break", Value(false));
  set(store, "project.name", Value("example"));
  set(store, "Build_Number", Value(int64_t{7}));
  set(store, "scan.tags", Value(std::vector<std::string>{"a", "b"}));
  set(store, "scan.level", Value(0.75));
  return store;
}

constexpr std::string_view kExampleData = R"({
  "Build": {
    "Number": 7
  },
  "bridge": {
    "break": false
  },
  "project": {
    "name": "example"
  },
  "scan": {
    "level": 0.75,
    "tags": [
      "a",
      "b"
    ]
  }
}
)";

// The value of `key` in `store`, or "<missing>" / "<nil>".
std::string valueText(const Storage& store, std::string_view key) {
  auto resource = store.GetResource(key);
  if (!resource) return "<missing>";
  return std::string(TypeName((*resource)->Value)) + " " + ToText((*resource)->Value);
}

// Replaces the fresh-store slot for one test and restores it afterwards.
class FreshStore {
 public:
  explicit FreshStore(std::function<Result<Storage>()> make) : saved_(newStorageFunc) {
    newStorageFunc = std::move(make);
  }
  ~FreshStore() { newStorageFunc = saved_; }

 private:
  std::function<Result<Storage>()> saved_;
};

class StateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::MakeTempDir("stateFile");
    ASSERT_TRUE(dir.has_value()) << dir.error().Text();
    dir_ = std::move(*dir);
  }
  std::string path(const std::string& name) const { return dir_.Path() + "/" + name; }
  std::string put(const std::string& name, std::string_view text) const {
    std::ofstream(path(name), std::ios::binary) << text;
    return path(name);
  }

  platform::TempDir dir_;
};

TEST_F(StateFileTest, WorkedExampleWrittenByteForByte) {
  Storage store = exampleStore();
  ASSERT_TRUE(ToFile(store, path("data.json")).has_value());
  EXPECT_EQ(readFile(path("data.json")), kExampleData);

  auto compact = MarshalJSON(store);
  ASSERT_TRUE(compact.has_value());
  EXPECT_EQ(*compact,
            R"({"Build":{"Number":7},"bridge":{"break":false},"project":{"name":"example"},)"
            R"("scan":{"level":0.75,"tags":["a","b"]}})");

  StateFile state{store, {}};
  ASSERT_TRUE(state.ToFile(path("state.json")).has_value());
  std::string nested(kExampleData);
  nested.pop_back();
  size_t at = 0;
  while ((at = nested.find('\n', at)) != std::string::npos) nested.insert(++at, "  ");
  EXPECT_EQ(readFile(path("state.json")),
            "{\n  \"data\": " + nested + ",\n  \"adapters\": null\n}\n");
}

TEST_F(StateFileTest, WorkedExampleReadBack) {
  Storage written = exampleStore();
  StateFile state{written, {}};
  ASSERT_TRUE(state.ToFile(path("state.json")).has_value());

  FreshStore fresh([] { return declare(exampleSchema()); });
  auto read = StateFromFile(path("state.json"), nullptr);
  ASSERT_TRUE(read.has_value()) << read.error().Text();
  const Storage& store = read->Data;
  EXPECT_EQ(valueText(store, "bridge.break"), "bool false");
  EXPECT_EQ(valueText(store, "project.name"), "string example");
  EXPECT_EQ(valueText(store, "build.number"), "int 7");
  EXPECT_EQ(valueText(store, "scan.tags"), "[]string [a b]");
  EXPECT_EQ(valueText(store, "scan.level"), "float64 0.75");
  EXPECT_EQ(valueText(store, "scan.ids"), "[]int []");
  EXPECT_EQ(valueText(store, "tool.path"), "<nil> <nil>");
  EXPECT_TRUE(read->Adapters.empty());

  // Read back and written again, the document is the same.
  ASSERT_TRUE(ToFile(store, path("again.json")).has_value());
  EXPECT_EQ(readFile(path("again.json")), kExampleData);
}

struct ReadCase {
  std::string name;
  SchemaMap schema;
  std::string document;
  std::vector<std::pair<std::string, std::string>> expected;  // key, valueText
};

TEST(UnmarshalJSONTest, FurtherCases) {
  const SchemaMap pull{{"environment.scan.pull", {"", "bool"}}};
  const std::vector<ReadCase> cases = {
      {"nested objects",
       pull,
       R"({"environment":{"scan":{"pull":true}}})",
       {{"environment.scan.pull", "bool true"}}},
      {"top-level member that is no object is never read",
       pull,
       R"({"environment.scan.pull":true})",
       {{"environment.scan.pull", "<nil> <nil>"}}},
      {"dotted member inside a top-level object",
       pull,
       R"({"environment":{"scan.pull":true}})",
       {{"environment.scan.pull", "bool true"}}},
      {"dotted top-level member holding an object",
       pull,
       R"({"Environment.Scan":{"PULL":true}})",
       {{"environment.scan.pull", "bool true"}}},
      {"underscore never matches",
       {{"project.my_name", {"", "string"}}},
       R"({"project":{"my_name":"x","my":{"name":"y"}}})",
       {{"project.my.name", "string y"}}},
      {"number for an int is truncated",
       {{"a.n", {"", "int"}}},
       R"({"a":{"n":7.9}})",
       {{"a.n", "int 7"}}},
      {"array converted to texts and floats",
       {{"a.s", {"", "[]string"}}, {"a.f", {"", "[]float"}}},
       R"({"a":{"s":["x","y"],"f":[1.5,2]}})",
       {{"a.s", "[]string [x y]"}, {"a.f", "[]float32 [1.5 2]"}}},
      {"object stored unchecked into a string resource",
       {{"a.s", {"", "string"}}},
       R"({"a":{"s":{"k":[1,"v"]}}})",
       {{"a.s", "map[string]interface {} map[k:[1 v]]"}}},
      {"undeclared names are dropped",
       {{"a.b", {"", "string"}}},
       R"({"a":{"c":"x","b":"y"},"z":{"q":1}})",
       {{"a.b", "string y"}}},
      {"null document", {{"a.b", {"", "string"}}}, "null", {{"a.b", "<nil> <nil>"}}},
      {"null value leaves the resource as it is",
       {{"a.b", {"", "string"}}, {"a.l", {"", "[]int"}}},
       R"({"a":{"b":null,"l":null}})",
       {{"a.b", "<nil> <nil>"}, {"a.l", "[]int []"}}},
      {"case of the words is ignored",
       {{"Scan.tags", {"", "[]string"}}, {"scan.ids", {"", "[]int"}}},
       R"({"SCAN":{"TAGS":["a"]},"scan":{"ids":[1,2]}})",
       {{"scan.tags", "[]string [a]"}, {"scan.ids", "[]int [1 2]"}}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Storage store = declare(c.schema);
    auto status = UnmarshalJSON(store, c.document);
    ASSERT_TRUE(status.has_value()) << status.error().Text();
    for (const auto& [key, text] : c.expected) EXPECT_EQ(valueText(store, key), text) << key;
  }
}

TEST(UnmarshalJSONTest, ValueThatDoesNotConvertStopsTheReading) {
  Storage store = declare({{"Build_Number", {"", "int"}}, {"a.first", {"", "string"}}});
  auto status = UnmarshalJSON(store, R"({"a":{"first":"kept"},"Build":{"Number":"abc"}})");
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().Text(),
            "the type of the value 'string' in state file do not match with the type 'int' "
            "associated with the resource 'build.number'");
  EXPECT_EQ(valueText(store, "a.first"), "string kept");
  EXPECT_EQ(valueText(store, "build.number"), "<nil> <nil>");
}

TEST(UnmarshalJSONTest, DocumentsThatAreNoObjectFail) {
  Storage store = declare({{"a.b", {"", "string"}}});
  for (std::string_view doc : {"[1]", "\"text\"", "3", "true"}) {
    SCOPED_TRACE(doc);
    auto status = UnmarshalJSON(store, doc);
    ASSERT_FALSE(status.has_value());
    EXPECT_TRUE(status.error().Text().starts_with("a data document must be a JSON object, found "))
        << status.error().Text();
  }
  for (std::string_view doc : {"", "{", "{\"a\":{\"b\":\"x\"}} trailing", "{'a':1}"}) {
    SCOPED_TRACE(doc);
    auto status = UnmarshalJSON(store, doc);
    ASSERT_FALSE(status.has_value());
    EXPECT_FALSE(status.error().Text().empty());
    EXPECT_EQ(status.error().Text().find('\n'), std::string::npos);
  }
}

TEST_F(StateFileTest, WhatIsWrittenAndWhatIsLeftOut) {
  Storage store = declare({{"a.f", {"", "bool"}},
                           {"a.zero", {"", "int"}},
                           {"a.empty", {"", "string"}},
                           {"a.list", {"", "[]string"}},
                           {"b.only.list", {"", "[]bool"}},
                           {"c.unset", {"", "float"}},
                           {"Scan.tags", {"", "[]string"}},
                           {"scan.ids", {"", "[]int"}},
                           {"d.text", {"", "string"}},
                           {"e.f", {"", "[]float"}}});
  set(store, "a.f", Value(false));
  set(store, "a.zero", Value(int64_t{0}));
  set(store, "a.empty", Value(""));
  set(store, "Scan.tags", Value(std::vector<std::string>{"t"}));
  set(store, "scan.ids", Value(std::vector<int64_t>{1}));
  set(store, "d.text", Value("<&>\u2028"));
  set(store, "e.f", Value(std::vector<float>{0.1f, 1e-7f, 1e21f}));
  auto text = MarshalJSON(store);
  ASSERT_TRUE(text.has_value()) << text.error().Text();
  EXPECT_EQ(*text, R"({"Scan":{"tags":["t"]},"a":{"empty":"","f":false,"zero":0},)"
                   R"("d":{"text":"\u003c\u0026\u003e\u2028"},"e":{"f":[0.1,1e-7,1e+21]},)"
                   R"("scan":{"ids":[1]}})");

  // Both spellings are found again.
  Storage again = declare({{"Scan.tags", {"", "[]string"}}, {"scan.ids", {"", "[]int"}}});
  ASSERT_TRUE(UnmarshalJSON(again, *text).has_value());
  EXPECT_EQ(valueText(again, "scan.tags"), "[]string [t]");
  EXPECT_EQ(valueText(again, "scan.ids"), "[]int [1]");
}

// An empty list that was set is a value like any other: written, and read back as set by both
// readers; a list that nothing set is left out, as before.
TEST_F(StateFileTest, EmptyListsThatWereSetAreWrittenAndReadBackAsSet) {
  const SchemaMap schema = {{"a.set", {"", "[]string"}},
                            {"a.unset", {"", "[]int"}},
                            {"b.ints", {"", "[]int"}},
                            {"b.flags", {"", "[]bool"}},
                            {"c.weights", {"", "[]float"}}};
  Storage store = declare(schema);
  set(store, "a.set", Value(std::vector<std::string>{}));
  set(store, "b.ints", Value(std::vector<int64_t>{}));
  set(store, "b.flags", Value(List{}));
  set(store, "c.weights", Value(std::vector<float>{}));
  ASSERT_TRUE(ToFile(store, path("data.json")).has_value());
  const std::string written = readFile(path("data.json"));
  EXPECT_EQ(written,
            "{\n  \"a\": {\n    \"set\": []\n  },\n  \"b\": {\n    \"flags\": [],\n"
            "    \"ints\": []\n  },\n  \"c\": {\n    \"weights\": []\n  }\n}\n");

  StateFile state{store, {}};
  const std::string document = state.MarshalJSON(false).value_or("?");
  EXPECT_EQ(document, R"({"data":{"a":{"set":[]},"b":{"flags":[],"ints":[]},"c":{"weights":[]}},)"
                      R"("adapters":null})");
  for (int reader = 0; reader < 3; ++reader) {
    SCOPED_TRACE(reader);
    StateFile read{declare(schema), {}};
    if (reader == 0) {
      ASSERT_TRUE(internal::FastReadStateFile(read, document));
    } else if (reader == 1) {
      ASSERT_TRUE(internal::GeneralReadStateFile(read, document).has_value());
    } else {
      ASSERT_TRUE(UnmarshalJSON(read.Data, written).has_value());
    }
    for (const char* key : {"a.set", "b.ints", "b.flags", "c.weights"}) {
      EXPECT_TRUE(read.Data.HasSetValue(key)) << key;
    }
    EXPECT_FALSE(read.Data.HasSetValue("a.unset"));
    EXPECT_EQ(read.MarshalJSON(false).value_or("!"), document);
  }
  // A null leaves the list as nothing set it.
  Storage nulls = declare(schema);
  ASSERT_TRUE(UnmarshalJSON(nulls, R"({"a":{"set":null}})").has_value());
  EXPECT_FALSE(nulls.HasSetValue("a.set"));
}

TEST_F(StateFileTest, ObjectInAStringResourceIsWrittenBack) {
  Storage store = declare({{"a.s", {"", "string"}}, {"a.t", {"", "string"}}});
  ASSERT_TRUE(UnmarshalJSON(store, R"({"a":{"s":{"z":1,"b":{"c":"x","gone":{}}},"t":{"e":{}}}})")
                  .has_value());
  auto text = MarshalJSON(store);
  ASSERT_TRUE(text.has_value());
  // Empty objects disappear inside values too; a value that becomes empty goes with them.
  EXPECT_EQ(*text, R"({"a":{"s":{"b":{"c":"x"},"z":1}}})");
}

TEST(RemoveEmptyEntriesTest, RemovesDepthFirst) {
  Object object{{"a", Object{{"b", Object{{"c", Object{}}}}}},
                {"d", Value(int64_t{1})},
                {"e", Object{{"f", Object{}}, {"g", List{}}}}};
  removeEmptyEntries(object);
  EXPECT_EQ(ToText(Value(object)), "map[d:1 e:map[g:[]]]");
}

TEST_F(StateFileTest, EncodingErrorLeavesTheEarlierFile) {
  Storage store = declare({{"a.f", {"", "float"}}});
  set(store, "a.f", Value(std::numeric_limits<double>::infinity()));
  const std::string earlier = put("data.json", "{\"earlier\": true}\n");
  for (const Status& status : {ToFile(store, earlier), StateFile{store, {}}.ToFile(earlier)}) {
    ASSERT_FALSE(status.has_value());
    EXPECT_FALSE(status.error().Text().empty());
  }
  EXPECT_EQ(readFile(earlier), "{\"earlier\": true}\n");
  EXPECT_FALSE(fs::exists(path("new.json")));
  EXPECT_FALSE(ToFile(store, path("new.json")).has_value());
  EXPECT_FALSE(fs::exists(path("new.json")));
}

TEST_F(StateFileTest, ToFileReplacesAndKeepsPermissionBits) {
  const std::string p = put("state.json", std::string(10000, 'x'));
#ifdef _WIN32  // Windows keeps no permission bits
  ASSERT_TRUE(ToFile(exampleStore(), p).has_value());
  EXPECT_EQ(readFile(p), kExampleData);
  EXPECT_TRUE(ToFile(exampleStore(), "NUL").has_value());
#else
  ASSERT_EQ(::chmod(p.c_str(), 0604), 0);
  ASSERT_TRUE(ToFile(exampleStore(), p).has_value());
  EXPECT_EQ(readFile(p), kExampleData);
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0604u);
  EXPECT_TRUE(ToFile(exampleStore(), "/dev/null").has_value());
#endif
}

TEST_F(StateFileTest, StateDocumentWithAdapters) {
  auto lint = std::make_shared<AdapterConfig>();
  lint->Name = "lint";
  lint->Type = "default";
  lint->Stage = "build";
  lint->SetStatus("done");
  auto bare = std::make_shared<AdapterConfig>();
  bare->Name = "bare";
  Storage store = declare({{"a.b", {"", "int"}}});
  set(store, "a.b", Value(int64_t{1}));
  StateFile state{store, {lint, bare}};
  auto text = state.MarshalJSON(false);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            R"({"data":{"a":{"b":1}},"adapters":[{"name":"lint","type":"default","stage":"build",)"
            R"("status":"done"},{"name":"bare","type":"","stage":"","status":""}]})");

  // The status set after the record was put in the state is the one written.
  lint->SetStatus("failed");
  ASSERT_TRUE(state.ToFile(path("state.json")).has_value());
  FreshStore fresh([] { return declare({{"a.b", {"", "int"}}}); });
  auto read = StateFromFile(path("state.json"), nullptr);
  ASSERT_TRUE(read.has_value()) << read.error().Text();
  ASSERT_EQ(read->Adapters.size(), 2u);
  EXPECT_EQ(read->Adapters[0]->String(), R"(["lint" "default" "failed"])");
  EXPECT_EQ(read->Adapters[0]->Stage, "build");
  EXPECT_EQ(read->Adapters[1]->String(), R"(["bare" "" ""])");
  EXPECT_EQ(valueText(read->Data, "a.b"), "int 1");
}

TEST_F(StateFileTest, StateFromFileDeclaresFromTheExistingStore) {
  // The fresh store knows a.b as string; the existing store's declaration replaces it, without
  // its value, and adds c.d.
  FreshStore fresh([] { return declare({{"a.b", {"", "string"}}, {"x.y", {"", "string"}}}); });
  Storage existing = declare({{"A_B", {"", "int"}}, {"c.d", {"", "[]string"}}});
  set(existing, "A_B", Value(int64_t{5}));
  set(existing, "c.d", Value(std::vector<std::string>{"old"}));
  const std::string p =
      put("state.json", R"({"DATA":{"a":{"b":"12"},"c":{"d":["n"]},"x":{"y":"z"}}} trailing text)");
  auto read = StateFromFile(p, &existing);
  ASSERT_TRUE(read.has_value()) << read.error().Text();
  EXPECT_EQ(valueText(read->Data, "a.b"), "int 12");
  EXPECT_EQ((*read->Data.GetResource("a.b"))->Namespace, "A_B");
  EXPECT_EQ(valueText(read->Data, "c.d"), "[]string [n]");
  EXPECT_EQ(valueText(read->Data, "x.y"), "string z");
  // The existing store is only read.
  EXPECT_EQ(valueText(existing, "a.b"), "int 5");
  EXPECT_EQ(valueText(existing, "c.d"), "[]string [old]");
}

TEST_F(StateFileTest, StateFromFileShapes) {
  FreshStore fresh([] { return declare({{"a.b", {"", "string"}}, {"a.l", {"", "[]int"}}}); });
  struct Case {
    std::string document;
    std::string error;  // empty: read succeeds with a.b unset
  };
  const std::vector<Case> cases = {
      {R"({"adapters":[]})", ""},
      {R"({"data":null,"adapters":null})", ""},
      {"null", ""},
      {R"({"data":{},"adapters":[null]})", ""},
      {R"({"other":1} {"data":{"a":{"b":"x"}}})", ""},
      {R"([])", "the state document must be a JSON object, found array"},
      {R"({"data":[1]})",
       "the member \"data\" of the state document must be an object, found array"},
      {R"({"data":"x"})",
       "the member \"data\" of the state document must be an object, found string"},
      {R"({"adapters":{}})",
       "the member \"adapters\" of the state document must be an array, found object"},
      {R"({"adapters":[{"name":5}]})",
       "the member \"name\" of an adapter configuration must be a string, found number"},
      {R"({"adapters":[7]})", "an adapter configuration must be a JSON object, found number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    auto read = StateFromFile(put("state.json", c.document), nullptr);
    if (c.error.empty()) {
      ASSERT_TRUE(read.has_value()) << read.error().Text();
      EXPECT_EQ(valueText(read->Data, "a.b"), "<nil> <nil>");
      EXPECT_EQ(valueText(read->Data, "a.l"), "[]int []");
      EXPECT_TRUE(read->Adapters.empty());
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().Text(), c.error);
    }
  }
  for (std::string_view broken : {"", "{\"data\": {", "nonsense"}) {
    SCOPED_TRACE(broken);
    auto read = StateFromFile(put("state.json", broken), nullptr);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().Text().find('\n'), std::string::npos);
  }

  auto missing = StateFromFile(path("none.json"), nullptr);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(), "open " + path("none.json") + ": No such file or directory");
}

TEST_F(StateFileTest, StateFromFilePassesOnTheFreshStoreError) {
  FreshStore fresh([]() -> Result<Storage> { return Fail("bad schema file"); });
  auto read = StateFromFile(put("state.json", "{}"), nullptr);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().Text(), "bad schema file");
}

// Both readers of a document must agree: the fast one may decline, but what it reads must be
// what the general one reads.
TEST(StateReadersTest, NegativeZeroIsKept) {
  const SchemaMap schema{{"g.x", {"", "float"}}, {"g.f", {"", "[]float"}}, {"g.i", {"", "int"}}};
  const std::string document = R"({"data":{"g":{"x":-0,"f":[-0,0,-0.0],"i":-0}}})";
  // The fast reader and the general one, each on its own.
  StateFile fast{declare(schema), {}};
  ASSERT_TRUE(internal::FastReadStateFile(fast, document));
  StateFile general{declare(schema), {}};
  ASSERT_TRUE(internal::GeneralReadStateFile(general, document).has_value());
  for (const StateFile* read : {&fast, &general}) {
    EXPECT_EQ(read->MarshalJSON(false).value_or("?"),
              R"({"data":{"g":{"f":[-0,0,-0],"i":0,"x":-0}},"adapters":null})");
  }
}

TEST(StateReadersTest, FastReaderAgreesOrDeclines) {
  const SchemaMap schema{
      {"g.a", {"", "int"}},   {"g.b", {"", "int"}},     {"g.s", {"", "string"}},
      {"g.l", {"", "[]int"}}, {"g.f", {"", "[]float"}}, {"g.t", {"", "[]string"}},
      {"g.x", {"", "float"}}, {"g.o", {"", "string"}},  {"h.deep.er.key", {"", "bool"}}};
  struct Case {
    std::string document;
    bool fast;  // whether the fast reader is expected to take it
  };
  const std::vector<Case> cases = {
      {R"({"data":{"g":{"a":1,"b":-0,"s":"x\u00e9\ud83d\ude00\n\/","l":[1,2e0,-0.0]}}})", true},
      {R"({"data":{"g":{"f":[0.5,-0.0,0.1,3e38],"t":["a","é"],"x":-0}}})", true},
      {R"({"data":{"g":{"l":[],"f":[],"t":[]}}})", true},
      {R"({"data":{"g":{"o":{"k":{},"k":[1]}}},"adapters":[{"name":"a"}]})", true},
      {R"({"data":{},"adapters":[{"name":"a","config":{"n":[1.50,-0]}, "CONFIG" : {"x":1E+2}}]})",
       true},
      {R"({"Data":{"G":{"A":"7"},"h":{"deep.er":{"key":true}}},"ADAPTERS":null} rest)", true},
      // Beyond the integer range: refused by both, the fast reader leaving it to the other.
      {R"({"data":{"g":{"a":1.5e300}},"other":{"deep":[[[{}]]]}})", false},
      {R"({"data":{"g":{"a":12345678901234567890}}})", false},
      {R"({"data":{"g":{"a":1.5},"other":{"deep":[[[{}]]]}}})", true},
      {R"({"data":{"unknown":{"x":{"y":[1,{"z":"\u0000"}]}},"g":"not an object"}})", true},
      // Repeated names: the general reader keeps the last member only.
      {R"({"data":{"g":{"a":1},"g":{"b":2}}})", false},
      {R"({"data":{"g":{"a":"abc","a":5}}})", false},
      {R"({"data":{"g":{"a":1}},"data":{"g":{"b":2}}})", false},
      {R"({"data":{"g":{"a":1}},"DATA":null})", false},
      {R"({"data":{"g":{"a":1}}, "adapters":[], "adapters":[{"name":"x"}]})", false},
      // Whatever the general reader refuses or reads otherwise is left to it.
      {R"({"data":{"g":{"a":"abc"}}})", false},
      {"\xEF\xBB\xBF{\"data\":{\"g\":{\"a\":1}}}", false},
      {R"({"data":{"g":{"a":1e-400}}})", false},
      {R"({"data":{"g":{"a":1e400}}})", false},
      {R"({"data":{"g":{"s":"\ud800"}}})", false},
      {R"({"data":{"g":{"s":"\udc00x"}}})", false},
      {"{\"data\":{\"g\":{\"s\":\"\xC0\xAF\"}}}", false},
      {"{\"data\":{\"g\":{\"s\":\"tab\there\"}}}", false},
      {R"({"data":{"g":{"a":01}}})", false},
      {R"({"data":{"g":{"a":1,}}})", false},
      {R"({"data":[]})", false},
      {R"({"data":null})", false},
      {R"(null)", false},
      {R"({"dat\u0061":{"g":{"a":1}}})", true},
      {"{\"data\":{\"g\":{\"a\":1}},\"adapter\xC5\xBF\":[{\"name\":\"x\"}]}", false},
      {std::string(100, '[') + std::string(100, ']'), false},
      {R"({"data":{"g":{"o":)" + std::string(70, '[') + std::string(70, ']') + "}}}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    StateFile fast{declare(schema), {}};
    StateFile general{declare(schema), {}};
    const bool took = internal::FastReadStateFile(fast, c.document);
    EXPECT_EQ(took, c.fast);
    auto read = internal::GeneralReadStateFile(general, c.document);
    if (took) {
      ASSERT_TRUE(read.has_value()) << read.error().Text();
      EXPECT_EQ(fast.MarshalJSON(false).value_or("?"), general.MarshalJSON(false).value_or("!"));
    } else {
      // Declining leaves the state as it was.
      EXPECT_EQ(fast.MarshalJSON(false).value_or("?"), R"({"data":{},"adapters":null})");
    }
    StateFile chosen{declare(schema), {}};
    auto status = ReadStateFile(chosen, c.document);
    EXPECT_EQ(status.has_value(), read.has_value());
    if (status) {
      EXPECT_EQ(chosen.MarshalJSON(false).value_or("?"), general.MarshalJSON(false).value_or("!"));
    } else {
      EXPECT_EQ(status.error().Text(), read.error().Text());
    }
  }
}

TEST(StateReadersTest, RepeatedNamesKeepTheLastMember) {
  const SchemaMap schema{{"g.a", {"", "int"}}, {"g.b", {"", "int"}}};
  StateFile state{declare(schema), {}};
  ASSERT_TRUE(ReadStateFile(state, R"({"data":{"g":{"a":"abc","a":1},"g":{"b":2,"b":3}}})"));
  EXPECT_EQ(valueText(state.Data, "g.a"), "<nil> <nil>");
  EXPECT_EQ(valueText(state.Data, "g.b"), "int 3");

  Storage data = declare(schema);
  ASSERT_TRUE(UnmarshalJSON(data, R"({"g":{"a":1},"g":{"b":2}})"));
  EXPECT_EQ(valueText(data, "g.a"), "<nil> <nil>");
  EXPECT_EQ(valueText(data, "g.b"), "int 2");
  // A data document is one JSON value and nothing else.
  EXPECT_TRUE(internal::FastUnmarshalJSON(data, R"({"g":{"a":5}} )"));
  EXPECT_FALSE(internal::FastUnmarshalJSON(data, R"({"g":{"a":6}} x)"));
  EXPECT_EQ(valueText(data, "g.a"), "int 5");
}

// A typed list read from a document is made straight from its elements where they already have
// the element type; it must come out exactly as Convert makes it from the generic list, and be
// refused where Convert refuses it.
TEST(StateReadersTest, TypedListsReadAsConvertMakesThem) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"[]string", R"(["a","",  "é"])"},
      {"[]string", R"(["a",1])"},
      {"[]string", R"([true,null])"},
      {"[]bool", R"([true,false])"},
      {"[]bool", R"([true,"true"])"},
      {"[]int", R"([0,-1,9007199254740992,-9007199254740992])"},
      {"[]int", R"([9007199254740993,1.5,-0.0])"},
      {"[]int", R"([1e300])"},
      {"[]int", R"(["7"])"},
      {"[]float", R"([0,-0.0,1.5,3.4028234663852886e38,1e-30])"},
      {"[]float", R"([0.1,1e-45,1e39])"},
      {"[]float", R"(["2.5",true])"},
  };
  for (auto [type, list] : cases) {
    SCOPED_TRACE(std::string(type) + " " + std::string(list));
    auto generic = ParseValue(list);
    ASSERT_TRUE(generic.has_value()) << generic.error().Text();
    Result<Value> expected = Convert(*generic, type);
    Storage store = declare({{"a.b", {"", std::string(type)}}});
    Status read = UnmarshalJSON(store, "{\"a\":{\"b\":" + std::string(list) + "}}");
    ASSERT_EQ(read.has_value(), expected.has_value()) << (read ? "" : read.error().Text());
    if (!expected) continue;
    const Value& stored = store.Resources.at("a.b").Value;
    EXPECT_EQ(TypeName(stored), TypeName(*expected));
    EXPECT_EQ(stored, *expected);
    EXPECT_EQ(MarshalJSON(store).value_or("?"), [&] {
      Storage again = declare({{"a.b", {"", std::string(type)}}});
      set(again, "a.b", *expected);
      return MarshalJSON(again).value_or("!");
    }());
  }
}

TEST(StateWritersTest, NestedNamesShareTheirObjects) {
  Storage store = declare({{"a.b", {"", "int"}},
                           {"a.b0", {"", "string"}},
                           {"a.bc.d", {"", "[]string"}},
                           {"a0.x", {"", "bool"}},
                           {"ab.c", {"", "[]int"}},
                           {"z.y.x.w", {"", "float"}},
                           {"z.y.v", {"", "string"}},
                           {"z.e", {"", "string"}}});
  set(store, "a.b", Value(int64_t{1}));
  set(store, "a.b0", Value("t"));
  set(store, "a.bc.d", Value(std::vector<std::string>{"x"}));
  set(store, "a0.x", Value(true));
  set(store, "z.y.x.w", Value(2.5));
  set(store, "z.y.v", Value("v"));
  ASSERT_TRUE(UnmarshalJSON(store, R"({"z":{"e":{"gone":{}}}})"));
  const std::string expected =
      R"({"a":{"b":1,"b0":"t","bc":{"d":["x"]}},"a0":{"x":true},"z":{"y":{"v":"v","x":{"w":2.5}}}})";
  EXPECT_EQ(MarshalJSON(store).value_or("?"), expected);

  // A value on another's path (only a store that bypassed the naming rules has one): the later
  // resource in the store's order wins.
  Storage odd = store;
  Resource extra = odd.Resources.at("a.b");
  extra.Namespace = "a.b.c";
  odd.Resources.emplace("a.b.c", extra);
  const std::string oddExpected =
      R"({"a":{"b":{"c":1},"b0":"t","bc":{"d":["x"]}},"a0":{"x":true},"z":{"y":{"v":"v","x":{"w":2.5}}}})";
  EXPECT_EQ(MarshalJSON(odd).value_or("?"), oddExpected);
}

// Records what the merge hands over, and refuses one key on request.
class RecordingSetter : public DataSetter {
 public:
  Status Append(std::string_view key, const Value& value) override {
    return record("append", key, value);
  }
  Status Set(std::string_view key, const Value& value) override {
    return record("set", key, value);
  }
  std::vector<std::string> calls;
  std::string refuse;

 private:
  Status record(std::string_view what, std::string_view key, const Value& value) {
    calls.push_back(fmt::format("{} {} {} {}", what, key, TypeName(value), ToText(value)));
    if (key == refuse) return Fail("refused " + std::string(key));
    return {};
  }
};

TEST(MergeStorageTest, MergeRules) {
  Storage current = declare({{"has.value", {"", "string"}},
                             {"has.list", {"", "[]string"}},
                             {"empty.list", {"", "[]string"}},
                             {"empty.ints", {"", "[]int"}},
                             {"other.type", {"", "string"}},
                             {"no.value", {"", "int"}},
                             {"both.empty", {"", "[]bool"}},
                             {"unset.both", {"", "string"}}});
  set(current, "has.value", Value("now"));
  set(current, "has.list", Value(std::vector<std::string>{"now"}));

  Storage fromFile = declare({{"has.value", {"", "string"}},
                              {"has.list", {"", "[]string"}},
                              {"empty.list", {"", "[]string"}},
                              {"empty.ints", {"", "[]int"}},
                              {"other.type", {"", "int"}},
                              {"no.value", {"", "int"}},
                              {"both.empty", {"", "[]bool"}},
                              {"unset.both", {"", "string"}},
                              {"only.file", {"", "string"}},
                              {"only.unset", {"", "float"}}});
  set(fromFile, "has.value", Value("file"));
  set(fromFile, "has.list", Value(std::vector<std::string>{"file"}));
  set(fromFile, "empty.list", Value(std::vector<std::string>{"x", "y"}));
  set(fromFile, "empty.ints", Value(std::vector<int64_t>{3, 4}));
  set(fromFile, "other.type", Value(int64_t{1}));
  set(fromFile, "no.value", Value(int64_t{9}));
  set(fromFile, "only.file", Value("f"));

  RecordingSetter setter;
  ASSERT_TRUE(MergeStorage(current, fromFile, setter).has_value());
  EXPECT_EQ(setter.calls, (std::vector<std::string>{
                              "append empty.ints int 3",
                              "append empty.ints int 4",
                              "append empty.list string x",
                              "append empty.list string y",
                              "set no.value int 9",
                              "set only.file string f",
                              "set only.unset <nil> <nil>",
                          }));
  // Nothing in the current store changed by itself.
  EXPECT_EQ(valueText(current, "has.value"), "string now");
  EXPECT_EQ(valueText(current, "empty.list"), "[]string []");

  RecordingSetter refusing;
  refusing.refuse = "empty.ints";
  auto status = MergeStorage(current, fromFile, refusing);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().Text(), "refused empty.ints");
  EXPECT_EQ(refusing.calls, (std::vector<std::string>{"append empty.ints int 3"}));

  RecordingSetter refusingSet;
  refusingSet.refuse = "no.value";
  status = MergeStorage(current, fromFile, refusingSet);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(refusingSet.calls.back(), "set no.value int 9");
}

// An empty list that was set reaches a list that nothing has set: as a set, so that the
// running system counts it as given. Where the current list was set, or the document's list was
// not, nothing happens.
TEST(MergeStorageTest, AnEmptyListThatWasSetIsSetWhereNothingSetTheList) {
  const SchemaMap schema = {{"fresh.list", {"", "[]string"}},
                            {"given.list", {"", "[]string"}},
                            {"never.list", {"", "[]int"}}};
  Storage current = declare(schema);
  set(current, "given.list", Value(std::vector<std::string>{}));
  Storage fromFile = declare(schema);
  set(fromFile, "fresh.list", Value(std::vector<std::string>{}));
  set(fromFile, "given.list", Value(std::vector<std::string>{}));

  RecordingSetter setter;
  ASSERT_TRUE(MergeStorage(current, fromFile, setter).has_value());
  EXPECT_EQ(setter.calls, (std::vector<std::string>{"set fresh.list []string []"}));
}

}  // namespace
}  // namespace common
