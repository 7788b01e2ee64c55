#include "common/storage.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/schema_document.h"
#include "defaultschema/default_schema.h"
#include "platform/system.h"

namespace common {
namespace {

using namespace std::string_literals;
using Strings = std::vector<std::string>;
using Ints = std::vector<int64_t>;
using Bools = std::vector<bool>;
using Floats = std::vector<float>;

const std::string kBreakDescription =
    "Resource that will be used to break the build(non-zero exit code from Norvane Bridge)";
const std::string kLimit = "limit error: the maximum number of dynamic resources allowed is 2048";

std::string singleWord(std::string_view name) {
  return "a resource namespace cannot be a single word/character as '" + std::string(name) +
         "', it must contain a minimum of 2 words/characters with '.' or '_' delimiter";
}
std::string invalidName(std::string_view name) {
  return "invalid resource namespace '" + std::string(name) +
         "', delimiters '.' or '_' are not allowed at start or end and only single delimiter is "
         "allowed between a word/character";
}
std::string unsupportedType(std::string_view type, std::string_view name) {
  return "the type '" + std::string(type) + "' is not supported for resource namespace '" +
         std::string(name) + "'";
}
std::string collision(std::string_view name, std::string_view existing) {
  return "the resource namespace '" + std::string(name) +
         "' has a conflict/collision with existing resource namespace '" + std::string(existing) +
         "', cannot initialize it";
}
std::string differentAttributes(std::string_view name) {
  return "the resource namespace '" + std::string(name) +
         "' has different type/description/isSensitive attribute value from the original, cannot "
         "set it";
}
std::string mismatch(std::string_view valueType, std::string_view type, std::string_view name) {
  return "the type of the supplied value '" + std::string(valueType) +
         "' do not match with the type '" + std::string(type) + "' associated with the resource '" +
         std::string(name) + "'";
}
const std::string kNameLength = "maximum limit of resource namespace is limited to 1024 characters";
const std::string kDescriptionLength =
    "maximum limit of resource description is limited to 2048 characters";
const std::string kVersion =
    "the schema version in schema file is different than the current version '0.0.1' supported";

Schema decl(std::string type, std::string description = {}, bool sensitive = false) {
  return Schema{std::move(description), std::move(type), sensitive};
}

// `count` names that neither collide with each other nor with anything the tests declare.
SchemaMap manyNames(std::string_view prefix, int count) {
  SchemaMap batch;
  for (int i = 0; i < count; ++i) batch.emplace(fmt::format("{}.r{}", prefix, i), decl("int"));
  return batch;
}

std::string errorText(const Status& status) {
  return status ? "" : status.error().Text();
}

// Every test gets its own schema file location and a clean listing cache; the replaceable
// steps are put back afterwards.
class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::MakeTempDir("storageTest");
    ASSERT_TRUE(dir) << dir.error().Text();
    dir_ = std::move(*dir);
    schemaPath_ = (std::filesystem::path(dir_.Path()) / "schema.json").string();
    getSchemaFilePath = [this](std::string_view) { return schemaPath_; };
    currentSchema.reset();
  }
  void TearDown() override {
    unmarshal = savedUnmarshal_;
    initialize = savedInitialize_;
    newStorageFunc = savedNewStorage_;
    validateAndGetSchemaFromSchemaFile = savedValidate_;
    getSchemaFilePath = savedPath_;
    currentSchema.reset();
  }

  void writeSchemaFile(std::string_view content) {
    std::ofstream out(schemaPath_, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  void writeSchemaFile(const SchemaMap& schema) {
    auto text = ModelToJson(Model{"0.0.1", schema});
    ASSERT_TRUE(text);
    writeSchemaFile(*text);
  }

  // A store holding the default schema and whatever the schema file declares.
  Storage newStore() {
    auto store = NewStorage();
    EXPECT_TRUE(store) << store.error().Text();
    return store ? std::move(*store) : Storage{};
  }

  platform::TempDir dir_;
  std::string schemaPath_;
  decltype(unmarshal) savedUnmarshal_ = unmarshal;
  decltype(initialize) savedInitialize_ = initialize;
  decltype(newStorageFunc) savedNewStorage_ = newStorageFunc;
  decltype(validateAndGetSchemaFromSchemaFile) savedValidate_ = validateAndGetSchemaFromSchemaFile;
  decltype(getSchemaFilePath) savedPath_ = getSchemaFilePath;
};

TEST(StoreKeyTest, ReplacesUnderscoresThenLowerCases) {
  EXPECT_EQ(StoreKey("Project_Name"), "project.name");
  EXPECT_EQ(StoreKey("PROJECT.NAME"), "project.name");
  EXPECT_EQ(StoreKey("a__B."), "a..b.");
  EXPECT_EQ(StoreKey("Ärger_X"), "ärger.x");
  EXPECT_EQ(StoreKey(""), "");
}

TEST(DefaultSchemaTest, DeclaresOnlyBridgeBreak) {
  auto defaults = ParseSchemaMap(defaultschema::Schema);
  ASSERT_TRUE(defaults) << defaults.error().Text();
  ASSERT_EQ(defaults->size(), 1u);
  EXPECT_EQ(defaults->at("bridge.break"), decl("bool", kBreakDescription, false));
}

// --- Naming rules ----------------------------------------------------------------------------

struct NamingCase {
  std::string name;
  Schema declaration;
  std::string error;  // empty: accepted
};

TEST_F(StorageTest, NamingRulesInTheirOrderWithTheirMessages) {
  const std::string longWord(1022, 'b');
  const std::string description2048(2048, 'd');
  const std::vector<NamingCase> cases = {
      {"project", decl("string"), singleWord("project")},
      {"", decl("string"), singleWord("")},
      {"PROJECT", decl("bogus"), singleWord("PROJECT")},  // rule 1 before the type rule
      {"a." + longWord, decl("string"), ""},              // 1024 bytes
      {"a.b" + longWord, decl("string"), kNameLength},    // 1025 bytes
      {"a.!" + longWord, decl("bogus"), kNameLength},     // length before syntax and type
      {"desc.max", decl("string", description2048), ""},
      {"desc.over", decl("string", description2048 + "d"), kDescriptionLength},
      {"bad..name", decl("string", description2048 + "d"), kDescriptionLength},
      {"project..name", decl("string"), invalidName("project..name")},
      {"project._name", decl("string"), invalidName("project._name")},
      {"a__b", decl("string"), invalidName("a__b")},
      {"_a.b", decl("string"), invalidName("_a.b")},
      {".a.b", decl("string"), invalidName(".a.b")},
      {"a.b.", decl("string"), invalidName("a.b.")},
      {"a.b_", decl("string"), invalidName("a.b_")},
      {"projéct.name", decl("string"), invalidName("projéct.name")},
      {"project.na-me", decl("string"), invalidName("project.na-me")},
      {"a.b\n", decl("string"), invalidName("a.b\n")},
      {"bad.name!", decl("bogus"), invalidName("bad.name!")},  // syntax before type
      {"x.integer", decl("integer"), unsupportedType("integer", "x.integer")},
      {"x.empty", decl(""), unsupportedType("", "x.empty")},
      {"X_Upper", decl("INT"), ""},  // type checked ignoring case
      {"x.list", decl("[]Float"), ""},
      {"x.map", decl("map"), unsupportedType("map", "x.map")},
      {"A1.b2.C3", decl("bool"), ""},
  };
  for (const auto& c : cases) {
    Storage store;
    EXPECT_EQ(errorText(store.AddToStorage(c.name, c.declaration)), c.error)
        << "name of " << c.name.size() << " bytes: " << c.name.substr(0, 40);
    EXPECT_EQ(store.Resources.size(), c.error.empty() ? 1u : 0u) << c.name.substr(0, 40);
    // A batch applies the same rules.
    Storage batchStore;
    EXPECT_EQ(errorText(batchStore.Initialize({{c.name, c.declaration}})), c.error)
        << c.name.substr(0, 40);
  }
}

TEST_F(StorageTest, DeclaredTypeKeepsItsSpellingAndOnlyExactListTypesStartWithAList) {
  Storage store;
  ASSERT_TRUE(store.AddToStorage("x.upper", decl("INT")));
  ASSERT_TRUE(store.AddToStorage("x.mixed", decl("[]Int")));
  EXPECT_EQ(store.GetResourceType("x.upper"), "INT");
  EXPECT_TRUE(store.Get("x.upper").error().Is(ErrorKind::NotInitialized));
  EXPECT_TRUE(store.Get("x.mixed").error().Is(ErrorKind::NotInitialized));
  // No conversion produces the type INT, so no value can ever be set.
  EXPECT_EQ(errorText(store.Set("x.upper", Value(int64_t{5}))), mismatch("int", "INT", "x.upper"));
  EXPECT_EQ(errorText(store.Set("x.upper", Value("5"))), mismatch("string", "INT", "x.upper"));
}

TEST_F(StorageTest, NewResourcesStartWithTheirInitialValues) {
  Storage store;
  const SchemaMap batch = {{"v.strings", decl("[]string")}, {"v.ints", decl("[]int")},
                           {"v.bools", decl("[]bool")},     {"v.floats", decl("[]float")},
                           {"v.text", decl("string")},      {"v.number", decl("float")}};
  ASSERT_TRUE(store.Initialize(batch));
  EXPECT_EQ(store.Get("v.strings"), Value(Strings{}));
  EXPECT_EQ(store.Get("v.ints"), Value(Ints{}));
  EXPECT_EQ(store.Get("v.bools"), Value(Bools{}));
  EXPECT_EQ(store.Get("v.floats"), Value(Floats{}));
  for (const char* scalar : {"v.text", "V_Number"}) {
    auto value = store.Get(scalar);
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().Kind(), ErrorKind::NotInitialized);
    EXPECT_EQ(value.error().Text(), std::string("no value available for ") + scalar);
    EXPECT_EQ(value.error().Key(), scalar);
  }
}

// --- Collisions ------------------------------------------------------------------------------

TEST(CheckCollisionsTest, WordPrefixesInBothDirections) {
  struct Case {
    StoreKeySet existing;
    std::string key;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{"a.b"}, "a.b.c", "a.b"},
      {{"a.b.c"}, "a.b", "a.b.c"},
      {{"a.b"}, "a.b", std::nullopt},  // equal keys never collide
      {{"a.bc", "a.b0.c", "a.b-c"}, "a.b", std::nullopt},
      {{"a.bc"}, "a.b.c", std::nullopt},
      {{"a", "a.b"}, "a.b.c.d", "a"},  // the shortest own prefix
      {{"x.y.z2", "x.y.z1"}, "x.y", "x.y.z1"},
      {{"x.y.z.w"}, "x.y", "x.y.z.w"},
      {{"x.y"}, "x.yz.w", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(checkCollisions(c.key, c.existing), c.expected) << c.key;
  }
}

TEST_F(StorageTest, CollisionsAgainstTheStoreAndEarlierEntriesOfTheBatch) {
  {
    Storage store;
    ASSERT_TRUE(store.AddToStorage("a.b", decl("string")));
    EXPECT_EQ(errorText(store.AddToStorage("A_B_C", decl("string"))), collision("A_B_C", "a.b"));
    EXPECT_EQ(errorText(store.Initialize({{"a.b.c", decl("string")}})), collision("a.b.c", "a.b"));
    EXPECT_TRUE(store.AddToStorage("a.bc", decl("string")));
    EXPECT_TRUE(store.AddToStorage("a.b0", decl("string")));
    EXPECT_EQ(store.Resources.size(), 3u);
  }
  {
    Storage store;
    ASSERT_TRUE(store.AddToStorage("a.b.c", decl("string")));
    EXPECT_EQ(errorText(store.AddToStorage("a.b", decl("string"))), collision("a.b", "a.b.c"));
    EXPECT_EQ(errorText(store.AddToStorage("A", decl("string"))), singleWord("A"));
  }
  {
    // Within one batch: an earlier entry counts as existing, and the entries declared before
    // the failing one stay declared.
    Storage store;
    const SchemaMap batch = {{"a.a", decl("int")}, {"a.b", decl("int")}, {"a.b.c", decl("int")}};
    EXPECT_EQ(errorText(store.Initialize(batch)), collision("a.b.c", "a.b"));
    EXPECT_TRUE(store.Resources.contains("a.a"));
    EXPECT_TRUE(store.Resources.contains("a.b"));
    EXPECT_FALSE(store.Resources.contains("a.b.c"));
  }
}

// --- Batches ---------------------------------------------------------------------------------

TEST_F(StorageTest, RepeatedDeclarationsBySpelling) {
  Storage store;
  ASSERT_TRUE(store.Initialize({{"Project_Name", decl("string", "the name")}}));
  // Another spelling of the same key changes nothing, whatever its attributes.
  EXPECT_TRUE(store.Initialize({{"project.name", decl("int", "other", true)}}));
  // The same spelling with the same attributes is accepted; with others it is refused.
  EXPECT_TRUE(store.Initialize({{"Project_Name", decl("string", "the name")}}));
  for (const Schema& changed : {decl("int", "the name"), decl("string", "other"),
                                decl("string", "the name", true), decl("String", "the name")}) {
    EXPECT_EQ(errorText(store.Initialize({{"Project_Name", changed}})),
              differentAttributes("Project_Name"));
  }
  // A single declaration never compares attributes.
  EXPECT_TRUE(store.AddToStorage("Project_Name", decl("bool")));
  ASSERT_EQ(store.Resources.size(), 1u);
  const Resource& r = store.Resources.at("project.name");
  EXPECT_EQ(r.Namespace, "Project_Name");
  EXPECT_EQ(r.Type, "string");
  EXPECT_EQ(r.Description, "the name");
  EXPECT_FALSE(r.IsSensitive);
}

// What only the schema file of earlier runs declares gives way to the run's own declarations
// where the Part's rule would refuse a new description; another type is refused with advice.
TEST_F(StorageTest, ARememberedDeclarationYieldsToANewDescription) {
  writeSchemaFile(SchemaMap{{"k.a", decl("int", "old")}, {"k.b", decl("int")}});
  Storage store = newStore();
  EXPECT_TRUE(store.Resources.at("k.a").Remembered);
  EXPECT_TRUE(store.Resources.at("k.b").Remembered);
  EXPECT_FALSE(store.Resources.at("bridge.break").Remembered);

  ASSERT_TRUE(store.Initialize({{"k.a", decl("int", "new")}}));
  EXPECT_EQ(store.Resources.at("k.a").Description, "new");
  EXPECT_FALSE(store.Resources.at("k.a").Remembered);
  // Declared by the run now: the rule of one run holds again, with no advice.
  Status again = store.Initialize({{"k.a", decl("int", "newer")}});
  EXPECT_EQ(errorText(again), differentAttributes("k.a"));
  EXPECT_EQ(again.error().Advice(), "");

  Status retyped = store.Initialize({{"k.b", decl("string")}});
  EXPECT_EQ(errorText(retyped), differentAttributes("k.b"));
  EXPECT_EQ(retyped.error().Advice(),
            "k.b is declared with type \"int\" by the schema file of earlier runs in this "
            "directory, " +
                schemaPath_ +
                ", and with type \"string\" now: remove that file to start afresh (a fresh "
                "checkout has none), or declare it as before");
  EXPECT_EQ(store.Resources.at("k.b").Type, "int");
  EXPECT_TRUE(store.Resources.at("k.b").Remembered);
  // Another spelling changes nothing (the Part's rule), but the run declares it now.
  ASSERT_TRUE(store.Initialize({{"K_B", decl("int")}}));
  EXPECT_FALSE(store.Resources.at("k.b").Remembered);
}

TEST_F(StorageTest, ACollisionThatAnUnderscoreMadeIsExplained) {
  const std::string belowWarnings =
      "\"_\" joins words as \".\" does: build.warnings_limit is read as build.warnings.limit, "
      "which lies below the resource build.warnings, and a resource that holds a value has none "
      "below it";
  const std::string spelled = "; spell build.warnings_limit as build.warningsLimit, for instance";
  struct Case {
    const char* what;
    SchemaMap existing;
    std::string declared;
    std::string advice;
  };
  for (const Case& c : {
           Case{"longer name declared",
                {{"build.warnings", decl("int")}},
                "build.warnings_limit",
                belowWarnings + spelled},
           Case{"shorter name declared",
                {{"build.warnings_limit", decl("int")}},
                "build.warnings",
                belowWarnings + spelled},
           Case{"the spelling collides too",
                {{"build.warnings", decl("int")}, {"build.warningsLimit", decl("int")}},
                "build.warnings_limit",
                belowWarnings},
           Case{"no underscore: the Part's message alone", {{"a.b", decl("int")}}, "a.b.c", ""},
       }) {
    SCOPED_TRACE(c.what);
    Storage store;
    ASSERT_TRUE(store.Initialize(c.existing));
    Status status = store.Initialize({{c.declared, decl("int")}});
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().Message().find("has a conflict/collision") != std::string::npos);
    EXPECT_EQ(status.error().Advice(), c.advice);
  }
}

TEST_F(StorageTest, ValidateAndInitializeSchemaCountsAgainstTheLimit) {
  struct Case {
    int64_t counter;
    int batch;
    bool accepted;
  };
  for (const Case& c : {Case{10, 2038, true}, Case{10, 2039, false}, Case{0, 2048, true},
                        Case{0, 2049, false}, Case{2048, 0, true}, Case{2048, 1, false}}) {
    Storage store = newStore();
    *store.DynamicResourcesCount = c.counter;
    const Status status = store.ValidateAndInitializeSchema(manyNames("dyn", c.batch));
    EXPECT_EQ(errorText(status), c.accepted ? "" : kLimit) << c.counter << " + " << c.batch;
    // Refused batches declare nothing; the counter never moves after construction.
    EXPECT_EQ(store.Resources.size(), 1u + (c.accepted ? c.batch : 0));
    EXPECT_EQ(*store.DynamicResourcesCount, c.counter);
  }
  // Later batches do not add to the counter: two batches of 2000 fit into one run.
  Storage store = newStore();
  EXPECT_TRUE(store.ValidateAndInitializeSchema(manyNames("first", 2000)));
  EXPECT_TRUE(store.ValidateAndInitializeSchema(manyNames("second", 2000)));
  EXPECT_EQ(store.Resources.size(), 4001u);
  EXPECT_EQ(*store.DynamicResourcesCount, 0);
}

TEST_F(StorageTest, ValidateAndInitializeSchemaReservesTheDefaultNames) {
  Storage store = newStore();
  EXPECT_EQ(errorText(store.ValidateAndInitializeSchema(
                {{"ok.name", decl("int")}, {"Bridge.Break", decl("int")}})),
            "the resource namespace 'Bridge.Break' is already being used internally, please use a "
            "different resource namespace");
  EXPECT_FALSE(store.Resources.contains("ok.name"));  // refused before anything is declared
  // With "_" the name is not one of the default schema's; its key is, so nothing changes.
  EXPECT_TRUE(store.ValidateAndInitializeSchema({{"bridge_break", decl("int", "x")}}));
  EXPECT_EQ(store.Resources.size(), 1u);
  EXPECT_EQ(store.Resources.at("bridge.break").Namespace, "bridge.break");
  EXPECT_EQ(store.GetResourceType("BRIDGE_BREAK"), "bool");
  // A single declaration does not look at the default names.
  EXPECT_TRUE(store.AddToStorage("Bridge.Break", decl("int")));
  EXPECT_EQ(store.GetResourceType("bridge.break"), "bool");
}

TEST_F(StorageTest, ValidateAndInitializeSchemaGoesThroughItsSteps) {
  Storage store = newStore();
  unmarshal = [](std::string_view) -> Result<SchemaMap> { return Fail("unmarshal broke"); };
  EXPECT_EQ(errorText(store.ValidateAndInitializeSchema({{"a.b", decl("int")}})),
            "unmarshal broke");
  unmarshal = ParseSchemaMap;
  int calls = 0;
  initialize = [&calls](Storage&, const SchemaMap& batch) -> Status {
    ++calls;
    EXPECT_EQ(batch.size(), 1u);
    return Fail("initialize broke");
  };
  EXPECT_EQ(errorText(store.ValidateAndInitializeSchema({{"a.b", decl("int")}})),
            "initialize broke");
  EXPECT_EQ(calls, 1);
}

// --- Constructing the store from the schema file ------------------------------------------

struct FileCase {
  std::string label;
  std::optional<std::string> content;  // nullopt: no file
  std::string error = {};              // empty: construction succeeds
  std::vector<std::string> keys = {};  // declared keys on success
  int64_t counter = 0;
};

TEST_F(StorageTest, SchemaFileCases) {
  const std::string dflt =
      R"("bridge.break":{"description":")" + kBreakDescription + R"(","type":"bool"})";
  const std::vector<FileCase> cases = {
      {"no file", std::nullopt, "", {"bridge.break"}},
      {"empty file", "", "", {"bridge.break"}},
      {"one entry",
       R"({"version":"0.0.1","schema":{"project.name":{"type":"string"}}})",
       "",
       {"bridge.break", "project.name"},
       1},
      {"default entry kept",
       R"({"version":"0.0.1","schema":{)" + dflt + "}}",
       "",
       {"bridge.break"},
       0},
      {"default entry and one more",
       R"({"version":"0.0.1","schema":{"a.b":{"type":"int"},)" + dflt + "}}",
       "",
       {"a.b", "bridge.break"},
       1},
      {"schema null", R"({"version":"0.0.1","schema":null})", "", {"bridge.break"}},
      {"schema missing", R"({"version":"0.0.1"})", "", {"bridge.break"}},
      {"member names ignore case",
       R"({"VERSION":"0.0.1","Schema":{"a.b":{"TYPE":"int","IsSensitive":true,"extra":1}}})",
       "",
       {"a.b", "bridge.break"},
       1},
      {"other version", R"({"version":"0.0.2","schema":{}})", kVersion},
      {"version with blank", R"({"version":"0.0.1 ","schema":{}})", kVersion},
      {"version missing", R"({"schema":{}})", kVersion},
      {"document null", "null", kVersion},
      {"changed default description",
       R"({"version":"0.0.1","schema":{"bridge.break":{"description":"x","type":"bool"}}})",
       "the schema definition for resource \"bridge.break\" differs from the default one"},
      {"changed default sensitivity",
       R"({"version":"0.0.1","schema":{"bridge.break":{"description":")" + kBreakDescription +
           R"(","type":"bool","isSensitive":true}}})",
       "the schema definition for resource \"bridge.break\" differs from the default one"},
      {"naming rule", R"({"version":"0.0.1","schema":{"project":{"type":"int"}}})",
       singleWord("project")},
      {"entry null", R"({"version":"0.0.1","schema":{"a.b":null}})", unsupportedType("", "a.b")},
      {"document is an array", "[]", "a schema document must be a JSON object, found array"},
      {"version is a number", R"({"version":1})",
       "the member \"version\" of the schema document must be a string, found number"},
      {"schema is an array", R"({"version":"0.0.1","schema":[]})",
       "the member \"schema\" of the schema document must be a JSON object, found array"},
      {"entry is a text", R"({"version":"0.0.1","schema":{"a.b":"int"}})",
       "the declaration of resource 'a.b' must be a JSON object, found string"},
      {"flag is a text", R"({"version":"0.0.1","schema":{"a.b":{"isSensitive":"true"}}})",
       "the member \"isSensitive\" of the declaration of resource 'a.b' must be a boolean, found "
       "string"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(schemaPath_);
    if (c.content) writeSchemaFile(*c.content);
    auto store = NewStorage();
    if (!c.error.empty()) {
      ASSERT_FALSE(store) << c.label;
      EXPECT_EQ(store.error().Text(), c.error) << c.label;
      continue;
    }
    ASSERT_TRUE(store) << c.label << ": " << store.error().Text();
    std::vector<std::string> keys;
    for (const auto& entry : store->Resources) keys.push_back(entry.first);
    EXPECT_EQ(keys, c.keys) << c.label;
    EXPECT_EQ(*store->DynamicResourcesCount, c.counter) << c.label;
  }
}

TEST_F(StorageTest, BrokenSchemaFilesFailWithAMessage) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"truncated", R"({"version":"0.0.1","schema":{)"},
      {"not json", "schema"},
      {"blank only", " \n"},
      {"trailing text", R"({"version":"0.0.1"} x)"},
      {"nul byte", "{\"version\":\"0.0.1\"\0}"s},
      {"nul in a name", "{\"version\":\"0.0.1\",\"schema\":{\"a.\0\":{}}}"s},
      {"invalid UTF-8", "{\"version\":\"0.0.1\",\"schema\":{\"a.\xff\":{\"type\":\"int\"}}}"},
  };
  for (const auto& [label, content] : cases) {
    writeSchemaFile(content);
    auto store = NewStorage();
    ASSERT_FALSE(store) << label;
    EXPECT_FALSE(store.error().Text().empty()) << label;
    EXPECT_EQ(store.error().Text().find('\n'), std::string::npos) << label;
  }
}

TEST_F(StorageTest, SchemaFileAtADirectoryCountsAsNoFile) {
  std::filesystem::create_directory(schemaPath_);
  Storage store = newStore();
  EXPECT_EQ(store.Resources.size(), 1u);
}

TEST_F(StorageTest, SchemaFileEntryLimit) {
  struct Case {
    int dynamic;
    bool withDefault;
    bool accepted;
    int64_t counter;
  };
  for (const Case& c : {Case{2047, true, true, 2047}, Case{2048, false, true, 2048},
                        Case{2048, true, true, 2048}, Case{2049, false, false, 0}}) {
    SchemaMap file = manyNames("file", c.dynamic);
    if (c.withDefault) file.emplace("bridge.break", decl("bool", kBreakDescription));
    writeSchemaFile(file);
    auto store = NewStorage();
    const std::string label = fmt::format("{} entries", file.size());
    if (!c.accepted) {
      ASSERT_FALSE(store) << label;
      EXPECT_EQ(store.error().Text(), kLimit) << label;
      continue;
    }
    ASSERT_TRUE(store) << label << ": " << store.error().Text();
    EXPECT_EQ(store->Resources.size(), static_cast<size_t>(c.dynamic) + 1) << label;
    EXPECT_EQ(*store->DynamicResourcesCount, c.counter) << label;
  }
  // A full store takes no batch from outside, but still single declarations.
  writeSchemaFile(manyNames("file", 2048));
  Storage full = newStore();
  EXPECT_EQ(errorText(full.ValidateAndInitializeSchema({{"one.more", decl("int")}})), kLimit);
  EXPECT_TRUE(full.AddToStorage("one.more", decl("int")));
  EXPECT_EQ(*full.DynamicResourcesCount, 2048);
}

TEST_F(StorageTest, ConstructionGoesThroughItsSteps) {
  // The schema file is looked for under the working directory.
  auto cwd = platform::WorkingDirectory();
  ASSERT_TRUE(cwd);
  std::string seenCwd;
  getSchemaFilePath = [&](std::string_view dir) {
    seenCwd = dir;
    return schemaPath_;
  };
  newStore();
  EXPECT_EQ(seenCwd, *cwd);

  validateAndGetSchemaFromSchemaFile = [](const Storage&) -> Result<SchemaMap> {
    return SchemaMap{{"from.slot", decl("int")}};
  };
  Storage fromSlot = newStore();
  EXPECT_TRUE(fromSlot.Resources.contains("from.slot"));
  EXPECT_EQ(*fromSlot.DynamicResourcesCount, 1);

  validateAndGetSchemaFromSchemaFile = [](const Storage&) -> Result<SchemaMap> {
    return Fail("file broke");
  };
  EXPECT_EQ(NewStorage().error().Text(), "file broke");
  validateAndGetSchemaFromSchemaFile = savedValidate_;

  unmarshal = [](std::string_view) -> Result<SchemaMap> { return Fail("unmarshal broke"); };
  EXPECT_EQ(NewStorage().error().Text(), "unmarshal broke");
  unmarshal = ParseSchemaMap;

  initialize = [](Storage&, const SchemaMap&) -> Status { return Fail("initialize broke"); };
  EXPECT_EQ(NewStorage().error().Text(), "initialize broke");
}

TEST(SchemaFilePathTest, JoinsTheDirectoryWithBridgeAndSchemaJson) {
  EXPECT_EQ(getSchemaFilePathImpl("/work/dir"),
            (std::filesystem::path("/work/dir") / ".bridge" / "schema.json").string());
  EXPECT_EQ(getSchemaFilePath("/work/dir"), getSchemaFilePathImpl("/work/dir"));
}

TEST_F(StorageTest, CopiesShareTheCounter) {
  Storage store = newStore();
  Storage copy = store;
  *store.DynamicResourcesCount = 7;
  EXPECT_EQ(*copy.DynamicResourcesCount, 7);
  auto fromSlot = newStorageFunc();
  ASSERT_TRUE(fromSlot);
  EXPECT_NE(fromSlot->DynamicResourcesCount, store.DynamicResourcesCount);
}

// --- Single resources ------------------------------------------------------------------------

TEST_F(StorageTest, EverySpellingReachesTheSameResource) {
  Storage store;
  ASSERT_TRUE(store.AddToStorage("Project_Name", decl("string", "", true)));
  ASSERT_TRUE(store.Set("PROJECT.NAME", Value("bridge")));
  for (const char* spelling :
       {"Project_Name", "project.name", "PROJECT.NAME", "project_name", "pRoJeCt.NaMe"}) {
    EXPECT_EQ(store.Get(spelling), Value("bridge")) << spelling;
    EXPECT_EQ(store.GetResourceType(spelling), "string") << spelling;
    auto resource = store.GetResource(spelling);
    ASSERT_TRUE(resource) << spelling;
    EXPECT_EQ((*resource)->Namespace, "Project_Name");
    EXPECT_TRUE((*resource)->IsSensitive);
  }
  EXPECT_FALSE(store.GetResource("project.names"));
  EXPECT_FALSE(store.GetResource("project..name"));
  for (const char* missing : {"Other_Name", "OTHER.name"}) {
    const std::string message = std::string("no resource named ") + missing;
    for (const Error& error :
         {store.Get(missing).error(), store.GetResource(missing).error(),
          store.GetResourceType(missing).error(), store.Set(missing, Value("x")).error(),
          store.Append(missing, Value("x")).error()}) {
      EXPECT_EQ(error.Kind(), ErrorKind::NotFound) << missing;
      EXPECT_EQ(error.Text(), message);
      EXPECT_EQ(error.Key(), missing);
    }
  }
}

struct SetCase {
  std::string type;
  Value input;
  std::optional<Value> stored;  // nullopt: refused, the old value stays
};

TEST_F(StorageTest, SetChecksAndConvertsToTheDeclaredType) {
  const std::vector<SetCase> cases = {
      {"int", Value("5"), Value(int64_t{5})},
      {"int", Value(int64_t{7}), Value(int64_t{7})},
      {"int", Value(7.9), Value(int64_t{7})},
      {"int", Value("abc"), std::nullopt},
      {"int", Value(Strings{"1"}), std::nullopt},
      {"float", Value("0.75"), Value(0.75)},
      {"float", Value(int64_t{1}), std::nullopt},
      {"string", Value(int64_t{5}), Value("5")},
      {"string", Value(1.5), std::nullopt},
      {"bool", Value("True"), Value(true)},
      {"bool", Value("yes"), std::nullopt},
      {"[]string", Value(R"(["a","b"])"), Value(Strings{"a", "b"})},
      {"[]string", Value(List{Value("a")}), Value(Strings{"a"})},
      {"[]int", Value(List{Value(1.0), Value(2.0)}), Value(Ints{1, 2})},
      {"[]int", Value("[1]"), std::nullopt},
      {"[]float", Value(Floats{1.5f}), Value(Floats{1.5f})},
      {"[]bool", Value(Bools{true}), Value(Bools{true})},
      {"[]bool", Value(Ints{1}), std::nullopt},
  };
  for (const auto& c : cases) {
    Storage store;
    ASSERT_TRUE(store.AddToStorage("Some_Key", decl(c.type)));
    const Value before = store.Resources.at("some.key").Value;
    const Status status = store.Set("SOME.key", c.input);
    const std::string label = c.type + " <- " + ToText(c.input);
    if (c.stored) {
      EXPECT_TRUE(status) << label << ": " << errorText(status);
      EXPECT_EQ(store.Resources.at("some.key").Value, *c.stored) << label;
    } else {
      EXPECT_EQ(errorText(status), mismatch(TypeName(c.input), c.type, "SOME.key")) << label;
      EXPECT_EQ(store.Resources.at("some.key").Value, before) << label;
    }
  }
}

TEST_F(StorageTest, SetOfNoValueChangesNothing) {
  Storage store;
  ASSERT_TRUE(store.AddToStorage("a.b", decl("int")));
  ASSERT_TRUE(store.Set("a.b", Value(int64_t{1})));
  EXPECT_TRUE(store.Set("a.b", Value()));
  EXPECT_EQ(store.Get("a.b"), Value(int64_t{1}));
  EXPECT_TRUE(store.Set("not.declared", Value()));
  EXPECT_FALSE(store.Resources.contains("not.declared"));
  // A refused value leaves the old one.
  EXPECT_FALSE(store.Set("a.b", Value("x")));
  EXPECT_EQ(store.Get("a.b"), Value(int64_t{1}));
}

struct AppendCase {
  std::string type;
  std::optional<Value> start;  // set before appending
  Value element;
  std::optional<Value> result;  // nullopt: "appending wrong type"
};

TEST_F(StorageTest, AppendAcceptsOnlyTheListsElementType) {
  const std::vector<AppendCase> cases = {
      {"[]int", Value(Ints{1, 2}), Value(int64_t{3}), Value(Ints{1, 2, 3})},
      {"[]int", Value(Ints{1, 2}), Value(3.0), std::nullopt},
      {"[]int", Value(Ints{1}), Value("3"), std::nullopt},
      {"[]string", std::nullopt, Value("a"), Value(Strings{"a"})},
      {"[]string", Value(Strings{"a"}), Value(int64_t{1}), std::nullopt},
      {"[]bool", std::nullopt, Value(true), Value(Bools{true})},
      {"[]float", Value(Floats{0.5f}), Value(1.5f), Value(Floats{0.5f, 1.5f})},
      {"[]float", std::nullopt, Value(1.5), std::nullopt},
      {"string", Value("x"), Value("y"), std::nullopt},
      {"int", Value(int64_t{1}), Value(int64_t{2}), std::nullopt},
  };
  for (const auto& c : cases) {
    Storage store;
    ASSERT_TRUE(store.AddToStorage("the.list", decl(c.type)));
    if (c.start) {
      ASSERT_TRUE(store.Set("the.list", *c.start));
    }
    const Value before = store.Resources.at("the.list").Value;
    const Status status = store.Append("The_List", c.element);
    const std::string label = c.type + " + " + ToText(c.element);
    if (c.result) {
      EXPECT_TRUE(status) << label << ": " << errorText(status);
      EXPECT_EQ(store.Resources.at("the.list").Value, *c.result) << label;
    } else {
      EXPECT_EQ(errorText(status), "appending wrong type to 'The_List'") << label;
      EXPECT_EQ(store.Resources.at("the.list").Value, before) << label;
    }
  }
}

TEST_F(StorageTest, AppendPassesOnTheErrorsOfGet) {
  Storage store;
  ASSERT_TRUE(store.AddToStorage("a.text", decl("string")));
  auto unset = store.Append("A_Text", Value("x"));
  ASSERT_FALSE(unset);
  EXPECT_EQ(unset.error().Kind(), ErrorKind::NotInitialized);
  EXPECT_EQ(unset.error().Text(), "no value available for A_Text");
  // A value stored without a type check (an object from a state file) takes no element.
  ASSERT_TRUE(store.AddToStorage("a.list", decl("[]string")));
  store.Resources.at("a.list").Value = Value(Object{{"k", Value("v")}});
  EXPECT_EQ(errorText(store.Append("a.list", Value("x"))), "appending wrong type to 'a.list'");
}

TEST_F(StorageTest, WildcardMatchesWholeWordsIgnoringCase) {
  Storage store;
  for (const char* name : {"project.name", "project.id", "project.a.b", "Other_Thing"}) {
    ASSERT_TRUE(store.AddToStorage(name, decl("string")));
  }
  const std::vector<std::pair<std::string, Strings>> cases = {
      {"project.*", {"project.id", "project.name"}},
      {"project_*", {"project.id", "project.name"}},
      {"*.NAME", {"project.name"}},
      {"PROJECT.Name", {"project.name"}},
      {"*", {}},
      {"*.*", {"Other_Thing", "project.id", "project.name"}},
      {"*.*.*", {"project.a.b"}},
      {"project.*.B", {"project.a.b"}},
      {"other.thing", {"Other_Thing"}},
      {"project.na*", {}},
      {"project.*.*.*", {}},
      {"project.", {}},
      {"*.", {}},
      {".name", {}},
      {"project..b", {}},
      {"", {}},
  };
  for (const auto& [pattern, expected] : cases) {
    Strings matches = store.GetWildCardPatternMatches(pattern);
    std::sort(matches.begin(), matches.end());
    EXPECT_EQ(matches, expected) << pattern;
  }
}

TEST_F(StorageTest, CloneWithoutValueKeepsTheDeclarationOnly) {
  Storage store;
  ASSERT_TRUE(store.AddToStorage("A.List", decl("[]int", "numbers", true)));
  ASSERT_TRUE(store.AddToStorage("a.text", decl("string", "words")));
  ASSERT_TRUE(store.Set("a.list", Value(Ints{1, 2})));
  ASSERT_TRUE(store.Set("a.text", Value("x")));
  const Resource list = store.Resources.at("a.list").CloneWithoutValue();
  EXPECT_EQ(list.Namespace, "A.List");
  EXPECT_EQ(list.Type, "[]int");
  EXPECT_EQ(list.Description, "numbers");
  EXPECT_TRUE(list.IsSensitive);
  EXPECT_EQ(list.Value, Value(Ints{}));
  EXPECT_FALSE(store.Resources.at("a.text").CloneWithoutValue().Value.HasValue());
  EXPECT_EQ(store.Resources.at("a.list").Value, Value(Ints{1, 2}));  // the original keeps it
}

// A list holds an empty list from its declaration on; only a set, an append or a reader makes
// it count as given, and an empty list that was set counts like any other value.
TEST_F(StorageTest, AListCountsAsSetOnlyOnceSomethingSetIt) {
  Storage store;
  for (const auto& [name, type] :
       std::vector<std::pair<std::string, std::string>>{{"l.set", "[]string"},
                                                        {"l.appended", "[]int"},
                                                        {"l.never", "[]bool"},
                                                        {"l.converted", "[]float"},
                                                        {"s.text", "string"},
                                                        {"s.never", "int"}}) {
    ASSERT_TRUE(store.AddToStorage(name, decl(type)));
  }
  ASSERT_TRUE(store.Set("l.set", Value(Strings{})));
  ASSERT_TRUE(store.Append("L_Appended", Value(int64_t{1})));
  ASSERT_TRUE(store.Set("l.converted", Value(List{})));  // converted to an empty []float
  ASSERT_TRUE(store.Set("s.text", Value("")));
  ASSERT_TRUE(store.Set("l.never", Value()));  // no value: nothing happens
  const std::vector<std::pair<std::string, bool>> expected = {
      {"l.set", true},       {"L.SET", true},  {"l.appended", true}, {"l.never", false},
      {"l.converted", true}, {"s.text", true}, {"s.never", false},   {"not.declared", false}};
  for (const auto& [name, isSet] : expected) {
    EXPECT_EQ(store.HasSetValue(name), isSet) << name;
  }
  // Get keeps its answer: every list has a value.
  EXPECT_EQ(*store.Get("l.never"), Value(Bools{}));
  EXPECT_EQ(*store.Get("l.set"), Value(Strings{}));
  EXPECT_FALSE(store.Resources.at("l.set").CloneWithoutValue().IsSet());
  // A list given with elements counts even where the flag was never raised (a record built
  // by hand).
  Resource byHand = store.Resources.at("l.never").CloneWithoutValue();
  byHand.Value = Value(Bools{true});
  EXPECT_TRUE(byHand.IsSet());
}

TEST_F(StorageTest, SchemaListingIsMadeOncePerProcess) {
  Storage store = newStore();
  ASSERT_TRUE(store.AddToStorage("Project_Name", decl("string", "The name")));
  const std::map<std::string, ResourceInfo> expected = {
      {"bridge.break", {"bridge.break", "bool", kBreakDescription}},
      {"project.name", {"project.name", "string", "The name"}},
  };
  EXPECT_EQ(store.Schema(), expected);
  ASSERT_TRUE(store.ValidateAndInitializeSchema({{"later.key", decl("int")}}));
  EXPECT_EQ(store.Schema(), expected);
  Storage other;
  EXPECT_EQ(other.Schema(), expected);
}

}  // namespace
}  // namespace common
