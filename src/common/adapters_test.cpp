#include "common/adapters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/adapter_check.h"
#include "common/state_file.h"
#include "json/json.h"
#include "platform/system.h"

namespace common {
namespace {

json::Document parse(std::string_view text) {
  auto doc = json::Parse(text);
  EXPECT_TRUE(doc.has_value()) << doc.error().Text();
  return doc.value_or(json::Document());
}

Result<AdapterConfigPtr> read(std::string_view text) {
  return AdapterConfigFromJson(parse(text), text);
}

std::string written(const AdapterConfig& config, bool indent = false) {
  json::Writer writer(indent);
  WriteAdapterConfig(writer, config);
  auto text = std::move(writer).Finish();
  EXPECT_TRUE(text.has_value()) << text.error().Text();
  return text.value_or("");
}

TEST(AdapterConfigTest, EverySpellingOfTheKeysFillsTheFields) {
  const std::vector<std::string> documents = {
      R"({"name":"lint","type":"ConfiguredExecutable","stage":"build","status":"loaded",)"
      R"("model":{"lint.findings":{"type":"int"}},"config":{"command":["x"]}})",
      R"({"Name":"lint","Type":"ConfiguredExecutable","Stage":"build","Status":"loaded",)"
      R"("Model":{"lint.findings":{"type":"int"}},"Config":{"command":["x"]}})",
      R"({"NAME":"lint","TYPE":"ConfiguredExecutable","STAGE":"build","STATUS":"loaded",)"
      R"("MODEL":{"lint.findings":{"TYPE":"int"}},"CONFIG":{"command":["x"]},"extra":[1]})",
      R"({"nAmE":"other","config":{"command":["x"]},"sTaTuS":"loaded","MoDeL":{"lint.findings":)"
      R"({"Type":"int"}},"stage":"build","tYpE":"ConfiguredExecutable","name":"lint"})",
  };
  const std::string expected =
      R"({"name":"lint","type":"ConfiguredExecutable","stage":"build","status":"loaded",)"
      R"("model":{"lint.findings":{"type":"int"}},"config":{"command":["x"]}})";
  for (const std::string& document : documents) {
    SCOPED_TRACE(document);
    auto config = read(document);
    ASSERT_TRUE(config.has_value()) << config.error().Text();
    EXPECT_EQ((*config)->Name, "lint");
    EXPECT_EQ((*config)->Type, "ConfiguredExecutable");
    EXPECT_EQ((*config)->Stage, "build");
    EXPECT_EQ((*config)->GetStatus(), "loaded");
    ASSERT_EQ((*config)->Model.size(), 1u);
    EXPECT_EQ((*config)->Model.at("lint.findings").Type, "int");
    EXPECT_EQ(written(**config), expected);
  }
}

TEST(AdapterConfigTest, WrittenBackExactly) {
  struct Case {
    std::string read;
    std::string written;
  };
  const std::vector<Case> cases = {
      // Missing keys leave fields empty; name, type, stage and status are always written.
      {R"({})", R"({"name":"","type":"","stage":"","status":""})"},
      {R"(null)", R"({"name":"","type":"","stage":"","status":""})"},
      {R"({"name":null,"model":null,"status":"done"})",
       R"({"name":"","type":"","stage":"","status":"done"})"},
      // An empty model is left out; the config block keeps its member order and its content,
      // and is written when present even where it is empty or null.
      {R"({"name":"a","model":{},"config":{"z":1,"a":[true,{"y":null,"b":"<&>"}],"m":{}}})",
       R"({"name":"a","type":"","stage":"","status":"","config":{"z":1,"a":[true,{"y":null,)"
       R"("b":"\u003c\u0026\u003e"}],"m":{}}})"},
      {R"({"config":{}})", R"({"name":"","type":"","stage":"","status":"","config":{}})"},
      {R"({"config":null})", R"({"name":"","type":"","stage":"","status":"","config":null})"},
      {R"({"config":"text"})", R"({"name":"","type":"","stage":"","status":"","config":"text"})"},
      // The block is its own JSON text: number spellings, integers beyond every machine type,
      // repeated members and escapes are written as they were read, white space aside.
      {R"({"config": { "n": [1.50, 1E+2, -0, -0.0, 123456789012345678901234567890, 1e-400],)"
       R"( "a": 1, "a" : 2, "A": 3, "s": "caf\u00e9 \ud83d\ude00 \/ \" \\ \n", "t": "é" } })",
       R"({"name":"","type":"","stage":"","status":"","config":{"n":[1.50,1E+2,-0,-0.0,)"
       R"(123456789012345678901234567890,1e-400],"a":1,"a":2,"A":3,)"
       R"("s":"caf\u00e9 \ud83d\ude00 \/ \" \\ \n","t":"é"}})"},
      // Of the members spelled "config" in any case, the last is the block.
      {R"({"Config":1,"CONFIG":{"x":1},"config":[2]})",
       R"({"name":"","type":"","stage":"","status":"","config":[2]})"},
      // Model names are written ascending, declarations without empty members.
      {R"({"model":{"z.b":{"description":"d","type":"bool","isSensitive":true},"a.b":{"type":"int","isSensitive":false}}})",
       R"({"name":"","type":"","stage":"","status":"","model":{"a.b":{"type":"int"},)"
       R"("z.b":{"description":"d","type":"bool","isSensitive":true}}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read);
    auto config = read(c.read);
    ASSERT_TRUE(config.has_value()) << config.error().Text();
    EXPECT_EQ(written(**config), c.written);
  }
}

TEST(AdapterConfigTest, IndentedAsInTheStateDocument) {
  auto config = read(
      R"({"name":"n","type":"default","stage":"s","config":{"set":{"key":"a.b","value":false}}})");
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(written(**config, true), R"({
  "name": "n",
  "type": "default",
  "stage": "s",
  "status": "",
  "config": {
    "set": {
      "key": "a.b",
      "value": false
    }
  }
})");
}

TEST(AdapterConfigTest, IndentedFormReindentsTheBlockOnly) {
  auto config = read("{\"config\":\t{ \"a\" :[ 1.50 ,{ } ,[ ],\r\n\"x y\" ],\"b\":{\"c\":-0}}}");
  ASSERT_TRUE(config.has_value()) << config.error().Text();
  EXPECT_EQ(written(**config, true), R"({
  "name": "",
  "type": "",
  "stage": "",
  "status": "",
  "config": {
    "a": [
      1.50,
      {},
      [],
      "x y"
    ],
    "b": {
      "c": -0
    }
  }
})");
}

TEST(AdapterConfigTest, WrongKindsAreErrors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"name":5})",
       "the member \"name\" of an adapter configuration must be a string, found number"},
      {R"({"TYPE":true})",
       "the member \"type\" of an adapter configuration must be a string, found bool"},
      {R"({"stage":[]})",
       "the member \"stage\" of an adapter configuration must be a string, found array"},
      {R"({"status":{}})",
       "the member \"status\" of an adapter configuration must be a string, found object"},
      {R"({"model":[]})",
       "the member \"model\" of an adapter configuration must be an object, found array"},
      {R"({"model":{"a.b":{"type":1}}})",
       "the member \"type\" of the declaration of resource 'a.b' must be a string, found number"},
      {R"([])", "an adapter configuration must be a JSON object, found array"},
  };
  for (const auto& [document, message] : cases) {
    SCOPED_TRACE(document);
    auto config = read(document);
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error().Text(), message);
  }
}

TEST(AdapterConfigTest, StringQuotesNameTypeAndStatus) {
  AdapterConfig config;
  config.Name = "lint";
  config.Type = "default";
  config.SetStatus("done");
  EXPECT_EQ(config.String(), R"(["lint" "default" "done"])");
  config.Name = "a \"b\"\n";
  config.SetStatus("");
  EXPECT_EQ(config.String(), R"(["a \"b\"\n" "default" ""])");
}

TEST(ConfigValuesTest, ReadsTheBlock) {
  auto values = ConfigValuesFromJson(parse(
      R"({"COMMAND":["lint-tool","--fast"],"require":["project.name"],"Produce":["lint.*"],)"
      R"("optional":null,"conditions":["c",null],"success":{"code":0},"failure":{"n":[1]},"x":1})"));
  ASSERT_TRUE(values.has_value()) << values.error().Text();
  EXPECT_EQ(values->Command, (std::vector<std::string>{"lint-tool", "--fast"}));
  EXPECT_EQ(values->Require, (std::vector<std::string>{"project.name"}));
  EXPECT_EQ(values->Produce, (std::vector<std::string>{"lint.*"}));
  EXPECT_TRUE(values->Optional.empty());
  EXPECT_EQ(values->Conditions, (std::vector<std::string>{"c", ""}));
  EXPECT_EQ(ToText(Value(values->Success)), "map[code:0]");
  EXPECT_EQ(ToText(Value(values->Failure)), "map[n:[1]]");

  auto empty = ConfigValuesFromJson(json::Document());
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->Command.empty());

  for (std::string_view bad :
       {R"({"command":"x"})", R"({"command":[1]})", R"({"success":[]})", R"([1])"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ConfigValuesFromJson(parse(bad)).has_value());
  }
  EXPECT_EQ(ConfigValuesFromJson(parse(R"({"require":["a",2]})")).error().Text(),
            "the member \"require\" of the config block must be an array of strings, found number");
}

TEST(ConfigValuesTest, ExchangeVariableAndTimeout) {
  auto values = ConfigValuesFromJson(parse(R"({"exchangeVariable":"TOOL_DATA","Timeout":2.5})"));
  ASSERT_TRUE(values.has_value()) << values.error().Text();
  EXPECT_EQ(values->ExchangeVariable, "TOOL_DATA");
  EXPECT_EQ(values->Timeout, 2.5);
  auto none = ConfigValuesFromJson(parse(R"({"exchangeVariable":null,"timeout":null})"));
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->ExchangeVariable, "");
  EXPECT_EQ(none->Timeout, 0);

  for (std::string_view bad :
       {R"({"exchangeVariable":"BRIDGE_DATA"})", R"({"exchangeVariable":"Bridge_data"})",
        R"({"exchangeVariable":"A=B"})", R"({"exchangeVariable":1})", R"({"timeout":0})",
        R"({"timeout":-1})", R"({"timeout":"5"})", R"({"timeout":1e9})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ConfigValuesFromJson(parse(bad)).has_value());
  }
}

TEST(ConfigValuesTest, CacheBlock) {
  auto none = ConfigValuesFromJson(parse(R"({"command":["x"],"cache":null})"));
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->Cache.has_value());
  auto values = ConfigValuesFromJson(
      parse(R"({"Cache":{"files":["src/**/*.c","Makefile"],"OUTPUTS":["out/*"],"env":["CC"]}})"));
  ASSERT_TRUE(values.has_value()) << values.error().Text();
  ASSERT_TRUE(values->Cache.has_value());
  EXPECT_EQ(values->Cache->Files, (std::vector<std::string>{"src/**/*.c", "Makefile"}));
  EXPECT_EQ(values->Cache->Outputs, std::vector<std::string>{"out/*"});
  EXPECT_EQ(values->Cache->Env, std::vector<std::string>{"CC"});
  auto empty = ConfigValuesFromJson(parse(R"({"cache":{}})"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->Cache.has_value());

  // Patterns that would reach outside the working directory, and names that are none.
  for (std::string_view bad :
       {R"({"cache":[]})", R"({"cache":{"files":"a"}})", R"({"cache":{"files":["/etc/passwd"]}})",
        R"({"cache":{"outputs":["../x"]}})", R"({"cache":{"outputs":["a/../../x"]}})",
        R"({"cache":{"files":["C:/x"]}})", R"({"cache":{"outputs":["a\\..\\..\\x"]}})",
        R"({"cache":{"outputs":[""]}})", R"({"cache":{"env":["A=B"]}})",
        R"({"cache":{"env":[""]}})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ConfigValuesFromJson(parse(bad)).has_value());
  }
}

TEST(ConfigValuesTest, UnknownMembersOfTheCacheBlockAreWarnings) {
  auto warnings = DefinitionWarnings(
      parse(R"({"name":"a","type":"ConfiguredExecutable","config":)"
            R"({"command":["x"],"cache":{"file":["a"],"outputs":[],"ENV":[]}}})"),
      "adapters.json");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            "Unknown member \"file\" in the config's cache of adapter a (adapters.json): did you "
            "mean \"files\"?");
  // The default adapter's block has no cache.
  EXPECT_EQ(DefinitionWarnings(parse(R"({"name":"d","type":"default","config":{"cache":{}}})"), "")
                .size(),
            1u);
}

// An adapter type for the tests: remembers which initializer built it.
class TestAdapter : public ConfiguredAdapter {
 public:
  TestAdapter(AdapterConfigPtr config, std::string kind)
      : ConfiguredAdapter(std::move(config)), kind_(std::move(kind)) {}
  std::vector<std::string> Consumes() const override { return {"in.*"}; }
  Status Execute(resources::State&) override { return {}; }
  std::vector<std::string> Produces() const override { return {"out.value"}; }
  const std::string& Kind() const { return kind_; }

 private:
  std::string kind_;
};

AdapterInitializer builds(std::string kind) {
  return [kind](AdapterConfigPtr config) -> Result<AdapterPtr> {
    return std::make_shared<TestAdapter>(std::move(config), kind);
  };
}

class RegistryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterAdapterType("ConfiguredExecutable", builds("executable"));
    RegisterAdapterType("json", builds("executable"));
    RegisterAdapterType("default", builds("default"));
    RegisterAdapterType("Refusing", [](AdapterConfigPtr) -> Result<AdapterPtr> {
      return Fail("the config block is wrong");
    });
  }
  static AdapterConfigPtr configOf(std::string type) {
    auto config = std::make_shared<AdapterConfig>();
    config->Name = "lint";
    config->Type = std::move(type);
    return config;
  }
};

TEST_F(RegistryTest, TypesAreFoundIgnoringCase) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ConfiguredExecutable", "executable"},
      {"CONFIGUREDEXECUTABLE", "executable"},
      {"configuredexecutable", "executable"},
      {"Json", "executable"},
      {"JSON", "executable"},
      {"Default", "default"},
      {"default", "default"},
  };
  for (const auto& [type, kind] : cases) {
    SCOPED_TRACE(type);
    AdapterConfigPtr config = configOf(type);
    auto adapter = AdapterFromConfig(config);
    ASSERT_TRUE(adapter.has_value()) << adapter.error().Text();
    auto* built = dynamic_cast<TestAdapter*>(adapter->get());
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(built->Kind(), kind);
    EXPECT_EQ((*adapter)->AsAdapterConfig(), config);
    EXPECT_EQ((*adapter)->GetType(), type);
  }
}

TEST_F(RegistryTest, UnknownTypeAndInitializerErrors) {
  for (const std::string type : {"script", "Script", "", "configured executable"}) {
    SCOPED_TRACE(type);
    auto adapter = AdapterFromConfig(configOf(type));
    ASSERT_FALSE(adapter.has_value());
    EXPECT_EQ(adapter.error().Text(), "cannot find implementation for adapter type '" + type + "'");
  }
  auto refused = AdapterFromConfig(configOf("refusing"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "the config block is wrong");
  EXPECT_FALSE(AdapterFromConfig(nullptr).has_value());
}

// Collects what LoadAdapter adds; the status is read at the moment of adding.
struct RecordingAdder : AdapterAdder {
  std::vector<std::string> statuses;
  AddResult AddAdapter(AdapterPtr adapter) override {
    statuses.push_back(adapter->GetStatus());
    AddResult result;
    result.added = true;
    return result;
  }
};

TEST_F(RegistryTest, LoadAdapterMarksLoadedBeforeAddingAsAsked) {
  struct Case {
    std::string name;
    MarkLoaded mark;
    std::string status;
  };
  const Case cases[] = {
      {"lint", MarkLoaded::Always, "loaded"},
      {"", MarkLoaded::Always, "loaded"},
      {"lint", MarkLoaded::WhenNamed, "loaded"},
      {"", MarkLoaded::WhenNamed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (c.mark == MarkLoaded::Always ? " always" : " when named"));
    AdapterConfigPtr config = configOf("json");
    config->Name = c.name;
    RecordingAdder adder;
    auto loaded = LoadAdapter(config, adder, c.mark);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().Text();
    EXPECT_TRUE(loaded->added.added);
    EXPECT_EQ(loaded->adapter->AsAdapterConfig(), config);
    EXPECT_EQ(adder.statuses, std::vector<std::string>{c.status});
  }
  RecordingAdder adder;
  auto refused = LoadAdapter(configOf("refusing"), adder);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "the config block is wrong");
  EXPECT_TRUE(adder.statuses.empty());
}

TEST_F(RegistryTest, StatusIsSeenByEveryHolder) {
  auto config = read(
      R"({"name":"lint","type":"default","stage":"build","status":"loaded","config":{"k":1}})");
  ASSERT_TRUE(config.has_value());
  auto adapter = AdapterFromConfig(*config);
  ASSERT_TRUE(adapter.has_value());
  AdapterPtr again = *adapter;

  (*adapter)->SetStatus("running");
  EXPECT_EQ((*config)->GetStatus(), "running");
  EXPECT_EQ(again->AsAdapterConfig()->GetStatus(), "running");
  EXPECT_EQ(again->String(), R"(["lint" "default" "running"])");

  (*config)->SetStatus("done");
  EXPECT_EQ((*adapter)->GetStatus(), "done");
  StateFile state{Storage(), {(*adapter)->AsAdapterConfig()}};
  auto text = state.MarshalJSON(false);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, R"({"data":{},"adapters":[{"name":"lint","type":"default","stage":"build",)"
                   R"("status":"done","config":{"k":1}}]})");

  // The accessors forward to the same record.
  (*adapter)->SetStage("test");
  (*adapter)->SetModel({{"a.b", {"", "int"}}});
  (*adapter)->SetConfig(R"({"z":0})");
  EXPECT_EQ((*config)->Stage, "test");
  EXPECT_EQ(again->GetModel().size(), 1u);
  EXPECT_EQ(again->GetConfig(), R"({"z":0})");
  EXPECT_EQ(again->GetName(), "lint");
  EXPECT_EQ(again->Produces(), (std::vector<std::string>{"out.value"}));
}

// Statuses are written by the manager and the adapter's task while others read them.
TEST(AdapterConfigTest, StatusChangesUnderTheLock) {
  auto config = std::make_shared<AdapterConfig>();
  config->Name = "n";
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (const char* status : {"running", "waiting"}) {
    writers.emplace_back([&, status] {
      for (int i = 0; i < 2000; ++i) config->SetStatus(status);
    });
  }
  std::thread reader([&] {
    while (!stop) {
      const std::string text = config->String();
      ASSERT_TRUE(text == R"(["n" "" ""])" || text == R"(["n" "" "running"])" ||
                  text == R"(["n" "" "waiting"])")
          << text;
    }
  });
  for (auto& w : writers) w.join();
  stop = true;
  reader.join();
  const std::string last = config->GetStatus();
  EXPECT_TRUE(last == "running" || last == "waiting");
}

// A transition of a run is one step: it happens only from the words it names, and of several
// threads making the same transition at once exactly one makes it.
TEST(AdapterConfigTest, StatusTransitionsAreOneCompareAndSet) {
  struct Transition {
    std::string before;
    std::vector<std::string_view> from;
    std::string_view to;
    bool made;
  };
  const std::vector<Transition> cases = {
      {"waiting", {kStatusWaiting}, kStatusRunning, true},
      {"killed", {kStatusWaiting}, kStatusRunning, false},
      {"loaded", {kStatusLoaded, kStatusSkipped}, kStatusQueued, true},
      {"skipped", {kStatusLoaded, kStatusSkipped}, kStatusQueued, true},
      {"done", {kStatusLoaded, kStatusSkipped}, kStatusQueued, false},
      {"Waiting", {kStatusWaiting}, kStatusRunning, false},  // words compare exactly
      {"", {kStatusQueued}, kStatusQueued, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    AdapterConfig config;
    config.SetStatus(c.before);
    EXPECT_EQ(config.ChangeStatus(c.from, c.to), c.made);
    EXPECT_EQ(config.GetStatus(), c.made ? std::string(c.to) : c.before);
  }

  auto config = std::make_shared<AdapterConfig>();
  config->SetStatus(kStatusQueued);
  std::atomic<int> made{0};
  std::vector<std::thread> takers;
  for (int i = 0; i < 8; ++i) {
    takers.emplace_back([&] {
      if (config->ChangeStatus({kStatusQueued}, kStatusRunning)) ++made;
    });
  }
  for (auto& t : takers) t.join();
  EXPECT_EQ(made.load(), 1);
  EXPECT_EQ(config->GetStatus(), kStatusRunning);
}

class AdaptersDocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::MakeTempDir("adaptersDoc");
    ASSERT_TRUE(dir.has_value()) << dir.error().Text();
    dir_ = std::move(*dir);
  }
  std::string put(const std::string& name, std::string_view text) const {
    const std::string p = dir_.Path() + "/" + name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  platform::TempDir dir_;
};

constexpr std::string_view kExampleDocument =
    R"({"adapters": [{"name": "lint", "type": "ConfiguredExecutable", "stage": "build", "config": {"command": ["lint-tool", "--fast"], "require": ["project.name"], "produce": ["lint.findings"]}, "model": {"lint.findings": {"description": "Number of findings", "type": "int"}}}, {"name": "no-break", "type": "default", "stage": "build", "config": {"set": {"key": "bridge.break", "value": false}}}], "schema": {"lint.enabled": {"description": "Run the linter", "type": "bool"}}})";

TEST_F(AdaptersDocumentTest, ExampleDocument) {
  const std::string p = put("ext.json", kExampleDocument);
  AdapterHolder holder;
  ASSERT_TRUE(holder.Load(p).has_value());
  ASSERT_EQ(holder.Adapters.size(), 2u);
  EXPECT_EQ(written(*holder.Adapters[0]),
            R"({"name":"lint","type":"ConfiguredExecutable","stage":"build","status":"",)"
            R"("model":{"lint.findings":{"description":"Number of findings","type":"int"}},)"
            R"("config":{"command":["lint-tool","--fast"],"require":["project.name"],)"
            R"("produce":["lint.findings"]}})");
  EXPECT_EQ(holder.Adapters[1]->Name, "no-break");
  ASSERT_EQ(holder.Schema.size(), 1u);
  EXPECT_EQ(holder.Schema.at("lint.enabled"), (Schema{"Run the linter", "bool", false}));

  auto values = ConfigValuesFromJson(parse(holder.Adapters[0]->Config));
  ASSERT_TRUE(values.has_value());
  EXPECT_EQ(values->Command, (std::vector<std::string>{"lint-tool", "--fast"}));

  auto adapters = ReadAdapters(p);
  ASSERT_TRUE(adapters.has_value());
  ASSERT_EQ(adapters->size(), 2u);
  EXPECT_EQ((*adapters)[1]->Type, "default");

  auto reader = GetExtensionReader(p);
  ASSERT_TRUE(reader.has_value());
  EXPECT_EQ((*reader)->GetAdapters().size(), 2u);
  EXPECT_EQ((*reader)->GetSchema().size(), 1u);
}

TEST_F(AdaptersDocumentTest, Shapes) {
  struct Case {
    std::string document;
    size_t adapters;
    size_t schema;
  };
  const std::vector<Case> cases = {
      {R"({"schema":{"a.b":{"type":"int"}}})", 0, 1},
      {R"({"ADAPTERS":[{"name":"x"}],"Schema":null})", 1, 0},
      {R"({})", 0, 0},
      {R"(null)", 0, 0},
      {R"({"adapters":null})", 0, 0},
      {R"({"adapters":[null,{"name":"x"}]})", 1, 0},
      {R"({"adapters":[{"name":"x"}]} trailing [not json)", 1, 0},
      {R"({"adapters":[{"name":"x"}]}{"adapters":[{"name":"y"},{"name":"z"}]})", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    auto reader = GetExtensionReader(put("doc.json", c.document));
    ASSERT_TRUE(reader.has_value()) << reader.error().Text();
    EXPECT_EQ((*reader)->GetAdapters().size(), c.adapters);
    EXPECT_EQ((*reader)->GetSchema().size(), c.schema);
  }
}

TEST_F(AdaptersDocumentTest, Errors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"([])", "the adapters document must be a JSON object, found array"},
      {R"({"adapters":{}})",
       "the member \"adapters\" of the adapters document must be an array, found object"},
      {R"({"schema":[]})",
       "the member \"schema\" of the adapters document must be an object, found array"},
      {R"({"adapters":[{"stage":1}]})",
       "the member \"stage\" of an adapter configuration must be a string, found number"},
  };
  for (const auto& [document, message] : cases) {
    SCOPED_TRACE(document);
    const std::string p = put("doc.json", document);
    AdapterHolder holder;
    auto loaded = holder.Load(p);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().Text(), message);
    EXPECT_FALSE(ReadAdapters(p).has_value());
    EXPECT_FALSE(GetExtensionReader(p).has_value());
  }
  for (std::string_view broken : {"", "{\"adapters\": [", "adapters"}) {
    SCOPED_TRACE(broken);
    auto reader = GetExtensionReader(put("doc.json", broken));
    ASSERT_FALSE(reader.has_value());
    EXPECT_FALSE(reader.error().Text().empty());
  }
  const std::string missing = dir_.Path() + "/none.json";
  auto reader = GetExtensionReader(missing);
  ASSERT_FALSE(reader.has_value());
  EXPECT_EQ(reader.error().Text(), "open " + missing + ": No such file or directory");
  EXPECT_EQ(ReadAdapters(missing).error().Text(), reader.error().Text());
}

}  // namespace
}  // namespace common

namespace common {
namespace {

TEST(SameDefinitionTest, LayoutOfTheConfigBlockDoesNotCount) {
  AdapterConfig a;
  a.Type = "ConfiguredExecutable";
  a.Stage = "build";
  a.Config = R"({"command":["lint"],"produce":["x.y"]})";
  AdapterConfig b;
  b.Type = "configuredexecutable";
  b.Stage = "build";
  b.Config = "{\n  \"command\": [\n    \"lint\"\n  ],\n  \"produce\": [\"x.y\"]\n}";
  EXPECT_TRUE(SameDefinition(a, b));
  b.Config = R"({"command":["lint"],"produce":["x.z"]})";
  EXPECT_FALSE(SameDefinition(a, b));
  b.Config = a.Config;
  b.Stage = "test";
  EXPECT_FALSE(SameDefinition(a, b));
}

TEST(StatusWeightTest, FinishedOverUnderWayOverQueuedOverSkippedOverLoaded) {
  const std::vector<std::vector<std::string_view>> ranks = {
      {kStatusLoaded, "", "Done", "unknown"},
      {kStatusSkipped},
      {kStatusQueued},
      {kStatusInitializing, kStatusRunning, kStatusWaiting},
      {kStatusDone, kStatusFailed, kStatusKilled}};
  for (size_t i = 0; i < ranks.size(); ++i) {
    for (std::string_view status : ranks[i]) {
      for (std::string_view same : ranks[i]) EXPECT_EQ(StatusWeight(status), StatusWeight(same));
      if (i > 0) {
        EXPECT_GT(StatusWeight(status), StatusWeight(ranks[i - 1][0])) << status;
      }
    }
  }
}

}  // namespace
}  // namespace common
