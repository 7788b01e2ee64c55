#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

class LoopTest : public ManagerTest {};

TEST_F(LoopTest, ParkedGetIsAnsweredBySetUnderAnotherSpelling) {
  declare({{"project.name", "string"}});
  block();
  auto get = async([&] { return manager->Get(nullptr, "project.name"); });
  ManagerProbe::awaitParked(*manager, "project.name");

  ASSERT_TRUE(manager->Set("Command line argument", "PROJECT_NAME", text("example")));
  auto answer = get.get();
  ASSERT_TRUE(answer.has_value()) << answer.error().Text();
  EXPECT_EQ(*answer, text("example"));
  EXPECT_THAT(manager->Fields(), ElementsAre("project.name"));
  EXPECT_THAT(messages(auditing::kEventResourceSet),
              ElementsAre("Provided value for resource 'PROJECT_NAME'"));
}

TEST_F(LoopTest, FieldsListsOnlyKeysWithAValue) {
  declare({{"project.name", "string"}, {"project.id", "int"}});
  block();
  auto get = async([&] { return manager->Get(nullptr, "project.id"); });
  ManagerProbe::awaitParked(*manager, "project.id");
  ASSERT_TRUE(manager->Set("x", "Project_Name", text("a")));
  EXPECT_THAT(manager->Fields(), ElementsAre("project.name"));
  unblock();
  EXPECT_FALSE(get.get().has_value());
}

TEST_F(LoopTest, SecondSetRecordsOverwriteAndBothSetsAnswerWaitingGets) {
  declare({{"project.name", "string"}});
  block();
  auto first = async([&] { return manager->Get(nullptr, "project.name"); });
  ManagerProbe::awaitParked(*manager, "project.name");
  ASSERT_TRUE(manager->Set("one", "project.name", text("a")));
  EXPECT_EQ(*first.get(), text("a"));

  ASSERT_TRUE(manager->Set("two", "project.name", text("b")));
  EXPECT_EQ(*manager->Get(nullptr, "project.name"), text("b"));

  std::vector<std::pair<std::string, std::string>> seen;
  for (auto& event : recorder->History()) {
    if (event.EventType != auditing::kEventMessage)
      seen.emplace_back(event.EventType, event.Reporter);
  }
  EXPECT_THAT(seen,
              ElementsAre(std::pair<std::string, std::string>{"NewAdapterAdded", "Bridge"},
                          std::pair<std::string, std::string>{"ResourceSet", "one"},
                          std::pair<std::string, std::string>{"DebugResourceSet", "one"},
                          std::pair<std::string, std::string>{"ResourceOverwritten", "two"},
                          std::pair<std::string, std::string>{"DebugResourceOverwritten", "two"}));
  EXPECT_THAT(messages(auditing::kEventDebugResourceOverwritten),
              ElementsAre("Resource 'project.name' has been overwritten with value 'b'"));
}

TEST_F(LoopTest, RefusedSetRecordsNothingAndLeavesParkedGetsParked) {
  declare({{"build.id", "int"}});
  block();
  auto get = async([&] { return manager->Get(nullptr, "build.id"); });
  ManagerProbe::awaitParked(*manager, "build.id");

  auto refused = manager->Set("x", "build.id", text("abc"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(),
            "the type of the supplied value 'string' do not match with the type 'int' associated "
            "with the resource 'build.id'");
  EXPECT_EQ(ManagerProbe::parked(*manager, "build.id"), 1u);
  EXPECT_THAT(events(auditing::kEventResourceSet), IsEmpty());
  EXPECT_THAT(events(auditing::kEventDebugResourceSet), IsEmpty());

  ASSERT_TRUE(manager->Set("x", "build.id", text("5")));
  EXPECT_EQ(*get.get(), common::Value(int64_t{5}));
}

TEST_F(LoopTest, AppendDoesNotReleaseParkedGetsButLaterGetsAreAnswered) {
  declare({{"scan.tags", "[]string"}});
  block();
  auto parked = async([&] { return manager->Get(nullptr, "scan.tags"); });
  ManagerProbe::awaitParked(*manager, "scan.tags");

  ASSERT_TRUE(manager->Append("x", "scan.tags", text("a")));
  EXPECT_EQ(ManagerProbe::parked(*manager, "scan.tags"), 1u);
  EXPECT_EQ(*manager->Get(nullptr, "scan.tags"), common::Value(std::vector<std::string>{"a"}));
  EXPECT_THAT(messages(auditing::kEventAppend), ElementsAre("Added entry to resource 'scan.tags'"));
  EXPECT_THAT(messages(auditing::kEventDebugResourceAppend),
              ElementsAre("Added entry 'a' to resource 'scan.tags'"));

  // The deadlock check, not the append, answers the parked get; the key has no producer, so
  // the answer is the not-initialized error whatever the store holds.
  unblock();
  auto answer = parked.get();
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().Kind(), common::ErrorKind::NotInitialized);
}

TEST_F(LoopTest, AppendErrorIsAnsweredAndChangesNothing) {
  declare({{"scan.ids", "[]int"}});
  auto refused = manager->Append("x", "scan.ids", common::Value(3.0));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "appending wrong type to 'scan.ids'");
  EXPECT_THAT(manager->Fields(), IsEmpty());
  EXPECT_THAT(events(auditing::kEventAppend), IsEmpty());
}

TEST_F(LoopTest, SensitiveValuesNeverReachEvents) {
  common::SchemaMap schema;
  schema["secret.token"] = common::Schema{"", "string", true};
  ASSERT_TRUE(manager->ExtendState(schema));
  ASSERT_TRUE(manager->Set("x", "secret.token", text("hunter2")));
  ASSERT_TRUE(manager->Set("x", "secret.token", text("hunter3")));
  for (auto& event : recorder->History()) {
    EXPECT_EQ(event.Message.find("hunter"), std::string::npos) << event.Message;
  }
}

TEST_F(LoopTest, MasksFollowTheValuesOfSensitiveResources) {
  common::SchemaMap schema;
  schema["secret.token"] = common::Schema{"", "string", true};
  schema["secret.pin"] = common::Schema{"", "int", true};
  schema["secret.list"] = common::Schema{"", "[]string", true};
  schema["plain.name"] = common::Schema{"", "string", false};
  ASSERT_TRUE(manager->ExtendState(schema));
  const std::string line = "hunter2 hunter3 0012345 12345 alpha1 ab plainval";
  EXPECT_EQ(manager->Masks()->Masked(line), line);

  ASSERT_TRUE(manager->Set("x", "plain.name", text("plainval")));
  ASSERT_TRUE(manager->Set("x", "secret.token", text("hunter2")));
  // A replaced value stays masked; a value is masked as given and as stored.
  ASSERT_TRUE(manager->Set("x", "Secret_Token", text("hunter3")));
  ASSERT_TRUE(manager->Set("x", "secret.pin", text("0012345")));
  ASSERT_TRUE(manager->Append("x", "secret.list", text("alpha1")));
  ASSERT_TRUE(manager->Append("x", "secret.list", text("ab")));
  ASSERT_TRUE(manager->Append("x", "secret.list", text("cd")));
  EXPECT_EQ(manager->Masks()->Masked(line),
            "[MASKED] [MASKED] [MASKED] [MASKED] [MASKED] ab plainval");

  // The short element is named once, by key, without the value.
  auto warnings = messages(auditing::kEventMessage);
  EXPECT_THAT(warnings, ElementsAre("The sensitive resource 'secret.list' has a value shorter "
                                    "than 4 bytes: it is not masked in the output of commands"));
}

struct IllegalGetCase {
  std::string key;
  bool allowed;
};

class IllegalGetTest : public LoopTest, public ::testing::WithParamInterface<IllegalGetCase> {};

TEST_P(IllegalGetTest, ConsumedPatternDecides) {
  declare({{"scan.pull", "bool"}, {"build.id", "int"}});
  ASSERT_TRUE(manager->Set("x", "scan.pull", common::Value(true)));
  auto adapter = MakeAdapter({.name = "scanner", .consumes = {"scan.*"}, .status = "running"});
  auto killChan = KillChannel::Make(1);
  manager->NewAdapterProxy(adapter, killChan);

  auto answer = manager->Get(adapter, GetParam().key);
  if (GetParam().allowed) {
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(adapter->GetStatus(), "running");
    EXPECT_THAT(events(auditing::kEventIllegalGet), IsEmpty());
    EXPECT_EQ(killChan->Size(), 0u);
    return;
  }
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().Text(),
            "resource " + GetParam().key + " not in this adapters list of consumed resources");
  EXPECT_EQ(adapter->GetStatus(), "killed");  // the answer does not turn it back to running
  auto illegal = events(auditing::kEventIllegalGet);
  ASSERT_EQ(illegal.size(), 1u);
  EXPECT_EQ(illegal[0].Reporter, "scanner");
  EXPECT_EQ(illegal[0].Level, "ERROR");
  EXPECT_EQ(illegal[0].Message,
            "Adapter attempted to get a resource it does not consume: " + GetParam().key);
  auto killed = killChan->TryReceive();
  ASSERT_TRUE(killed.value.has_value());
  EXPECT_EQ(killed.value->Text(), "Adapter killed by Bridge Manager");
  EXPECT_THAT(messages(auditing::kEventMessage),
              ElementsAre("Killing adapter [\"scanner\" \"test\" \"killed\"]"));
}

INSTANTIATE_TEST_SUITE_P(Keys, IllegalGetTest,
                         ::testing::Values(IllegalGetCase{"scan.pull", true},
                                           IllegalGetCase{"Scan.PULL", true},
                                           IllegalGetCase{"scan.pull.extra", false},
                                           IllegalGetCase{"build.id", false}));

TEST_F(LoopTest, IllegalGetWithoutKillQueueOnlyMarksKilled) {
  auto adapter = MakeAdapter({.name = "lint", .consumes = {}, .status = "running"});
  auto answer = manager->Get(adapter, "bridge.break");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(adapter->GetStatus(), "killed");
  EXPECT_THAT(messages(auditing::kEventMessage), IsEmpty());
  // A second illegal get is answered the same way; there is no queue to fill twice.
  EXPECT_FALSE(manager->Get(adapter, "bridge.break").has_value());
}

TEST_F(LoopTest, GetWithoutAdapterChangesNoStatus) {
  block();
  ASSERT_TRUE(manager->Set("x", "bridge.break", common::Value(false)));
  EXPECT_EQ(*manager->Get(nullptr, "bridge.break"), common::Value(false));
  EXPECT_EQ(blocker->GetStatus(), "running");
}

TEST_F(LoopTest, GetSetsWaitingAndThenRunning) {
  declare({{"project.name", "string"}});
  block();
  auto adapter = MakeAdapter({.name = "a", .consumes = {"project.name"}, .status = "running"});
  auto get = async([&] { return manager->Get(adapter, "project.name"); });
  ManagerProbe::awaitParked(*manager, "project.name");
  EXPECT_EQ(adapter->GetStatus(), "waiting");
  ASSERT_TRUE(manager->Set("x", "project.name", text("p")));
  ASSERT_TRUE(get.get().has_value());
  EXPECT_EQ(adapter->GetStatus(), "running");
}

TEST_F(LoopTest, DefaultAdapterRegistrationKeepsTheLastAndDropsSetKeys) {
  // The manager outlives the test (its loop runs until the process ends): the warnings are
  // kept where the loop can still reach them.
  auto warned = std::make_shared<std::vector<std::string>>();
  auto made = BridgeManager::New(
      {.tickInterval = tick, .recorder = recorder, .warn = [warned](std::string_view message) {
         warned->emplace_back(message);
       }});
  ASSERT_TRUE(made.has_value()) << made.error().Text();
  manager = *made;
  manager->Stages = {"build"};
  declare({{"scan.level", "int"}});
  ASSERT_TRUE(manager->Set("x", "bridge.break", common::Value(false)));
  ASSERT_TRUE(manager->RunAdapter(MakeDefault("d1", "scan.level", common::Value(1.0)), nullptr));
  ASSERT_TRUE(manager->RunAdapter(MakeDefault("d2", "scan.level", common::Value(2.0)), nullptr));
  ASSERT_TRUE(manager->RunAdapter(MakeDefault("d3", "bridge.break", common::Value(true)), nullptr));

  EXPECT_THAT(*warned, ElementsAre("A default adapter already exists for the resource "
                                   "\"scan.level\", overwriting it"));
  EXPECT_THAT(ManagerProbe::defaultAdapterKeys(*manager), ElementsAre("scan.level"));
  // Kept aside: not registered, not announced, no event.
  EXPECT_THAT(ManagerProbe::adapters(*manager), IsEmpty());
  EXPECT_THAT(events(auditing::kEventNewAdapterAdded), IsEmpty());

  // The one that stayed is the second.
  auto value = manager->Get(nullptr, "scan.level");
  ASSERT_TRUE(value.has_value()) << value.error().Text();
  EXPECT_EQ(*value, common::Value(int64_t{2}));
}

// A list holds an empty list from its declaration on, which is no value anyone gave: a default
// adapter for it is kept like one for any other key, and dropped once the list was set.
TEST_F(LoopTest, DefaultAdapterForAListIsKeptUntilTheListIsSet) {
  declare({{"scan.tags", "[]string"}, {"scan.ids", "[]int"}});
  ASSERT_TRUE(manager->Set("x", "scan.ids", common::Value(std::vector<int64_t>{})));
  ASSERT_TRUE(manager->RunAdapter(
      MakeDefault("tags", "scan.tags", common::Value(common::List{common::Value("t")})), nullptr));
  ASSERT_TRUE(manager->RunAdapter(
      MakeDefault("ids", "scan.ids", common::Value(common::List{common::Value(1.0)})), nullptr));
  EXPECT_THAT(ManagerProbe::defaultAdapterKeys(*manager), ElementsAre("scan.tags"));
  EXPECT_EQ(*manager->Get(nullptr, "scan.tags"), common::Value(std::vector<std::string>{"t"}));
  EXPECT_EQ(*manager->Get(nullptr, "scan.ids"), common::Value(std::vector<int64_t>{}));
}

// An empty list that a merged document set answers the gets parked for it, and counts as set.
TEST_F(LoopTest, AMergedEmptyListThatWasSetAnswersParkedGets) {
  declare({{"scan.tags", "[]string"}});
  common::Storage incoming;
  ASSERT_TRUE(incoming.Initialize({{"scan.tags", {"", "[]string", false}}}));
  ASSERT_TRUE(incoming.Set("scan.tags", common::Value(std::vector<std::string>{})));
  block();
  auto get = async([&] { return manager->Get(nullptr, "scan.tags"); });
  ManagerProbe::awaitParked(*manager, "scan.tags");
  ASSERT_TRUE(manager->UpdateStore(incoming, "--state argument"));
  EXPECT_EQ(*get.get(), common::Value(std::vector<std::string>{}));
  EXPECT_THAT(manager->Fields(), ElementsAre("scan.tags"));
  EXPECT_THAT(messages(auditing::kEventResourceSet),
              ElementsAre("Provided value for resource 'scan.tags'"));
  unblock();
}

TEST_F(LoopTest, DefaultTypeIsRecognisedOnlyInLowerCase) {
  auto adapter = MakeAdapter({.name = "d", .produces = {"bridge.break"}, .type = "Default"});
  ASSERT_TRUE(manager->RunAdapter(adapter, nullptr));
  EXPECT_THAT(ManagerProbe::defaultAdapterKeys(*manager), IsEmpty());
  EXPECT_EQ(ManagerProbe::adapters(*manager).size(), 1u);
}

TEST_F(LoopTest, EnableRequestWarnsAndLowerCasesAdapterStages) {
  auto build = MakeAdapter({.name = "a", .stage = "Build"});
  auto done = MakeAdapter({.name = "b", .stage = "build", .status = "done"});
  auto skipped = MakeAdapter({.name = "c", .stage = "build", .status = "skipped"});
  auto other = MakeAdapter({.name = "d", .stage = "deploy"});
  for (auto& a : {build, done, skipped, other}) ASSERT_TRUE(manager->RunAdapter(a, nullptr));

  EXPECT_TRUE(manager->EnableAdaptersForStages({"build", "test"}));
  EXPECT_EQ(build->GetStatus(), "queued");
  EXPECT_EQ(done->GetStatus(), "done");
  EXPECT_EQ(skipped->GetStatus(), "queued");
  EXPECT_EQ(other->GetStatus(), "loaded");
  // b and c are of stage build exactly, so only "test" is warned about, with the stages that
  // have adapters after it.
  EXPECT_THAT(
      messages(auditing::kEventMessage),
      ElementsAre("no adapters queued for stage test", "Stages with adapters: Build, deploy"));
}

TEST_F(LoopTest, EnableRequestComparesStageNamesExactlyForItsWarning) {
  auto build = MakeAdapter({.name = "a", .stage = "Build"});
  ASSERT_TRUE(manager->RunAdapter(build, nullptr));
  EXPECT_TRUE(manager->EnableAdaptersForStages({"build"}));
  EXPECT_EQ(build->GetStatus(), "queued");
  EXPECT_THAT(messages(auditing::kEventMessage),
              ElementsAre("no adapters queued for stage build", "Stages with adapters: Build"));
}

TEST_F(LoopTest, EnableRequestWithNothingToQueue) {
  EXPECT_FALSE(manager->EnableAdaptersForStages({"deploy"}));
  EXPECT_THAT(messages(auditing::kEventMessage),
              ElementsAre("no adapters queued for stage deploy", "No adapters to run"));
  auto warnings = events(auditing::kEventMessage);
  for (auto& w : warnings) {
    EXPECT_EQ(w.Level, "WARNING");
    EXPECT_EQ(w.Reporter, "Bridge");
  }
}

TEST_F(LoopTest, ListenerReceivesEarlierAdaptersFirstThenLaterOnes) {
  std::vector<common::AdapterPtr> made;
  for (const char* name : {"a", "b", "c"}) {
    made.push_back(MakeAdapter({.name = name}));
    ASSERT_TRUE(manager->RunAdapter(made.back(), nullptr));
  }
  auto listener = manager->ListenForAdapters();
  // Nothing is read yet: a listener that does not read holds up no registration and no other
  // request of the loop.
  auto later = MakeAdapter({.name = "d"});
  ASSERT_TRUE(manager->RunAdapter(later, nullptr));
  EXPECT_THAT(manager->Fields(), IsEmpty());
  std::vector<common::AdapterPtr> received;
  for (int i = 0; i < 4; ++i) received.push_back(*listener->Receive());
  EXPECT_THAT(received, ElementsAre(made[0], made[1], made[2], later));
}

TEST_F(LoopTest, ClosedListenerIsSkippedWhenAnnouncing) {
  auto closed = manager->ListenForAdapters();
  closed->Close();
  auto open = manager->ListenForAdapters();
  auto adapter = MakeAdapter({.name = "a"});
  auto registered = async([&] { return manager->RunAdapter(adapter, nullptr); });
  EXPECT_EQ(*open->Receive(), adapter);
  EXPECT_TRUE(registered.get());
}

TEST_F(LoopTest, RunRequestAnnouncesWithParentAndFilesProducersOfRunStagesOnly) {
  auto parent = MakeAdapter({.name = "parent"});
  auto child = MakeAdapter({.name = "child", .produces = {"Scan_Result", "scan.*"}});
  auto foreign = MakeAdapter({.name = "foreign", .produces = {"other.key"}, .stage = "deploy"});
  ASSERT_TRUE(manager->RunAdapter(child, parent));
  ASSERT_TRUE(manager->RunAdapter(foreign, nullptr));
  auto added = events(auditing::kEventNewAdapterAdded);
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(added[0].Reporter, "parent");
  EXPECT_EQ(added[0].Message, "New adapter loaded: child");
  EXPECT_EQ(added[1].Reporter, "Bridge");

  std::vector<std::string> exact, wildcard, otherProducers;
  manager->WithAdapters([&](const AdapterBook& adapters) {
    for (auto& p : *adapters.ProducersOf("scan.result")) exact.push_back(p->GetName());
    for (auto& p : adapters.WildcardProducers().at("scan.*")) wildcard.push_back(p->GetName());
  });
  manager->WithResources([&](const ResourceBook& resources) {
    otherProducers.push_back(std::to_string(resources.Find("other.key") != nullptr));
  });
  EXPECT_THAT(exact, ElementsAre("child"));
  EXPECT_THAT(wildcard, ElementsAre("child"));
  EXPECT_THAT(otherProducers, ElementsAre("0"));
}

TEST_F(LoopTest, FinishAdapterDoesNotWaitForAnAnswer) {
  // The loop never answers a finish notice; returning at all shows nobody waits for one.
  auto adapter = MakeAdapter({.name = "a", .status = "done"});
  manager->FinishAdapter(adapter);
  manager->FinishAdapter(nullptr);
  EXPECT_THAT(manager->Fields(), IsEmpty());
}

TEST_F(LoopTest, ReadyTextsAreRecordedUnchanged) {
  manager->LogInfo("100% done %s %d {}");
  manager->LogWarning("%v");
  manager->Error("{0}");
  manager->Errorf("failed: {}", "50% {}");
  auto logged = events(auditing::kEventMessage);
  ASSERT_EQ(logged.size(), 4u);
  EXPECT_EQ(logged[0].Message, "100% done %s %d {}");
  EXPECT_EQ(logged[0].Level, "INFO");
  EXPECT_EQ(logged[1].Message, "%v");
  EXPECT_EQ(logged[1].Level, "WARNING");
  EXPECT_EQ(logged[2].Message, "{0}");
  EXPECT_EQ(logged[2].Level, "ERROR");
  EXPECT_EQ(logged[3].Message, "failed: 50% {}");
  for (auto& e : logged) EXPECT_EQ(e.Reporter, "Bridge");
}

TEST_F(LoopTest, ModelConfigProcessingErrorCarriesThePlainStoreMessage) {
  common::Error store("the type 'complex' is not supported for resource namespace 'lint.x'",
                      common::ErrorKind::NotFound);
  common::Error err = ModelConfigProcessingError("lint", store);
  EXPECT_EQ(err.Text(),
            "processing of model configured with adapter lint failed with error: the type "
            "'complex' is not supported for resource namespace 'lint.x'");
  EXPECT_TRUE(err.Is(common::ErrorKind::ModelConfigProcessing));
  ASSERT_NE(err.Cause(), nullptr);
  EXPECT_EQ(err.Cause()->Kind(), common::ErrorKind::Plain);
  EXPECT_EQ(err.Cause()->Text(), store.Text());
}

TEST_F(LoopTest, AddAdapterRefusesDuplicateNamesAndBadModels) {
  auto first = MakeAdapter({.name = "lint"});
  auto again = MakeAdapter({.name = "lint"});
  auto otherCase = MakeAdapter({.name = "LINT"});
  auto result = manager->AddAdapter(first);
  EXPECT_TRUE(result.added);
  EXPECT_FALSE(result.error.has_value());
  result = manager->AddAdapter(again);
  EXPECT_FALSE(result.added);
  EXPECT_FALSE(result.error.has_value());
  EXPECT_TRUE(manager->AddAdapter(otherCase).added);  // letter case counts
  EXPECT_EQ(ManagerProbe::adapters(*manager).size(), 2u);

  common::SchemaMap bad;
  bad["lint.x"] = common::Schema{"", "complex", false};
  auto refused = manager->AddAdapter(MakeAdapter({.name = "bad", .model = bad}));
  EXPECT_FALSE(refused.added);
  ASSERT_TRUE(refused.error.has_value());
  EXPECT_TRUE(refused.error->Is(common::ErrorKind::ModelConfigProcessing));
  EXPECT_EQ(refused.error->Text(),
            "processing of model configured with adapter bad failed with error: the type "
            "'complex' is not supported for resource namespace 'lint.x'");
  EXPECT_EQ(ManagerProbe::adapters(*manager).size(), 2u);

  common::SchemaMap good;
  good["lint.findings"] = common::Schema{"Number of findings", "int", false};
  EXPECT_TRUE(manager->AddAdapter(MakeAdapter({.name = "good", .model = good})).added);
  auto type = manager->WithStore(
      [](const common::Storage& store) { return store.GetResourceType("lint.findings"); });
  ASSERT_TRUE(type.has_value());
  EXPECT_EQ(*type, "int");
}

TEST_F(LoopTest, AddAdapterOfDefaultTypeKeepsItAside) {
  auto result = manager->AddAdapter(MakeDefault("fallback", "bridge.break", common::Value(true)));
  EXPECT_TRUE(result.added);
  EXPECT_THAT(ManagerProbe::adapters(*manager), IsEmpty());
  EXPECT_THAT(ManagerProbe::defaultAdapterKeys(*manager), ElementsAre("bridge.break"));
  // One adapter per name, default adapters included: the same definition again is passed over,
  // another one under the name is refused.
  auto again = manager->AddAdapter(MakeDefault("fallback", "bridge.break", common::Value(true)));
  EXPECT_FALSE(again.added);
  EXPECT_TRUE(again.identical);
  auto other = manager->AddAdapter(MakeAdapter(
      {.name = "fallback", .produces = {"bridge.break"}, .stage = "test", .type = "default"}));
  EXPECT_FALSE(other.added);
  EXPECT_FALSE(other.identical);
  EXPECT_FALSE(manager->AddAdapter(MakeAdapter({.name = "fallback", .produces = {"x.y"}})).added);
}

TEST_F(LoopTest, ToFileWritesNullAdaptersWhenNoneAreRegistered) {
  auto dir = platform::MakeTempDir("manager-test");
  ASSERT_TRUE(dir.has_value());
  std::string path = dir->Path() + "/state.json";
  ASSERT_TRUE(manager->Set("x", "bridge.break", common::Value(true)));
  ASSERT_TRUE(manager->ToFile(path));
  auto written = platform::ReadFile(path);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(*written,
            "{\n  \"data\": {\n    \"bridge\": {\n      \"break\": true\n    }\n  },\n"
            "  \"adapters\": null\n}\n");

  ASSERT_TRUE(manager->RunAdapter(MakeAdapter({.name = "lint"}), nullptr));
  ASSERT_TRUE(manager->ToFile(path));
  written = platform::ReadFile(path);
  ASSERT_TRUE(written.has_value());
  EXPECT_NE(written->find("\"name\": \"lint\""), std::string::npos) << *written;
}

TEST_F(LoopTest, UpdateStoreMergesThroughTheSetter) {
  declare({{"project.name", "string"}, {"scan.tags", "[]string"}});
  ASSERT_TRUE(manager->Set("x", "project.name", text("kept")));
  common::Storage incoming;
  ASSERT_TRUE(incoming.Initialize(
      {{"project.name", {"", "string", false}}, {"scan.tags", {"", "[]string", false}}}));
  ASSERT_TRUE(incoming.Set("project.name", text("replaced")));
  ASSERT_TRUE(incoming.Set("scan.tags", common::Value(std::vector<std::string>{"a", "b"})));

  struct Forward : common::DataSetter {
    BridgeManager& m;
    explicit Forward(BridgeManager& manager) : m(manager) {}
    common::Status Append(std::string_view key, const common::Value& v) override {
      return m.Append("--state argument", key, v);
    }
    common::Status Set(std::string_view key, const common::Value& v) override {
      return m.Set("--state argument", key, v);
    }
  } setter(*manager);
  ASSERT_TRUE(manager->UpdateStore(incoming, setter));
  EXPECT_EQ(*manager->Get(nullptr, "project.name"), text("kept"));
  EXPECT_EQ(*manager->Get(nullptr, "scan.tags"), common::Value(std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(events(auditing::kEventAppend).size(), 2u);
}

// A merge through a setter that forwards to Set and Append, and the merge the manager serves
// in one request under the same reporter, make the same changes, events, answers and error.
class MergeFormTest : public ManagerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(MergeFormTest, SameChangesEventsAnswersAndError) {
  declare({{"project.name", "string"}, {"scan.count", "int"}, {"scan.tags", "[]string"}});
  ASSERT_TRUE(manager->Set("x", "project.name", text("kept")));
  common::Storage incoming;
  ASSERT_TRUE(incoming.Initialize({{"project.name", {"", "string", false}},
                                   {"scan.count", {"", "int", false}},
                                   {"scan.tags", {"", "[]string", false}},
                                   {"zz.unknown", {"", "string", false}}}));
  ASSERT_TRUE(incoming.Set("project.name", text("replaced")));
  ASSERT_TRUE(incoming.Set("scan.count", common::Value(int64_t{3})));
  ASSERT_TRUE(incoming.Set("scan.tags", common::Value(std::vector<std::string>{"a", "b"})));
  ASSERT_TRUE(incoming.Set("zz.unknown", text("dropped")));

  block();
  auto get = async([&] { return manager->Get(nullptr, "scan.count"); });
  ManagerProbe::awaitParked(*manager, "scan.count");
  const std::size_t before = recorder->History().size();

  struct Forward : common::DataSetter {
    BridgeManager& m;
    explicit Forward(BridgeManager& manager) : m(manager) {}
    common::Status Append(std::string_view key, const common::Value& v) override {
      return m.Append("--state argument", key, v);
    }
    common::Status Set(std::string_view key, const common::Value& v) override {
      return m.Set("--state argument", key, v);
    }
  } setter(*manager);
  const common::Status merged = GetParam() ? manager->UpdateStore(incoming, "--state argument")
                                           : manager->UpdateStore(incoming, setter);
  ASSERT_FALSE(merged.has_value());
  EXPECT_EQ(merged.error().Text(), "no resource named zz.unknown");
  EXPECT_EQ(*get.get(), common::Value(int64_t{3}));
  EXPECT_EQ(*manager->Get(nullptr, "project.name"), text("kept"));
  EXPECT_EQ(*manager->Get(nullptr, "scan.tags"), common::Value(std::vector<std::string>{"a", "b"}));

  std::vector<std::tuple<std::string, std::string, std::string>> seen;
  const auto history = recorder->History();
  for (std::size_t i = before; i < history.size(); ++i) {
    seen.emplace_back(history[i].EventType, history[i].Reporter, history[i].Message);
  }
  const std::string r = "--state argument";
  EXPECT_THAT(
      seen,
      ElementsAre(
          std::make_tuple("ResourceSet", r, "Provided value for resource 'scan.count'"),
          std::make_tuple("DebugResourceSet", r, "Provided value '3' for resource 'scan.count'"),
          std::make_tuple("Append", r, "Added entry to resource 'scan.tags'"),
          std::make_tuple("DebugResourceAppend", r, "Added entry 'a' to resource 'scan.tags'"),
          std::make_tuple("Append", r, "Added entry to resource 'scan.tags'"),
          std::make_tuple("DebugResourceAppend", r, "Added entry 'b' to resource 'scan.tags'")));
  unblock();
}

INSTANTIATE_TEST_SUITE_P(SetterOrReporter, MergeFormTest, ::testing::Bool());

TEST_F(LoopTest, ExtendStateReturnsTheStoreErrorUnchanged) {
  common::SchemaMap schema;
  schema["Bridge.Break"] = common::Schema{"", "bool", false};
  auto refused = manager->ExtendState(schema);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(),
            "the resource namespace 'Bridge.Break' is already being used internally, please use a "
            "different resource namespace");
}

TEST_F(LoopTest, WithStoreIsServedOnTheLoopBetweenWholeChanges) {
  std::thread::id loopThread;
  manager->WithAdapters([&](const AdapterBook&) { loopThread = std::this_thread::get_id(); });
  std::thread::id served;
  manager->WithStore([&](const common::Storage&) { served = std::this_thread::get_id(); });
  EXPECT_EQ(served, loopThread);
  EXPECT_NE(served, std::this_thread::get_id());

  // Reads while another thread sets the keys one after another: each read sees the sets done
  // so far, in their order, and nothing of a set that the loop has not finished.
  constexpr int kKeys = 200;
  auto key = [](int i) { return "count.k" + std::to_string(i); };
  std::vector<std::pair<std::string, std::string>> keys;
  for (int i = 0; i < kKeys; ++i) keys.emplace_back(key(i), "int");
  declare(keys);
  auto writer = async([&] {
    for (int i = 0; i < kKeys; ++i) {
      if (!manager->Set("writer", key(i), common::Value(int64_t{i}))) return false;
    }
    return true;
  });
  int seen = 0;
  while (seen < kKeys) {
    const int set = manager->WithStore([&](const common::Storage& store) {
      int prefix = 0;
      while (prefix < kKeys && store.Get(key(prefix)).has_value()) ++prefix;
      for (int i = prefix; i < kKeys; ++i) {
        if (store.Get(key(i)).has_value()) return -1;  // a later set before an earlier one
      }
      for (int i = 0; i < prefix; ++i) {
        if (*store.Get(key(i)) != common::Value(int64_t{i})) return -1;
      }
      return prefix;
    });
    ASSERT_GE(set, seen);
    seen = set;
  }
  EXPECT_TRUE(writer.get());
}

}  // namespace
}  // namespace resources
