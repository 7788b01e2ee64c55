#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "json/json.h"
#include "platform/file.h"
#include "platform/system.h"
#include "resources/test_support.h"

namespace resources {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

common::Value text(const char* s) {
  return common::Value(std::string(s));
}

class StateTest : public ManagerTest {
 protected:
  std::shared_ptr<TestAdapter> adapter(std::vector<std::string> consumes,
                                       std::vector<std::string> produces = {}) {
    auto a = MakeAdapter(
        {.name = "lint", .produces = produces, .consumes = consumes, .status = "running"});
    return a;
  }
};

TEST_F(StateTest, SetAndAppendNameTheAdapterInTheirEvents) {
  declare({{"lint.findings", "int"}, {"lint.tags", "[]string"}});
  auto a = adapter({});
  auto state = NewAdapterState(manager, a);
  ASSERT_TRUE(state->Set("lint.findings", common::Value(int64_t{3})));
  ASSERT_TRUE(state->Append("lint.tags", text("x")));
  for (auto type : {auditing::kEventResourceSet, auditing::kEventDebugResourceSet,
                    auditing::kEventAppend, auditing::kEventDebugResourceAppend}) {
    auto found = events(type);
    ASSERT_EQ(found.size(), 1u) << type;
    EXPECT_EQ(found[0].Reporter, "lint") << type;
  }
}

TEST_F(StateTest, LogOperationsAndRecord) {
  auto state = NewAdapterState(manager, adapter({}));
  state->LogInfo("info 100%");
  state->LogWarning("warning");
  state->LogError("error");
  state->LogOutput("3 files checked %d");
  state->Record(auditing::NewEvent("", auditing::kEventAdapterStarted, auditing::kLevelInfo,
                                   "Starting Adapter"));
  state->Record(auditing::NewEvent("other", auditing::kEventAdapterFinished, auditing::kLevelInfo,
                                   "Adapter finished"));
  auto all = recorder->History();
  ASSERT_EQ(all.size(), 6u);
  std::vector<std::tuple<std::string, std::string, std::string>> seen;
  for (auto& e : all) seen.emplace_back(e.Reporter, e.Level, e.Message);
  EXPECT_THAT(seen, ElementsAre(std::make_tuple("Bridge", "INFO", "info 100%"),
                                std::make_tuple("Bridge", "WARNING", "warning"),
                                std::make_tuple("Bridge", "ERROR", "error"),
                                std::make_tuple("lint", "OUTPUT", "3 files checked %d"),
                                std::make_tuple("lint", "INFO", "Starting Adapter"),
                                std::make_tuple("other", "INFO", "Adapter finished")));
  EXPECT_EQ(all[3].EventType, "Message");
}

TEST_F(StateTest, LogOutputsRecordsEveryTextInOrderAsOutputOfTheAdapter) {
  auto state = NewAdapterState(manager, adapter({}));
  std::vector<std::string> texts;
  for (int i = 0; i < 2500; ++i) texts.push_back(std::to_string(i) + " %d {}");
  const std::vector<std::string_view> lines(texts.begin(), texts.end());
  state->LogOutputs(lines);
  state->LogOutputs({});
  auto all = recorder->History();
  ASSERT_EQ(all.size(), texts.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].Message, texts[i]);
    EXPECT_EQ(all[i].Reporter, "lint");
    EXPECT_EQ(all[i].Level, auditing::kLevelOutput);
    EXPECT_EQ(all[i].EventType, auditing::kEventMessage);
  }
}

TEST_F(StateTest, ListenSeesTheManagersRecorder) {
  auto state = NewAdapterState(manager, adapter({}));
  manager->LogInfo("before");
  auto stream = state->Listen();
  auto first = stream.Receive();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->Message, "before");
}

TEST_F(StateTest, RunNamesTheRunningAdapterAsParent) {
  auto state = NewAdapterState(manager, adapter({}));
  ASSERT_TRUE(state->Run(MakeAdapter({.name = "child"})));
  auto added = events(auditing::kEventNewAdapterAdded);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].Reporter, "lint");
  EXPECT_EQ(added[0].Message, "New adapter loaded: child");

  auto fromView = state->AddAdapter(MakeAdapter({.name = "grandchild"}));
  EXPECT_TRUE(fromView.added);
  EXPECT_EQ(events(auditing::kEventNewAdapterAdded)[1].Reporter, "Bridge");
}

TEST_F(StateTest, CheckForAdapterCountsLetterCase) {
  ASSERT_TRUE(manager->RunAdapter(MakeAdapter({.name = "Lint"}), nullptr));
  auto state = NewAdapterState(manager, adapter({}));
  EXPECT_TRUE(state->CheckForAdapter("Lint"));
  EXPECT_FALSE(state->CheckForAdapter("lint"));
  EXPECT_FALSE(state->CheckForAdapter("other"));
}

TEST_F(StateTest, StoreReadsAndDeclarations) {
  auto state = NewAdapterState(manager, adapter({}));
  state->AddToStorage("Lint_Findings", common::Schema{"found", "int", false});
  state->AddToStorage("bad", common::Schema{"", "int", false});  // refused; nothing reported
  auto type = state->GetResourceType("lint.findings");
  ASSERT_TRUE(type.has_value());
  EXPECT_EQ(*type, "int");
  auto missing = state->GetResourceType("bad");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Kind(), common::ErrorKind::NotFound);
  EXPECT_EQ(missing.error().Text(), "no resource named bad");
}

TEST_F(StateTest, QueryWithoutMatchesMakesNoGet) {
  auto a = adapter({});
  auto state = NewAdapterState(manager, a);
  EXPECT_THAT(state->Query("nothing.*"), IsEmpty());
  EXPECT_EQ(a->GetStatus(), "running");
  EXPECT_THAT(events(auditing::kEventIllegalGet), IsEmpty());
}

TEST_F(StateTest, QuerySkipsKeysItCannotGetAndGoesOn) {
  declare({{"project.name", "string"}, {"project.id", "int"}, {"build.name", "string"}});
  ASSERT_TRUE(manager->Set("x", "project.name", text("example")));
  ASSERT_TRUE(manager->Set("x", "build.name", text("b")));
  auto a = adapter({"project.*"});
  auto state = NewAdapterState(manager, a);

  // project.id has no value: the deadlock check answers its get with an error (nothing else is
  // active), so it is skipped.
  auto found = state->Query("project.*");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Namespace, "project.name");
  EXPECT_EQ(found[0].Value, text("example"));
  EXPECT_EQ(found[0].Type, "string");
  EXPECT_EQ(a->GetStatus(), "running");

  // build.name is outside the consumed resources: the adapter is killed, the query goes on.
  // (Its final status depends on the order of the keys: a later get sets "waiting" again.)
  found = state->Query("*.name");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Namespace, "project.name");
  EXPECT_THAT(messages(auditing::kEventIllegalGet),
              ElementsAre("Adapter attempted to get a resource it does not consume: build.name"));
}

class FileTest : public StateTest {
 protected:
  void SetUp() override {
    StateTest::SetUp();
    auto made = platform::MakeTempDir("state-test");
    ASSERT_TRUE(made.has_value());
    dir = std::move(*made);
  }
  std::string write(const std::string& name, const std::string& content) {
    std::string path = dir.Path() + "/" + name;
    std::ofstream(path) << content;
    return path;
  }
  platform::TempDir dir;
};

TEST_F(FileTest, StorageFromFileIsTypedByProducedResources) {
  declare({{"lint.findings", "int"}, {"lint.level", "float"}, {"other.value", "int"}});
  auto state = NewAdapterState(manager, adapter({}, {"lint.*"}));
  auto store = state->StorageFromFile(
      write("data.json",
            R"({"lint": {"findings": 3, "level": 0.5}, "other": {"value": 9}} trailing text)"));
  ASSERT_TRUE(store.has_value()) << store.error().Text();
  EXPECT_EQ(*store->Get("lint.findings"), common::Value(int64_t{3}));
  EXPECT_EQ(*store->Get("lint.level"), common::Value(0.5));
  EXPECT_FALSE(store->GetResource("other.value").has_value());
  EXPECT_TRUE(manager->WithStore([](const common::Storage& run) {
    return run.Get("lint.findings").error().Is(common::ErrorKind::NotInitialized);
  }));  // separate from the run's store
}

TEST_F(FileTest, StorageFromFileErrors) {
  auto state = NewAdapterState(manager, adapter({}, {"lint.*"}));
  std::string missing = dir.Path() + "/missing.json";
  auto notThere = state->StorageFromFile(missing);
  ASSERT_FALSE(notThere.has_value());
  EXPECT_THAT(notThere.error().Text(), ::testing::StartsWith("open " + missing + ": "));

  auto broken = state->StorageFromFile(write("broken.json", "{not json"));
  ASSERT_FALSE(broken.has_value());
  EXPECT_FALSE(broken.error().Text().empty());

  declare({{"lint.findings", "int"}});
  auto wrongType = state->StorageFromFile(write("wrong.json", R"({"lint": {"findings": "x"}})"));
  ASSERT_FALSE(wrongType.has_value());
  EXPECT_EQ(wrongType.error().Text(),
            "the type of the value 'string' in state file do not match with the type 'int' "
            "associated with the resource 'lint.findings'");
}

// One read of the file serves every reader: what it gives is what each reader made of the file
// on its own, failures included, and it stays so once the file has gone.
TEST_F(FileTest, ResultsFileIsReadOnceAndAnswersAsTheFileReadersDo) {
  const std::string adapters =
      R"({"adapters": [{"name": "later", "type": "ConfiguredExecutable", "stage": "build"}]})";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"values.json", R"({"lint": {"findings": 3}})"},
      {"adapters.json", adapters},
      {"broken.json", "{not json"},
      {"kind.json", "[1]"},
      {"schema.json", R"({"schema": 4})"},
  };
  auto text = [](const common::Result<std::vector<common::AdapterConfigPtr>>& read) {
    if (!read) return "error: " + read.error().Text();
    std::string names;
    for (const auto& config : *read) names += config->Name + ";";
    return names;
  };
  for (const auto& [name, content] : cases) {
    SCOPED_TRACE(name);
    const std::string path = write(name, content);
    ResultsFile file(path);
    auto document = file.Document();
    auto parsed = json::ParseFirst(content);
    ASSERT_EQ(document.has_value(), parsed.has_value());
    if (parsed) {
      EXPECT_EQ(**document, *parsed);
    }
    const std::string expected = text(common::ReadAdapters(path));
    std::filesystem::remove(path);
    EXPECT_EQ(text(file.Adapters()), expected);
    EXPECT_EQ(text(file.Adapters()), expected);
    ASSERT_TRUE(file.Text().has_value());
    EXPECT_EQ(**file.Text(), content);
  }
  ResultsFile missing(dir.Path() + "/missing.json");
  EXPECT_EQ(text(missing.Adapters()), text(common::ReadAdapters(missing.Path())));
  ASSERT_FALSE(missing.Document().has_value());
  ASSERT_FALSE(missing.Text().has_value());
  EXPECT_EQ(missing.Text().error().Text(), missing.Document().error().Text());
  EXPECT_THAT(missing.Document().error().Text(), ::testing::StartsWith("open " + missing.Path()));
}

// The view serves a read-back as one request to the loop; what it changes, records and answers
// must be what the step-by-step read-back through the same view does.
TEST_F(FileTest, ReadBackInOneRequestDoesWhatTheStepByStepReadBackDoes) {
  struct Outcome {
    std::string status;
    std::vector<std::tuple<std::string, std::string, std::string>> events;
    std::vector<std::string> values;
    bool operator==(const Outcome&) const = default;
  };
  auto readBack = [&](const std::string& path, bool oneRequest) {
    auto events = std::make_shared<auditing::SimpleEventRecorder>();
    auto made = BridgeManager::New({.tickInterval = tick, .recorder = events});
    EXPECT_TRUE(made.has_value());
    auto run = *made;
    common::SchemaMap schema;
    for (auto [name, type] : {std::pair{"lint.findings", "int"},
                              {"lint.level", "float"},
                              {"lint.tags", "[]string"},
                              {"other.value", "int"}}) {
      schema[name] = common::Schema{"", type, false};
    }
    EXPECT_TRUE(run->ExtendState(schema));
    EXPECT_TRUE(run->Set("Bridge", "lint.level", common::Value(0.25)));
    auto state = NewAdapterState(run, adapter({}, {"lint.findings", "lint.*"}));
    ResultsFile file(path);
    auto read = oneRequest ? state->ReadBack({"lint.findings", "lint.*"}, file)
                           : ReadBackStepByStep(*state, {"lint.findings", "lint.*"}, file);
    Outcome seen{read ? "" : read.error().Text(), {}, {}};
    if (read) {
      for (const auto& [key, resource] : read->Resources) {
        seen.values.push_back(key + "=" + common::ToText(resource.Value));
      }
    }
    for (auto& e : events->History()) seen.events.emplace_back(e.EventType, e.Reporter, e.Message);
    for (const char* key : {"lint.findings", "lint.level", "lint.tags", "other.value"}) {
      auto value = run->Get(nullptr, key);
      seen.values.push_back(value ? common::ToText(*value) : value.error().Text());
    }
    return seen;
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"values",
       R"({"lint": {"findings": 3, "level": 0.5, "tags": ["a"]}, "other": {"value": 9}})"},
      {"nothing", "{}"},
      {"wrong type", R"({"lint": {"findings": "x"}})"},
      {"broken", "{not json"},
  };
  for (const auto& [name, content] : cases) {
    SCOPED_TRACE(name);
    const std::string path = write(name + ".json", content);
    Outcome one = readBack(path, true);
    EXPECT_EQ(one, readBack(path, false));
    if (name == "values") {
      EXPECT_EQ(one.status, "");
      EXPECT_GE(one.events.size(), 6u);
    } else if (name != "nothing") {
      EXPECT_THAT(one.status, ::testing::StartsWith("error loading resources from state file: "));
    }
  }
  Outcome missing = readBack(dir.Path() + "/missing.json", true);
  EXPECT_EQ(missing, readBack(dir.Path() + "/missing.json", false));
  EXPECT_THAT(missing.status,
              ::testing::StartsWith("error loading resources from state file: open "));
}

TEST_F(StateTest, UpdateStoreGoesThroughTheGivenSetter) {
  declare({{"lint.findings", "int"}});
  auto state = NewAdapterState(manager, adapter({}, {"lint.findings"}));
  common::Storage incoming;
  ASSERT_TRUE(incoming.Initialize({{"lint.findings", {"", "int", false}}}));
  ASSERT_TRUE(incoming.Set("lint.findings", common::Value(int64_t{4})));
  ASSERT_TRUE(state->UpdateStore(incoming, *state));
  EXPECT_EQ(*manager->Get(nullptr, "lint.findings"), common::Value(int64_t{4}));
  EXPECT_EQ(events(auditing::kEventResourceSet)[0].Reporter, "lint");
}

// LoadData.

TEST_F(StateTest, LoadDataFetchesRequiredKeysInOrderThenOptionalOnes) {
  declare({{"a.one", "string"}, {"a.two", "int"}, {"opt.x", "string"}, {"opt.y", "string"}});
  ASSERT_TRUE(manager->Set("x", "opt.x", text("ox")));
  block();
  auto a = adapter({"a.one", "a.two", "opt.*"});
  auto state = NewAdapterState(manager, a);
  auto load = async([&] { return state->LoadData({"a.one", "a.two"}, {"opt.*"}); });

  ManagerProbe::awaitParked(*manager, "a.one");
  EXPECT_EQ(ManagerProbe::parked(*manager, "a.two"), 0u);
  ASSERT_TRUE(manager->Set("x", "a.one", text("1")));
  ManagerProbe::awaitParked(*manager, "a.two");
  ASSERT_TRUE(manager->Set("x", "a.two", text("2")));
  // opt.y never gets a value: released once nothing is active.
  ManagerProbe::awaitParked(*manager, "opt.y");
  unblock();

  auto data = load.get();
  ASSERT_TRUE(data.has_value()) << data.error().Text();
  std::vector<std::pair<std::string, common::Value>> got;
  for (auto& [key, resource] : *data) got.emplace_back(key, resource.Value);
  EXPECT_THAT(got, ElementsAre(std::pair<std::string, common::Value>{"a.one", text("1")},
                               std::pair<std::string, common::Value>{"a.two", int64_t{2}},
                               std::pair<std::string, common::Value>{"opt.x", text("ox")},
                               std::pair<std::string, common::Value>{"opt.y", common::Value{}}));
}

struct RequireCase {
  std::vector<std::string> require;
  std::string error;
};

class LoadDataRefusalTest : public StateTest, public ::testing::WithParamInterface<RequireCase> {};

TEST_P(LoadDataRefusalTest, RefusedBeforeAnyGet) {
  declare({{"project.name", "string"}, {"scan.result", "string"}});
  block();  // a get of project.name would be parked and never answered
  auto a = adapter({"project.name", "scan.*"});
  auto data = NewAdapterState(manager, a)->LoadData(GetParam().require, {});
  ASSERT_FALSE(data.has_value());
  EXPECT_EQ(data.error().Text(), GetParam().error);
  EXPECT_EQ(ManagerProbe::parkedKeys(*manager), 0u);
  EXPECT_EQ(a->GetStatus(), "running");
}

const char* kWildcardRefusal =
    "Resource namespaces that contain wildcard pattern are not allowed in the \"require\" field";

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadDataRefusalTest,
    ::testing::Values(RequireCase{{"scan.*"}, kWildcardRefusal},
                      RequireCase{{"project.name", "scan.*"}, kWildcardRefusal},
                      RequireCase{{"nope.key"}, "no resource named nope.key"},
                      RequireCase{{"nope.key", "scan.*"}, "no resource named nope.key"}));

TEST_F(StateTest, LoadDataWithNothingToLoadIsEmpty) {
  block();
  auto a = adapter({});
  auto data = NewAdapterState(manager, a)->LoadData({}, {});
  ASSERT_TRUE(data.has_value());
  EXPECT_THAT(*data, IsEmpty());
  EXPECT_EQ(a->GetStatus(), "running");
}

TEST_F(StateTest, LoadDataFailsOnTheFirstFailingRequiredGet) {
  declare({{"project.name", "string"}, {"project.id", "int"}});
  auto a = adapter({"project.id"});
  auto data = NewAdapterState(manager, a)->LoadData({"project.name", "project.id"}, {});
  ASSERT_FALSE(data.has_value());
  EXPECT_EQ(data.error().Text(),
            "resource project.name not in this adapters list of consumed resources");
  EXPECT_EQ(a->GetStatus(), "killed");
}

TEST_F(StateTest, LoadDataGoesOnAfterAnIllegalOptionalGet) {
  declare({{"project.name", "string"}, {"opt.x", "string"}});
  ASSERT_TRUE(manager->Set("x", "project.name", text("p")));
  ASSERT_TRUE(manager->Set("x", "opt.x", text("o")));
  auto a = adapter({"project.name"});
  auto data = NewAdapterState(manager, a)->LoadData({"project.name"}, {"opt.*"});
  ASSERT_TRUE(data.has_value()) << data.error().Text();
  EXPECT_EQ(data->at("project.name").Value, text("p"));
  EXPECT_FALSE(data->at("opt.x").Value.HasValue());
  EXPECT_EQ(a->GetStatus(), "killed");
}

}  // namespace
}  // namespace resources
