#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "common/text.h"
#include "resources/test_support.h"
#include "wildcards/match.h"

namespace resources {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The deadlock check, driven through the run's side with plain calls.

class DeadlockTest : public PartsTest {};

struct StatusCase {
  std::string status;
  bool active;
};

class ActivityTest : public DeadlockTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(ActivityTest, OnlyQueuedRunningAndInitializingKeepGetsParked) {
  declare({{"scan.result", "string"}});
  auto other = MakeAdapter({.name = "other", .status = GetParam().status});
  ASSERT_TRUE(registerAdapter(other));
  auto get = this->get(nullptr, "scan.result");
  if (GetParam().active) {
    for (int i = 0; i < 5; ++i) check();  // each finish notice asks for a check
    EXPECT_EQ(parked("scan.result"), 1u);
    EXPECT_FALSE(answer(get).has_value());
    other->SetStatus("done");
    check();
  }
  auto got = answer(get);
  ASSERT_TRUE(got.has_value());
  ASSERT_TRUE(got->err.has_value());
  EXPECT_EQ(got->err->Kind(), common::ErrorKind::NotInitialized);
  EXPECT_EQ(got->err->Text(), "no value available for scan.result");
}

INSTANTIATE_TEST_SUITE_P(Statuses, ActivityTest,
                         ::testing::Values(StatusCase{"queued", true}, StatusCase{"running", true},
                                           StatusCase{"initializing", true},
                                           StatusCase{"waiting", false},
                                           StatusCase{"loaded", false}, StatusCase{"done", false},
                                           StatusCase{"failed", false},
                                           StatusCase{"skipped", false},
                                           StatusCase{"killed", false}),
                         [](const auto& info) { return info.param.status; });

TEST_F(DeadlockTest, KeyWithoutProducerIsReleasedWithNotInitializedUntilASetClearsIt) {
  declare({{"scan.result", "string"}});
  block();
  auto a = MakeAdapter({.name = "a", .consumes = {"scan.result"}, .status = "running"});
  auto get = this->get(a, "scan.result");
  EXPECT_EQ(parked("scan.result"), 1u);
  unblock();
  EXPECT_EQ(errorKind(get), common::ErrorKind::NotInitialized);
  EXPECT_EQ(a->GetStatus(), "running");

  // The released entry keeps its error: the next get is parked and answered by the next check.
  EXPECT_EQ(errorKind(this->get(nullptr, "scan.result")), common::ErrorKind::NotInitialized);
  ASSERT_TRUE(set("x", "scan.result", common::Value("found")));
  auto found = answer(this->get(nullptr, "scan.result"));
  ASSERT_TRUE(found && !found->err);
  EXPECT_EQ(found->val, common::Value("found"));
}

TEST_F(DeadlockTest, AppendBeforeReleaseLeavesTheErrorInPlace) {
  declare({{"scan.tags", "[]string"}});
  // Released once with the not-initialized error...
  EXPECT_EQ(errorKind(get(nullptr, "scan.tags")), common::ErrorKind::NotInitialized);
  // ...an append marks the key set but keeps the error, so gets are answered with it at once.
  ASSERT_TRUE(resources->Append("scan.tags", "x", common::Value("a")));
  EXPECT_EQ(errorKind(get(nullptr, "scan.tags")), common::ErrorKind::NotInitialized);
  ASSERT_TRUE(set("x", "scan.tags", common::Value(std::vector<std::string>{"b"})));
  auto got = answer(get(nullptr, "scan.tags"));
  ASSERT_TRUE(got && !got->err);
  EXPECT_EQ(got->val, common::Value(std::vector<std::string>{"b"}));
}

TEST_F(DeadlockTest, DefaultAdapterIsStartedAtOnceAndAnnouncedAndItsValueAnswersTheGet) {
  declare({{"scan.level", "int"}});
  auto fallback = MakeDefault("fallback", "scan.level", common::Value(7.0));
  ASSERT_TRUE(registerAdapter(fallback));
  block();  // an unrelated adapter that runs throughout
  auto listener = run->Listen();
  EXPECT_EQ(*listener->TryReceive().value, blocker);

  auto a = MakeAdapter({.name = "a", .consumes = {"scan.level"}, .status = "running"});
  auto get = this->get(a, "scan.level");
  // Nothing that is still to run produces the key: the default adapter does not wait for the
  // blocker to end.
  auto started = listener->TryReceive().value;
  ASSERT_TRUE(started.has_value());
  EXPECT_EQ(*started, fallback);
  EXPECT_EQ((*started)->GetStatus(), "queued");
  EXPECT_EQ(blocker->GetStatus(), "running");
  auto added = events(auditing::kEventNewAdapterAdded);
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(added[1].Reporter, "Bridge");
  EXPECT_EQ(added[1].Message, "New adapter loaded: fallback");
  EXPECT_THAT(adapters.Defaults(), IsEmpty());
  EXPECT_FALSE(answer(get).has_value());  // parked until the default adapter sets the key

  runLikeFramework(*started, [&] { ASSERT_TRUE(set("fallback", "scan.level", 7.0)); });
  auto got = answer(get);
  ASSERT_TRUE(got.has_value());
  ASSERT_FALSE(got->err.has_value()) << got->err->Text();
  EXPECT_EQ(got->val, common::Value(int64_t{7}));
  EXPECT_EQ(fallback->GetStatus(), "done");
  // Started once: no second run when the checks come back.
  unblock();
  check();
  EXPECT_THAT(run->TakeUnattended(), IsEmpty());
  EXPECT_EQ(listener->Size(), 0u);
  EXPECT_EQ(events(auditing::kEventAdapterStarted).size(), 0u);
  EXPECT_EQ(events(auditing::kEventNewAdapterAdded).size(), 2u);
}

struct ProducerCase {
  std::string label;
  std::vector<std::string> produces;  // of the other adapter; empty: there is none
  std::string status;
  bool startsAtOnce;
};

class DefaultAtOnceTest : public DeadlockTest,
                          public ::testing::WithParamInterface<ProducerCase> {};

// While an unrelated adapter runs, a parked key's default adapter starts at once unless an
// adapter still to run or running may produce the key through a pattern; a key with a direct
// producer is never served by its default adapter.
TEST_P(DefaultAtOnceTest, StartsUnlessSomethingStillToRunMayProduceTheKey) {
  const ProducerCase& c = GetParam();
  declare({{"scan.level", "int"}});
  ASSERT_TRUE(registerAdapter(MakeDefault("fallback", "scan.level", common::Value(1.0))));
  if (!c.produces.empty()) {
    ASSERT_TRUE(registerAdapter(
        MakeAdapter({.name = "other", .produces = c.produces, .status = c.status})));
  }
  block();
  // A listener takes a started default adapter, which so stays queued and leaves the get parked.
  auto listener = run->Listen();
  auto get = this->get(nullptr, "scan.level");
  EXPECT_EQ(parked("scan.level"), 1u);
  EXPECT_EQ(adapters.Defaults().empty(), c.startsAtOnce);
  EXPECT_EQ(blocker->GetStatus(), "running");
  // Let the get end whatever the case: a set answers it.
  ASSERT_TRUE(set("x", "scan.level", common::Value(int64_t{2})));
  auto got = answer(get);
  EXPECT_TRUE(got && !got->err);
}

INSTANTIATE_TEST_SUITE_P(
    Producers, DefaultAtOnceTest,
    ::testing::Values(ProducerCase{"none", {}, "", true},
                      ProducerCase{"patternRunning", {"scan.*"}, "running", false},
                      ProducerCase{"patternQueued", {"SCAN_*"}, "queued", false},
                      ProducerCase{"patternInitializing", {"*.level"}, "initializing", false},
                      ProducerCase{"patternWaiting", {"scan.*"}, "waiting", false},
                      ProducerCase{"patternDone", {"scan.*"}, "done", true},
                      ProducerCase{"patternFailed", {"scan.*"}, "failed", true},
                      ProducerCase{"patternKilled", {"scan.*"}, "killed", true},
                      ProducerCase{"patternNeverAnnounced", {"scan.*"}, "loaded", true},
                      ProducerCase{"otherPatternRunning", {"build.*"}, "running", true},
                      ProducerCase{"directRunning", {"scan.level"}, "running", false},
                      ProducerCase{"directDone", {"scan.level"}, "done", false}),
    [](const auto& info) { return info.param.label; });

TEST_F(DeadlockTest, DefaultAdapterStartsOnceTheLastPatternProducerEndsWithoutTheKey) {
  declare({{"scan.level", "int"}});
  auto fallback = MakeDefault("fallback", "scan.level", common::Value(4.0));
  ASSERT_TRUE(registerAdapter(fallback));
  auto scanner = MakeAdapter({.name = "scanner", .produces = {"scan.*"}, .status = "running"});
  ASSERT_TRUE(registerAdapter(scanner));
  block();
  auto get = this->get(nullptr, "scan.level");
  EXPECT_EQ(parked("scan.level"), 1u);
  EXPECT_EQ(adapters.Defaults().size(), 1u);
  EXPECT_TRUE(adapters.Defaults().contains("scan.level"));

  // The scanner's finish notice serves the key while the blocker still runs.
  scanner->SetStatus("done");
  check();
  EXPECT_THAT(adapters.Defaults(), IsEmpty());
  // No listener takes it, so it is handed back for the manager to run itself; its run sets
  // the key.
  EXPECT_THAT(run->TakeUnattended(), ElementsAre(fallback));
  ASSERT_TRUE(set("fallback", "scan.level", 4.0));
  auto got = answer(get);
  ASSERT_TRUE(got && !got->err);
  EXPECT_EQ(got->val, common::Value(int64_t{4}));
  EXPECT_EQ(blocker->GetStatus(), "running");
}

TEST_F(DeadlockTest, AdapterAnnouncedDuringTheRunHoldsTheDefaultAdapterBack) {
  declare({{"scan.level", "int"}});
  ASSERT_TRUE(registerAdapter(MakeDefault("fallback", "scan.level", common::Value(4.0))));
  auto parent = MakeAdapter({.name = "parent", .status = "running"});
  ASSERT_TRUE(registerAdapter(parent));
  auto listener = run->Listen();
  EXPECT_EQ(*listener->TryReceive().value, parent);
  auto child = MakeAdapter({.name = "child", .produces = {"scan.*"}});
  ASSERT_TRUE(registerAdapter(child, parent));
  EXPECT_EQ(*listener->TryReceive().value, child);  // handed over, not yet queued by its framework

  auto get = this->get(nullptr, "scan.level");
  EXPECT_EQ(parked("scan.level"), 1u);
  EXPECT_EQ(adapters.Defaults().size(), 1u);
  EXPECT_TRUE(adapters.Defaults().contains("scan.level"));
  ASSERT_TRUE(set("child", "scan.level", common::Value(int64_t{9})));
  auto got = answer(get);
  ASSERT_TRUE(got && !got->err);
  EXPECT_EQ(got->val, common::Value(int64_t{9}));
}

TEST_F(DeadlockTest, FinishedDirectProducerGetsAnsweredFromTheStore) {
  declare({{"scan.tags", "[]string"}, {"scan.result", "string"}});
  auto producer =
      MakeAdapter({.name = "p", .produces = {"scan.tags", "scan.result"}, .status = "done"});
  ASSERT_TRUE(registerAdapter(producer));
  block();
  auto tags = get(nullptr, "scan.tags");
  EXPECT_EQ(parked("scan.tags"), 1u);
  ASSERT_TRUE(resources->Append("scan.tags", "x", common::Value("a")));
  unblock();
  auto got = answer(tags);
  ASSERT_TRUE(got && !got->err);
  EXPECT_EQ(got->val, common::Value(std::vector<std::string>{"a"}));

  // Nothing set it: the store's own error.
  auto result = answer(get(nullptr, "scan.result"));
  ASSERT_TRUE(result && result->err);
  EXPECT_EQ(result->err->Text(), "no value available for scan.result");
}

TEST_F(DeadlockTest, KeyOfAWaitingProducerIsNotReleased) {
  declare({{"scan.result", "string"}, {"scan.input", "string"}});
  auto b = MakeAdapter(
      {.name = "b", .produces = {"scan.result"}, .consumes = {"scan.input"}, .status = "running"});
  ASSERT_TRUE(registerAdapter(b));
  block();
  auto a = get(nullptr, "scan.result");
  auto bGet = get(b, "scan.input");
  EXPECT_EQ(parked("scan.result"), 1u);
  EXPECT_EQ(parked("scan.input"), 1u);
  unblock();
  // The check skips scan.result (its producer waits) and releases scan.input.
  EXPECT_EQ(errorKind(bGet), common::ErrorKind::NotInitialized);
  EXPECT_EQ(parked("scan.result"), 1u);
  ASSERT_TRUE(set("b", "scan.result", common::Value("r")));
  auto got = answer(a);
  ASSERT_TRUE(got && !got->err);
  EXPECT_EQ(got->val, common::Value("r"));
}

TEST_F(DeadlockTest, WaitingWildcardProducerHoldsMatchingKeysOnly) {
  declare({{"scan.result", "string"}, {"build.id", "string"}});
  auto w = MakeAdapter({.name = "w", .produces = {"SCAN_*"}, .status = "waiting"});
  ASSERT_TRUE(registerAdapter(w));
  auto other = get(nullptr, "build.id");
  EXPECT_TRUE(answer(other)->err.has_value());  // no producer matches: released at once

  block();
  auto scan = get(nullptr, "scan.result");
  EXPECT_EQ(parked("scan.result"), 1u);
  unblock();
  for (int i = 0; i < 3; ++i) check();
  EXPECT_EQ(parked("scan.result"), 1u);

  // Once the wildcard producer is no longer waiting, the key is released with the
  // not-initialized error, since it has no direct producer.
  w->SetStatus("done");
  check();
  EXPECT_EQ(errorKind(scan), common::ErrorKind::NotInitialized);
}

TEST_F(DeadlockTest, EachCheckReleasesOneKey) {
  declare({{"scan.one", "string"}, {"scan.two", "string"}});
  block();
  auto one = get(nullptr, "scan.one");
  auto two = get(nullptr, "scan.two");
  EXPECT_EQ(parked("scan.one"), 1u);
  EXPECT_EQ(parked("scan.two"), 1u);
  unblock();
  EXPECT_EQ(resources->Waits().data.size(), 1u);
  check();
  EXPECT_EQ(resources->Waits().data.size(), 0u);
  EXPECT_TRUE(answer(one)->err.has_value());
  EXPECT_TRUE(answer(two)->err.has_value());
}

TEST_F(DeadlockTest, ParkedGetsOfOneKeyAreAnsweredTogether) {
  declare({{"scan.one", "string"}});
  block();
  std::vector<ReplyChan<GetResponse>> gets;
  for (int i = 0; i < 3; ++i) gets.push_back(get(nullptr, "scan.one"));
  EXPECT_EQ(parked("scan.one"), 3u);
  unblock();
  for (auto& get : gets) EXPECT_EQ(errorKind(get), common::ErrorKind::NotInitialized);
}

TEST_F(DeadlockTest, AnsweredAdapterIsRunningWhenItsAnswerIsMade) {
  // The answer marks the adapter running as it is made, before it leaves, so no later check
  // can take it for blocked while its thread has not yet come back from the get.
  declare({{"scan.result", "string"}});
  block();
  auto a = MakeAdapter({.name = "a", .consumes = {"scan.result"}, .status = "running"});
  auto get = this->get(a, "scan.result");
  EXPECT_EQ(a->GetStatus(), "waiting");
  ASSERT_TRUE(resources->Set("scan.result", "x", common::Value("r"), answers));
  ASSERT_EQ(answers.size(), 1u);  // made, not yet sent
  EXPECT_EQ(a->GetStatus(), "running");
  send();
  EXPECT_TRUE(answer(get).has_value());
}

TEST_F(DeadlockTest, AdapterAddedDuringTheRunCountsAsActiveUntilTheFrameworkTakesIt) {
  declare({{"scan.result", "string"}});
  auto parent = MakeAdapter({.name = "parent", .consumes = {"scan.result"}, .status = "running"});
  ASSERT_TRUE(registerAdapter(parent));
  auto listener = run->Listen();
  EXPECT_EQ(*listener->TryReceive().value, parent);

  auto child = MakeAdapter({.name = "child", .produces = {"scan.result"}});
  // Handed to the queue; the framework has not taken it yet.
  ASSERT_TRUE(registerAdapter(child, parent));
  auto get = this->get(parent, "scan.result");
  check();  // the parent's finish notice, while its get waits
  ASSERT_EQ(parked("scan.result"), 1u);

  auto taken = listener->TryReceive().value;
  ASSERT_TRUE(taken.has_value());
  ASSERT_EQ(*taken, child);
  (*taken)->SetStatus("queued");
  runLikeFramework(*taken, [&] { ASSERT_TRUE(set("child", "scan.result", "from child")); });
  auto got = answer(get);
  ASSERT_TRUE(got.has_value());
  ASSERT_FALSE(got->err.has_value()) << got->err->Text();
  EXPECT_EQ(got->val, common::Value("from child"));
}

TEST_F(DeadlockTest, DefaultAdapterStrandedInAQueueThatClosedIsHandedBackToRunUnattended) {
  declare({{"scan.level", "int"}});
  auto earlier = MakeAdapter({.name = "earlier", .status = "done"});
  ASSERT_TRUE(registerAdapter(earlier));
  auto listener = run->Listen();
  EXPECT_EQ(*listener->TryReceive().value, earlier);
  auto fallback = MakeDefault("fallback", "scan.level", common::Value(3.0));
  ASSERT_TRUE(registerAdapter(fallback));

  auto get = this->get(nullptr, "scan.level");
  // The check hands the default adapter to the open queue; its loop then ends without it.
  EXPECT_EQ(listener->Size(), 1u);
  EXPECT_THAT(run->TakeUnattended(), IsEmpty());
  listener->Close();
  check();
  EXPECT_THAT(run->TakeUnattended(), ElementsAre(fallback));

  // Its run sets the key, which answers the get.
  ASSERT_TRUE(set("fallback", "scan.level", 3.0));
  auto got = answer(get);
  ASSERT_TRUE(got.has_value());
  ASSERT_FALSE(got->err.has_value()) << got->err->Text();
  EXPECT_EQ(got->val, common::Value(int64_t{3}));
}

TEST_F(DeadlockTest, DefaultAdapterWithNoOpenListenerIsHandedBackToRunUnattended) {
  auto fallback = MakeDefault("no-break", "bridge.break", common::Value(true));
  ASSERT_TRUE(registerAdapter(fallback));
  auto closed = run->Listen();
  closed->Close();
  auto get = this->get(nullptr, "bridge.break");
  EXPECT_FALSE(answer(get).has_value());
  EXPECT_THAT(run->TakeUnattended(), ElementsAre(fallback));
  EXPECT_THAT(run->TakeUnattended(), IsEmpty());  // handed back once
  EXPECT_EQ(fallback->GetStatus(), "queued");
  EXPECT_EQ(closed->Size(), 0u);
}

// The loop itself: the answers a part makes leave with the status they set, and the manager
// runs a default adapter that no execution loop will take.

class LoopDeadlockTest : public ManagerTest {};

TEST_F(LoopDeadlockTest, AnsweredAdapterIsRunningBeforeItsThreadResumes) {
  // The loop marks the adapter running as it answers, so no later check can take it for
  // blocked while its thread has not yet come back from the get.
  declare({{"scan.result", "string"}});
  block();
  auto a = MakeAdapter({.name = "a", .consumes = {"scan.result"}, .status = "running"});
  auto get = async([&] { return manager->Get(a, "scan.result"); });
  ManagerProbe::awaitParked(*manager, "scan.result");
  EXPECT_EQ(a->GetStatus(), "waiting");
  ASSERT_TRUE(manager->Set("x", "scan.result", common::Value("r")));
  EXPECT_EQ(a->GetStatus(), "running");
  EXPECT_TRUE(get.get().has_value());
}

// A default adapter started when no execution loop will take it is run by the manager itself.

TEST_F(LoopDeadlockTest, DefaultAdapterWithoutAnyListenerRunsUnattended) {
  auto fallback = MakeDefault("no-break", "bridge.break", common::Value(true));
  ASSERT_TRUE(manager->RunAdapter(fallback, nullptr));
  auto answer = manager->Get(nullptr, "bridge.break");
  ASSERT_TRUE(answer.has_value()) << answer.error().Text();
  EXPECT_EQ(*answer, common::Value(true));

  auto started = events(auditing::kEventAdapterStarted);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].Reporter, "no-break");
  EXPECT_EQ(started[0].Message, "Starting Adapter");
  // The events of the run come before the value reaches the store.
  auto set = events(auditing::kEventResourceSet);
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0].Reporter, "no-break");
  EXPECT_THAT(ManagerProbe::adapters(*manager), ElementsAre(fallback));
}

TEST_F(LoopDeadlockTest, AnUnattendedDefaultAdapterGoesToTheRunnerTheManagerWasGiven) {
  // Kept where the loop can still reach it after the test: the manager outlives it.
  auto handed = std::make_shared<std::vector<std::string>>();
  auto made =
      BridgeManager::New({.tickInterval = tick,
                          .recorder = recorder,
                          .runUnattended = [handed](std::shared_ptr<BridgeManager> runner,
                                                    common::AdapterPtr adapter) {
                            handed->push_back(adapter->GetName());
                            // Called on the loop: the value comes from another thread, as from a
                            // run.
                            std::thread([runner] {
                              (void)runner->Set("runner", "bridge.break", common::Value(true));
                            }).detach();
                          }});
  ASSERT_TRUE(made.has_value()) << made.error().Text();
  manager = *made;
  ASSERT_TRUE(
      manager->RunAdapter(MakeDefault("no-break", "bridge.break", common::Value(false)), nullptr));
  auto answer = manager->Get(nullptr, "bridge.break");
  ASSERT_TRUE(answer.has_value()) << answer.error().Text();
  EXPECT_EQ(*answer, common::Value(true)) << "the runner's value, not the default adapter's";
  EXPECT_THAT(*handed, ElementsAre("no-break"));
  EXPECT_THAT(events(auditing::kEventAdapterStarted), IsEmpty()) << "nothing else ran it";
}

TEST_F(LoopDeadlockTest, DefaultAdapterAfterTheExecutionLoopClosedItsQueueRunsUnattended) {
  auto listener = manager->ListenForAdapters();
  listener->Close();
  auto fallback = MakeDefault("no-break", "bridge.break", common::Value(false));
  ASSERT_TRUE(manager->RunAdapter(fallback, nullptr));
  auto answer = manager->Get(nullptr, "bridge.break");
  ASSERT_TRUE(answer.has_value()) << answer.error().Text();
  EXPECT_EQ(*answer, common::Value(false));
  EXPECT_EQ(listener->Size(), 0u);
}

TEST_F(LoopDeadlockTest, FailingUnattendedDefaultAdapterStillLetsTheGetEnd) {
  declare({{"scan.level", "int"}});
  auto fallback = MakeAdapter(
      {.name = "broken", .produces = {"scan.level"}, .type = "default", .execute = [](State&) {
         return common::Fail("boom");
       }});
  ASSERT_TRUE(manager->RunAdapter(fallback, nullptr));
  auto answer = manager->Get(nullptr, "scan.level");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().Kind(), common::ErrorKind::NotInitialized);
  EXPECT_EQ(fallback->GetStatus(), "failed");
  EXPECT_THAT(messages(auditing::kEventAdapterFailed), ElementsAre("Adapter failed: boom"));
  EXPECT_EQ(events(auditing::kEventAdapterFailed)[0].Reporter, "broken");
}

TEST_F(LoopDeadlockTest, UnattendedDefaultAdapterThatBreaksItsInputsEndsKilledAndFailed) {
  declare({{"scan.level", "int"}, {"project.name", "string"}});
  auto fallback = MakeAdapter({.name = "greedy",
                               .produces = {"scan.level"},
                               .type = "default",
                               .execute = [](State& state) -> common::Status {
                                 (void)state.Get("project.name");  // not consumed
                                 return state.Set("scan.level", common::Value(int64_t{1}));
                               }});
  ASSERT_TRUE(manager->RunAdapter(fallback, nullptr));
  auto answer = manager->Get(nullptr, "scan.level");
  ASSERT_TRUE(answer.has_value());  // its own set still counts
  while (events(auditing::kEventAdapterFailed).empty()) std::this_thread::yield();
  EXPECT_THAT(messages(auditing::kEventAdapterFailed),
              ElementsAre("Adapter failed: Adapter killed by Bridge Manager"));
  EXPECT_EQ(fallback->GetStatus(), "failed");
}

class TickTest : public ManagerTest {
 protected:
  TickTest() { tick = std::chrono::milliseconds(5); }
};

TEST_F(TickTest, TickReleasesAGetWhenNoNoticeComes) {
  declare({{"scan.result", "string"}});
  block();
  auto get = async([&] { return manager->Get(nullptr, "scan.result"); });
  ManagerProbe::awaitParked(*manager, "scan.result");
  blocker->SetStatus("done");  // no finish notice: only a tick can ask for the check
  EXPECT_EQ(get.get().error().Kind(), common::ErrorKind::NotInitialized);
}

// The cycle check, driven through the run's and the adapters' sides with plain calls.

class CycleTest : public PartsTest {};

TEST_F(CycleTest, CycleThroughAnEarlierAdapterFailsThatAdapter) {
  auto y = MakeAdapter({.name = "Y", .produces = {"m.key"}, .consumes = {"k.key"}});
  auto x = MakeAdapter({.name = "X", .produces = {"k.key"}, .consumes = {"m.key"}});
  ASSERT_TRUE(registerAdapter(y));
  auto listener = run->Listen();
  EXPECT_EQ(*listener->TryReceive().value, y);
  auto result = registerAdapter(x);
  EXPECT_EQ(*listener->TryReceive().value, x);  // announced although it closes a cycle
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().Text(), "Found adapter dependency cycle: X already in [X Y]");
  EXPECT_EQ(y->GetStatus(), "failed");
  EXPECT_EQ(x->GetStatus(), "loaded");
  EXPECT_EQ(adapters.Registered().size(), 2u);
  ASSERT_EQ(adapters.RefusedCycles().size(), 1u);
  EXPECT_EQ(adapters.RefusedCycles()[0].adapter, "Y");
  EXPECT_EQ(adapters.RefusedCycles()[0].key, "m.key");
  // A failed adapter is not queued by a later enable request.
  EXPECT_TRUE(run->Enable({"build"}));
  EXPECT_EQ(y->GetStatus(), "failed");
}

TEST_F(CycleTest, SelfConsumptionAndWildcards) {
  auto self = MakeAdapter({.name = "self", .produces = {"Scan.Result"}, .consumes = {"scan.*"}});
  auto result = registerAdapter(self);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().Text(), "Found adapter dependency cycle: self already in [self]");
  EXPECT_EQ(self->GetStatus(), "failed");

  auto add = run->Add(MakeAdapter({.name = "again", .produces = {"a.b"}, .consumes = {"A.B"}}));
  EXPECT_TRUE(add.added);
  ASSERT_TRUE(add.error.has_value());
  EXPECT_EQ(add.error->Text(), "Found adapter dependency cycle: again already in [again]");
}

TEST_F(CycleTest, EmptyListsNeverFail) {
  EXPECT_TRUE(registerAdapter(
      MakeAdapter({.name = "consumer", .produces = {"m.key"}, .consumes = {"k.key"}})));
  EXPECT_TRUE(registerAdapter(MakeAdapter({.name = "source", .produces = {"k.key"}})));
  EXPECT_TRUE(registerAdapter(MakeAdapter({.name = "sink", .consumes = {"m.key"}})));
  EXPECT_TRUE(registerAdapter(MakeAdapter({.name = "none"})));
}

// The cycle check walks the dependency graph without following every path; on random graphs,
// with cycles and names that differ only in letter case, it must find exactly what the plain
// walk finds. A name that is taken exactly is refused before any walk.
struct PlainAdapter {
  std::string name;
  std::vector<std::string> produces, consumes;
  bool failed = false;
};

std::optional<std::string> plainWalk(std::vector<PlainAdapter>& all, size_t index,
                                     std::vector<std::string> chain) {
  PlainAdapter& a = all[index];
  if (a.produces.empty() || a.consumes.empty()) return std::nullopt;
  chain.push_back(a.name);
  std::vector<size_t> dependents;
  for (size_t other = 0; other < all.size(); ++other) {
    for (const auto& entry : a.produces) {
      if (!wildcards::MatchesPatternInList(all[other].consumes, entry)) continue;
      if (wildcards::ContainsInStringSlice(chain, all[other].name)) {
        a.failed = true;
        std::string text = "[";
        for (size_t i = 0; i < chain.size(); ++i) text += (i ? " " : "") + chain[i];
        return "Found adapter dependency cycle: " + all[other].name + " already in " + text + "]";
      }
      dependents.push_back(other);
      break;
    }
  }
  for (size_t d : dependents) {
    if (auto found = plainWalk(all, d, chain)) return found;
  }
  return std::nullopt;
}

TEST(CycleSearchTest, MatchesThePlainWalkOnRandomGraphs) {
  std::mt19937 rng(12345);
  const std::vector<std::string> keys = {"a.x", "a.y", "b.x", "b.y", "a.*", "*.x", "A.X"};
  const std::vector<std::string> names = {"n0", "n1", "n2", "N1", "n4", "n5", "n0"};
  for (int graph = 0; graph < 300; ++graph) {
    AdapterBook book;
    std::vector<PlainAdapter> plain;
    std::vector<common::AdapterPtr> real;
    int count = 2 + static_cast<int>(rng() % 6);
    for (int i = 0; i < count; ++i) {
      PlainAdapter p;
      p.name = names[rng() % names.size()];
      for (int k = rng() % 3; k > 0; --k) p.produces.push_back(keys[rng() % keys.size()]);
      for (int k = rng() % 3; k > 0; --k) p.consumes.push_back(keys[rng() % keys.size()]);
      auto made = MakeAdapter({.name = p.name, .produces = p.produces, .consumes = p.consumes});
      if (std::any_of(plain.begin(), plain.end(),
                      [&](const auto& q) { return q.name == p.name; })) {
        auto refused = book.NameTaken(made);
        ASSERT_TRUE(refused.has_value()) << "graph " << graph << " step " << i;
        ASSERT_FALSE(refused->added);
        ASSERT_FALSE(refused->error.has_value());
        continue;
      }
      plain.push_back(p);
      real.push_back(made);
      ASSERT_FALSE(book.NameTaken(made).has_value());
      book.TakeName(made);
      book.Add(made);
      auto expected = plainWalk(plain, plain.size() - 1, {});
      auto got = book.CheckForCycles(made, {});
      ASSERT_EQ(got.has_value(), !expected.has_value()) << "graph " << graph << " step " << i;
      if (expected) {
        ASSERT_EQ(got.error().Text(), *expected);
      }
      for (size_t j = 0; j < plain.size(); ++j) {
        ASSERT_EQ(real[j]->GetStatus() == "failed", plain[j].failed)
            << "graph " << graph << " step " << i << " adapter " << j;
      }
    }
  }
}

TEST_F(CycleTest, DeepAcyclicGraphIsCheckedQuickly) {
  // Every adapter consumes what each of the four before it produces: walked path by path that
  // is far more than astronomically many paths; the check must still end.
  const int n = 200;
  for (int i = n - 1; i >= 0; --i) {
    std::vector<std::string> consumes;
    for (int j = std::max(0, i - 4); j < i; ++j) consumes.push_back("k.n" + std::to_string(j));
    auto adapter = MakeAdapter({.name = "a" + std::to_string(i),
                                .produces = {"k.n" + std::to_string(i)},
                                .consumes = consumes});
    ASSERT_TRUE(registerAdapter(adapter)) << i;
  }
  // Closing the circle at the far end is found along the first path walked, which takes the
  // earliest registered dependent first.
  auto closing = registerAdapter(
      MakeAdapter({.name = "closing", .produces = {"k.n0"}, .consumes = {"k.n199"}}));
  ASSERT_FALSE(closing.has_value());
  std::string chain = "[closing";
  for (int i = 4; i < n; i += 4) chain += " a" + std::to_string(i);
  EXPECT_EQ(closing.error().Text(),
            "Found adapter dependency cycle: closing already in " + chain + " a199]");
  for (auto& adapter : adapters.Registered()) {
    EXPECT_EQ(adapter->GetStatus(), adapter->GetName() == "a199" ? "failed" : "loaded");
  }
}

}  // namespace
}  // namespace resources
