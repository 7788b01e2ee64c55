#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "common/text.h"
#include "common/utils/helpers.h"
#include "resources/test_support.h"

namespace resources {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class DeadlockTest : public ManagerTest {
 protected:
  /// Runs `adapter` the way the execution framework does, on this thread.
  void runLikeFramework(const common::AdapterPtr& adapter) {
    manager->NewAdapterProxy(adapter, KillChannel::Make(1));
    auto state = NewAdapterState(manager, adapter);
    adapter->SetStatus("running");
    auto result = adapter->Execute(*state);
    adapter->SetStatus(result ? "done" : "failed");
    manager->FinishAdapter(adapter);
  }
};

struct StatusCase {
  std::string status;
  bool active;
};

class ActivityTest : public DeadlockTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(ActivityTest, OnlyQueuedRunningAndInitializingKeepGetsParked) {
  declare({{"scan.result", "string"}});
  auto other = MakeAdapter({.name = "other", .status = GetParam().status});
  ASSERT_TRUE(manager->RunAdapter(other, nullptr));
  auto get = async([&] { return manager->Get(nullptr, "scan.result"); });
  if (GetParam().active) {
    managerTestPeer::awaitParked(*manager, "scan.result");
    for (int i = 0; i < 5; ++i) manager->FinishAdapter(other);  // each asks for a check
    EXPECT_EQ(managerTestPeer::parked(*manager, "scan.result"), 1u);
    other->SetStatus("done");
    manager->FinishAdapter(other);
  }
  auto answer = get.get();
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().Kind(), common::ErrorKind::NotInitialized);
  EXPECT_EQ(answer.error().Text(), "no value available for scan.result");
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
  auto get = async([&] { return manager->Get(a, "scan.result"); });
  managerTestPeer::awaitParked(*manager, "scan.result");
  unblock();
  auto answer = get.get();
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().Kind(), common::ErrorKind::NotInitialized);
  EXPECT_EQ(a->GetStatus(), "running");

  // The released entry keeps its error: the next get is parked and answered by the next check.
  EXPECT_EQ(manager->Get(nullptr, "scan.result").error().Kind(), common::ErrorKind::NotInitialized);
  ASSERT_TRUE(manager->Set("x", "scan.result", common::Value("found")));
  EXPECT_EQ(*manager->Get(nullptr, "scan.result"), common::Value("found"));
}

TEST_F(DeadlockTest, AppendBeforeReleaseLeavesTheErrorInPlace) {
  declare({{"scan.tags", "[]string"}});
  // Released once with the not-initialized error...
  EXPECT_FALSE(manager->Get(nullptr, "scan.tags").has_value());
  // ...an append marks the key set but keeps the error, so gets are answered with it at once.
  ASSERT_TRUE(manager->Append("x", "scan.tags", common::Value("a")));
  auto answer = manager->Get(nullptr, "scan.tags");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().Kind(), common::ErrorKind::NotInitialized);
  ASSERT_TRUE(manager->Set("x", "scan.tags", common::Value(std::vector<std::string>{"b"})));
  EXPECT_EQ(*manager->Get(nullptr, "scan.tags"), common::Value(std::vector<std::string>{"b"}));
}

TEST_F(DeadlockTest, DefaultAdapterIsStartedAtOnceAndAnnouncedAndItsValueAnswersTheGet) {
  declare({{"scan.level", "int"}});
  auto fallback = MakeDefault("fallback", "scan.level", common::Value(7.0));
  ASSERT_TRUE(manager->RunAdapter(fallback, nullptr));
  block();  // an unrelated adapter that runs throughout
  auto listener = manager->ListenForAdapters();
  EXPECT_EQ(*listener->Receive(), blocker);

  auto a = MakeAdapter({.name = "a", .consumes = {"scan.level"}, .status = "running"});
  auto get = async([&] { return manager->Get(a, "scan.level"); });
  // Nothing that is still to run produces the key: the default adapter does not wait for the
  // blocker to end.
  auto started = *listener->Receive();
  EXPECT_EQ(started, fallback);
  EXPECT_EQ(started->GetStatus(), "queued");
  EXPECT_EQ(blocker->GetStatus(), "running");
  manager->Fields();  // the loop has finished the check that announced it
  auto added = events(auditing::kEventNewAdapterAdded);
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(added[1].Reporter, "Bridge");
  EXPECT_EQ(added[1].Message, "New adapter loaded: fallback");
  EXPECT_THAT(managerTestPeer::defaultAdapterKeys(*manager), IsEmpty());

  runLikeFramework(started);
  auto answer = get.get();
  ASSERT_TRUE(answer.has_value()) << answer.error().Text();
  EXPECT_EQ(*answer, common::Value(int64_t{7}));
  EXPECT_EQ(fallback->GetStatus(), "done");
  // Started once: no second run when the checks come back.
  unblock();
  manager->FinishAdapter(fallback);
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
  ASSERT_TRUE(
      manager->RunAdapter(MakeDefault("fallback", "scan.level", common::Value(1.0)), nullptr));
  if (!c.produces.empty()) {
    ASSERT_TRUE(manager->RunAdapter(
        MakeAdapter({.name = "other", .produces = c.produces, .status = c.status}), nullptr));
  }
  block();
  // A listener takes a started default adapter, which so stays queued and leaves the get parked.
  auto listener = manager->ListenForAdapters();
  auto get = async([&] { return manager->Get(nullptr, "scan.level"); });
  managerTestPeer::awaitParked(*manager, "scan.level");
  EXPECT_EQ(managerTestPeer::defaultAdapterKeys(*manager).empty(), c.startsAtOnce);
  EXPECT_EQ(blocker->GetStatus(), "running");
  // Let the get end whatever the case: a set answers it.
  ASSERT_TRUE(manager->Set("x", "scan.level", common::Value(int64_t{2})));
  EXPECT_TRUE(get.get().has_value());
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
  ASSERT_TRUE(manager->RunAdapter(fallback, nullptr));
  auto scanner = MakeAdapter({.name = "scanner", .produces = {"scan.*"}, .status = "running"});
  ASSERT_TRUE(manager->RunAdapter(scanner, nullptr));
  block();
  auto get = async([&] { return manager->Get(nullptr, "scan.level"); });
  managerTestPeer::awaitParked(*manager, "scan.level");
  EXPECT_THAT(managerTestPeer::defaultAdapterKeys(*manager), ElementsAre("scan.level"));

  // The scanner's finish notice serves the key while the blocker still runs.
  scanner->SetStatus("done");
  manager->FinishAdapter(scanner);
  EXPECT_THAT(managerTestPeer::defaultAdapterKeys(*manager), IsEmpty());
  // No listener takes it, so the manager runs it itself.
  EXPECT_EQ(*get.get(), common::Value(int64_t{4}));
  EXPECT_EQ(blocker->GetStatus(), "running");
}

TEST_F(DeadlockTest, AdapterAnnouncedDuringTheRunHoldsTheDefaultAdapterBack) {
  declare({{"scan.level", "int"}});
  ASSERT_TRUE(
      manager->RunAdapter(MakeDefault("fallback", "scan.level", common::Value(4.0)), nullptr));
  auto parent = MakeAdapter({.name = "parent", .status = "running"});
  ASSERT_TRUE(manager->RunAdapter(parent, nullptr));
  auto listener = manager->ListenForAdapters();
  EXPECT_EQ(*listener->Receive(), parent);
  auto child = MakeAdapter({.name = "child", .produces = {"scan.*"}});
  ASSERT_TRUE(NewAdapterState(manager, parent)->Run(child));
  EXPECT_EQ(*listener->Receive(), child);  // handed over, not yet queued by its framework

  auto get = async([&] { return manager->Get(nullptr, "scan.level"); });
  managerTestPeer::awaitParked(*manager, "scan.level");
  EXPECT_THAT(managerTestPeer::defaultAdapterKeys(*manager), ElementsAre("scan.level"));
  ASSERT_TRUE(manager->Set("child", "scan.level", common::Value(int64_t{9})));
  EXPECT_EQ(*get.get(), common::Value(int64_t{9}));
}

TEST_F(DeadlockTest, FinishedDirectProducerGetsAnsweredFromTheStore) {
  declare({{"scan.tags", "[]string"}, {"scan.result", "string"}});
  auto producer =
      MakeAdapter({.name = "p", .produces = {"scan.tags", "scan.result"}, .status = "done"});
  ASSERT_TRUE(manager->RunAdapter(producer, nullptr));
  block();
  auto tags = async([&] { return manager->Get(nullptr, "scan.tags"); });
  managerTestPeer::awaitParked(*manager, "scan.tags");
  ASSERT_TRUE(manager->Append("x", "scan.tags", common::Value("a")));
  unblock();
  EXPECT_EQ(*tags.get(), common::Value(std::vector<std::string>{"a"}));

  // Nothing set it: the store's own error.
  auto result = manager->Get(nullptr, "scan.result");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().Text(), "no value available for scan.result");
}

TEST_F(DeadlockTest, KeyOfAWaitingProducerIsNotReleased) {
  declare({{"scan.result", "string"}, {"scan.input", "string"}});
  auto b = MakeAdapter(
      {.name = "b", .produces = {"scan.result"}, .consumes = {"scan.input"}, .status = "running"});
  ASSERT_TRUE(manager->RunAdapter(b, nullptr));
  block();
  auto a = async([&] { return manager->Get(nullptr, "scan.result"); });
  managerTestPeer::awaitParked(*manager, "scan.result");
  auto bGet = async([&] { return manager->Get(b, "scan.input"); });
  managerTestPeer::awaitParked(*manager, "scan.input");
  unblock();
  // The check skips scan.result (its producer waits) and releases scan.input.
  EXPECT_EQ(bGet.get().error().Kind(), common::ErrorKind::NotInitialized);
  EXPECT_EQ(managerTestPeer::parked(*manager, "scan.result"), 1u);
  ASSERT_TRUE(manager->Set("b", "scan.result", common::Value("r")));
  EXPECT_EQ(*a.get(), common::Value("r"));
}

TEST_F(DeadlockTest, WaitingWildcardProducerHoldsMatchingKeysOnly) {
  declare({{"scan.result", "string"}, {"build.id", "string"}});
  auto w = MakeAdapter({.name = "w", .produces = {"SCAN_*"}, .status = "waiting"});
  ASSERT_TRUE(manager->RunAdapter(w, nullptr));
  auto other = async([&] { return manager->Get(nullptr, "build.id"); });
  EXPECT_FALSE(other.get().has_value());  // no producer matches: released at once

  block();
  auto scan = async([&] { return manager->Get(nullptr, "scan.result"); });
  managerTestPeer::awaitParked(*manager, "scan.result");
  unblock();
  for (int i = 0; i < 3; ++i) manager->FinishAdapter(blocker);
  EXPECT_EQ(managerTestPeer::parked(*manager, "scan.result"), 1u);

  // Once the wildcard producer is no longer waiting, the key is released with the
  // not-initialized error, since it has no direct producer.
  w->SetStatus("done");
  manager->FinishAdapter(w);
  auto answer = scan.get();
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().Kind(), common::ErrorKind::NotInitialized);
}

TEST_F(DeadlockTest, EachCheckReleasesOneKey) {
  declare({{"scan.one", "string"}, {"scan.two", "string"}});
  block();
  auto one = async([&] { return manager->Get(nullptr, "scan.one"); });
  auto two = async([&] { return manager->Get(nullptr, "scan.two"); });
  managerTestPeer::awaitParked(*manager, "scan.one");
  managerTestPeer::awaitParked(*manager, "scan.two");
  unblock();
  EXPECT_EQ(managerTestPeer::parkedKeys(*manager), 1u);
  manager->FinishAdapter(blocker);
  EXPECT_EQ(managerTestPeer::parkedKeys(*manager), 0u);
  EXPECT_FALSE(one.get().has_value());
  EXPECT_FALSE(two.get().has_value());
}

TEST_F(DeadlockTest, ParkedGetsOfOneKeyAreAnsweredTogether) {
  declare({{"scan.one", "string"}});
  block();
  std::vector<std::future<common::Result<common::Value>>> gets;
  for (int i = 0; i < 3; ++i) {
    gets.push_back(async([&] { return manager->Get(nullptr, "scan.one"); }));
  }
  managerTestPeer::awaitParked(*manager, "scan.one", 3);
  unblock();
  for (auto& get : gets) EXPECT_EQ(get.get().error().Kind(), common::ErrorKind::NotInitialized);
}

TEST_F(DeadlockTest, AnsweredAdapterIsRunningBeforeItsThreadResumes) {
  // The loop marks the adapter running as it answers, so no later check can take it for
  // blocked while its thread has not yet come back from the get.
  declare({{"scan.result", "string"}});
  block();
  auto a = MakeAdapter({.name = "a", .consumes = {"scan.result"}, .status = "running"});
  auto get = async([&] { return manager->Get(a, "scan.result"); });
  managerTestPeer::awaitParked(*manager, "scan.result");
  EXPECT_EQ(a->GetStatus(), "waiting");
  ASSERT_TRUE(manager->Set("x", "scan.result", common::Value("r")));
  EXPECT_EQ(a->GetStatus(), "running");
  EXPECT_TRUE(get.get().has_value());
}

TEST_F(DeadlockTest, AdapterAddedDuringTheRunCountsAsActiveUntilTheFrameworkTakesIt) {
  declare({{"scan.result", "string"}});
  auto parent = MakeAdapter({.name = "parent", .consumes = {"scan.result"}, .status = "running"});
  ASSERT_TRUE(manager->RunAdapter(parent, nullptr));
  auto listener = manager->ListenForAdapters();
  EXPECT_EQ(*listener->Receive(), parent);

  auto child =
      MakeAdapter({.name = "child", .produces = {"scan.result"}, .execute = [](State& state) {
                     return state.Set("scan.result", common::Value("from child"));
                   }});
  auto state = NewAdapterState(manager, parent);
  ASSERT_TRUE(state->Run(child));  // handed to the queue; the framework has not taken it yet
  auto get = async([&] { return state->Get("scan.result"); });
  while (managerTestPeer::parked(*manager, "scan.result") == 0 &&
         get.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    std::this_thread::yield();
  }
  manager->FinishAdapter(parent);
  ASSERT_EQ(managerTestPeer::parked(*manager, "scan.result"), 1u);

  auto taken = *listener->Receive();
  ASSERT_EQ(taken, child);
  taken->SetStatus("queued");
  runLikeFramework(taken);
  auto answer = get.get();
  ASSERT_TRUE(answer.has_value()) << answer.error().Text();
  EXPECT_EQ(*answer, common::Value("from child"));
}

// A default adapter started when no execution loop will take it is run by the manager itself.

TEST_F(DeadlockTest, DefaultAdapterWithoutAnyListenerRunsUnattended) {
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
  EXPECT_THAT(managerTestPeer::adapters(*manager), ElementsAre(fallback));
}

TEST_F(DeadlockTest, DefaultAdapterAfterTheExecutionLoopClosedItsQueueRunsUnattended) {
  auto listener = manager->ListenForAdapters();
  listener->Close();
  auto fallback = MakeDefault("no-break", "bridge.break", common::Value(false));
  ASSERT_TRUE(manager->RunAdapter(fallback, nullptr));
  auto answer = manager->Get(nullptr, "bridge.break");
  ASSERT_TRUE(answer.has_value()) << answer.error().Text();
  EXPECT_EQ(*answer, common::Value(false));
  EXPECT_EQ(listener->Size(), 0u);
}

TEST_F(DeadlockTest, DefaultAdapterStrandedInAQueueThatClosedIsRunUnattended) {
  declare({{"scan.level", "int"}});
  auto earlier = MakeAdapter({.name = "earlier", .status = "done"});
  ASSERT_TRUE(manager->RunAdapter(earlier, nullptr));
  auto listener = manager->ListenForAdapters();  // room for one
  EXPECT_EQ(*listener->Receive(), earlier);
  auto fallback = MakeDefault("fallback", "scan.level", common::Value(3.0));
  ASSERT_TRUE(manager->RunAdapter(fallback, nullptr));

  auto get = async([&] { return manager->Get(nullptr, "scan.level"); });
  // The check hands the default adapter to the open queue; its loop then ends without it.
  while (listener->Size() == 0) std::this_thread::yield();
  listener->Close();
  manager->FinishAdapter(earlier);

  auto answer = get.get();
  ASSERT_TRUE(answer.has_value()) << answer.error().Text();
  EXPECT_EQ(*answer, common::Value(int64_t{3}));
}

TEST_F(DeadlockTest, FailingUnattendedDefaultAdapterStillLetsTheGetEnd) {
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

TEST_F(DeadlockTest, UnattendedDefaultAdapterThatBreaksItsInputsEndsKilledAndFailed) {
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

class TickTest : public DeadlockTest {
 protected:
  TickTest() { tick = std::chrono::milliseconds(5); }
};

TEST_F(TickTest, TickReleasesAGetWhenNoNoticeComes) {
  declare({{"scan.result", "string"}});
  block();
  auto get = async([&] { return manager->Get(nullptr, "scan.result"); });
  managerTestPeer::awaitParked(*manager, "scan.result");
  blocker->SetStatus("done");  // no finish notice: only a tick can ask for the check
  EXPECT_EQ(get.get().error().Kind(), common::ErrorKind::NotInitialized);
}

// The cycle check.

class CycleTest : public ManagerTest {};

TEST_F(CycleTest, CycleThroughAnEarlierAdapterFailsThatAdapter) {
  auto y = MakeAdapter({.name = "Y", .produces = {"m.key"}, .consumes = {"k.key"}});
  auto x = MakeAdapter({.name = "X", .produces = {"k.key"}, .consumes = {"m.key"}});
  ASSERT_TRUE(manager->RunAdapter(y, nullptr));
  auto listener = manager->ListenForAdapters();
  EXPECT_EQ(*listener->Receive(), y);
  auto registered = async([&] { return manager->RunAdapter(x, nullptr); });
  EXPECT_EQ(*listener->Receive(), x);  // announced although it closes a cycle
  auto result = registered.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().Text(), "Found adapter dependency cycle: X already in [X Y]");
  EXPECT_EQ(y->GetStatus(), "failed");
  EXPECT_EQ(x->GetStatus(), "loaded");
  EXPECT_EQ(managerTestPeer::adapters(*manager).size(), 2u);
  // A failed adapter is not queued by a later enable request.
  EXPECT_TRUE(manager->EnableAdaptersForStages({"build"}));
  EXPECT_EQ(y->GetStatus(), "failed");
}

TEST_F(CycleTest, SelfConsumptionAndWildcards) {
  auto self = MakeAdapter({.name = "self", .produces = {"Scan.Result"}, .consumes = {"scan.*"}});
  auto result = manager->RunAdapter(self, nullptr);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().Text(), "Found adapter dependency cycle: self already in [self]");
  EXPECT_EQ(self->GetStatus(), "failed");

  auto add =
      manager->AddAdapter(MakeAdapter({.name = "again", .produces = {"a.b"}, .consumes = {"A.B"}}));
  EXPECT_TRUE(add.added);
  ASSERT_TRUE(add.error.has_value());
  EXPECT_EQ(add.error->Text(), "Found adapter dependency cycle: again already in [again]");
}

TEST_F(CycleTest, EmptyListsNeverFail) {
  EXPECT_TRUE(manager->RunAdapter(
      MakeAdapter({.name = "consumer", .produces = {"m.key"}, .consumes = {"k.key"}}), nullptr));
  EXPECT_TRUE(manager->RunAdapter(MakeAdapter({.name = "source", .produces = {"k.key"}}), nullptr));
  EXPECT_TRUE(manager->RunAdapter(MakeAdapter({.name = "sink", .consumes = {"m.key"}}), nullptr));
  EXPECT_TRUE(manager->RunAdapter(MakeAdapter({.name = "none"}), nullptr));
}

// The cycle check walks the dependency graph without following every path; on random graphs,
// with cycles and names that differ only in letter case, it must find exactly what the plain
// walk finds. A name that is taken exactly is refused before any walk.
struct plainAdapter {
  std::string name;
  std::vector<std::string> produces, consumes;
  bool failed = false;
};

std::optional<std::string> plainWalk(std::vector<plainAdapter>& all, size_t index,
                                     std::vector<std::string> chain) {
  plainAdapter& a = all[index];
  if (a.produces.empty() || a.consumes.empty()) return std::nullopt;
  chain.push_back(a.name);
  std::vector<size_t> dependents;
  for (size_t other = 0; other < all.size(); ++other) {
    for (const auto& entry : a.produces) {
      if (!utils::MatchesPatternInList(all[other].consumes, entry)) continue;
      if (utils::ContainsInStringSlice(chain, all[other].name)) {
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

TEST_F(CycleTest, MatchesThePlainWalkOnRandomGraphs) {
  std::mt19937 rng(12345);
  const std::vector<std::string> keys = {"a.x", "a.y", "b.x", "b.y", "a.*", "*.x", "A.X"};
  const std::vector<std::string> names = {"n0", "n1", "n2", "N1", "n4", "n5", "n0"};
  for (int graph = 0; graph < 300; ++graph) {
    auto made = BridgeManager::New({.tickInterval = tick, .recorder = recorder});
    ASSERT_TRUE(made.has_value());
    auto m = *made;
    std::vector<plainAdapter> plain;
    std::vector<common::AdapterPtr> real;
    int count = 2 + static_cast<int>(rng() % 6);
    for (int i = 0; i < count; ++i) {
      plainAdapter p;
      p.name = names[rng() % names.size()];
      for (int k = rng() % 3; k > 0; --k) p.produces.push_back(keys[rng() % keys.size()]);
      for (int k = rng() % 3; k > 0; --k) p.consumes.push_back(keys[rng() % keys.size()]);
      if (std::any_of(plain.begin(), plain.end(),
                      [&](const auto& q) { return q.name == p.name; })) {
        auto refused = m->RegisterAdapter(
            MakeAdapter({.name = p.name, .produces = p.produces, .consumes = p.consumes}), nullptr);
        ASSERT_FALSE(refused.added) << "graph " << graph << " step " << i;
        ASSERT_FALSE(refused.error.has_value());
        continue;
      }
      plain.push_back(p);
      real.push_back(MakeAdapter({.name = p.name, .produces = p.produces, .consumes = p.consumes}));
      auto expected = plainWalk(plain, plain.size() - 1, {});
      auto got = m->RunAdapter(real.back(), nullptr);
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
    ASSERT_TRUE(manager->RunAdapter(adapter, nullptr)) << i;
  }
  // Closing the circle at the far end is found along the first path walked, which takes the
  // earliest registered dependent first.
  auto closing = manager->RunAdapter(
      MakeAdapter({.name = "closing", .produces = {"k.n0"}, .consumes = {"k.n199"}}), nullptr);
  ASSERT_FALSE(closing.has_value());
  std::string chain = "[closing";
  for (int i = 4; i < n; i += 4) chain += " a" + std::to_string(i);
  EXPECT_EQ(closing.error().Text(),
            "Found adapter dependency cycle: closing already in " + chain + " a199]");
  auto all = managerTestPeer::adapters(*manager);
  for (auto& adapter : all) {
    EXPECT_EQ(adapter->GetStatus(), adapter->GetName() == "a199" ? "failed" : "loaded");
  }
}

}  // namespace
}  // namespace resources
