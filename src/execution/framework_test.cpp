#include "execution/framework.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "adapters/external/test_support.h"
#include "common/adapters.h"
#include "resources/state.h"

namespace execution {
namespace {

/// An adapter whose work is given by the test.
class FuncAdapter final : public common::ConfiguredAdapter {
 public:
  using Work = std::function<common::Status(resources::State&)>;

  FuncAdapter(common::AdapterConfigPtr config, std::vector<std::string> consumes,
              std::vector<std::string> produces, Work work)
      : ConfiguredAdapter(std::move(config)),
        consumes_(std::move(consumes)),
        produces_(std::move(produces)),
        work_(std::move(work)) {}

  std::vector<std::string> Consumes() const override { return consumes_; }
  std::vector<std::string> Produces() const override { return produces_; }
  common::Status Execute(resources::State& state) override {
    ++runs;
    return work_ ? work_(state) : common::Status{};
  }

  std::atomic<int> runs = 0;

 private:
  std::vector<std::string> consumes_;
  std::vector<std::string> produces_;
  Work work_;
};

struct Spec {
  std::string name;
  std::string stage = "build";
  std::string status = "loaded";
  std::vector<std::string> consumes = {};
  std::vector<std::string> produces = {};
  FuncAdapter::Work work = {};
};

std::shared_ptr<FuncAdapter> Make(Spec spec) {
  auto config = std::make_shared<common::AdapterConfig>();
  config->Name = spec.name;
  config->Type = "func";
  config->Stage = spec.stage;
  config->SetStatus(spec.status);
  return std::make_shared<FuncAdapter>(config, spec.consumes, spec.produces, spec.work);
}

class FrameworkTest : public external::testing::ManagerTest {
 protected:
  std::shared_ptr<FuncAdapter> Add(Spec spec) {
    auto adapter = Make(std::move(spec));
    common::AddResult added = manager_->AddAdapter(adapter);
    EXPECT_TRUE(added.added && !added.error) << adapter->GetName();
    return adapter;
  }

  /// Runs `stages` and reads the result queue to its end.
  std::vector<Result> Run(std::vector<std::string> stages) {
    std::shared_ptr<ResultChannel> results = ExecuteAdapters(manager_, std::move(stages));
    std::vector<Result> all;
    while (std::optional<Result> result = results->Receive()) all.push_back(std::move(*result));
    EXPECT_TRUE(results->Closed());
    return all;
  }

  static std::vector<std::string> Errors(const std::vector<Result>& results) {
    std::vector<std::string> texts;
    for (const Result& result : results) {
      if (result) texts.push_back(result->Text());
    }
    return texts;
  }

  /// The life-cycle events as "reporter|type|message", sorted.
  std::vector<std::string> LifeCycle() const {
    std::vector<std::string> lines;
    for (const auditing::AuditEvent& e : Events()) {
      if (e.EventType == auditing::kEventAdapterStarted ||
          e.EventType == auditing::kEventAdapterFinished ||
          e.EventType == auditing::kEventAdapterFailed) {
        EXPECT_EQ(e.Level, e.EventType == auditing::kEventAdapterFailed ? "ERROR" : "INFO");
        lines.push_back(e.Reporter + "|" + e.EventType + "|" + e.Message);
      }
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }
};

TEST_F(FrameworkTest, NothingToQueueGivesAClosedEmptyQueue) {
  auto adapter = Add({.name = "lint"});
  for (const std::vector<std::string>& stages :
       {std::vector<std::string>{}, std::vector<std::string>{"deploy"}}) {
    std::shared_ptr<ResultChannel> results = ExecuteAdapters(manager_, stages);
    EXPECT_TRUE(results->Closed());
    EXPECT_EQ(results->Receive(), std::nullopt);
  }
  EXPECT_EQ(adapter->runs, 0);
  EXPECT_EQ(adapter->GetStatus(), "loaded");
  const std::vector<std::string> messages = EventLines(auditing::kEventMessage);
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "Bridge|Message|INFO|Starting adapters for stage deploy"),
            messages.end());
}

TEST_F(FrameworkTest, OnlyAdaptersOfTheRunStagesRunEachInATaskOfItsOwn) {
  auto a = Add({.name = "a"});
  auto b = Add({.name = "b", .stage = "Build"});
  auto c = Add({.name = "c"});
  auto d = Add({.name = "d", .stage = "test"});
  auto e = Add({.name = "e", .stage = "test"});

  const std::vector<Result> results = Run({"build"});
  EXPECT_EQ(results.size(), 5u) << "one result per task, also for adapters that do not run";
  EXPECT_TRUE(Errors(results).empty());
  for (const auto& adapter : {a, b, c}) {
    EXPECT_EQ(adapter->runs, 1) << adapter->GetName();
    EXPECT_EQ(adapter->GetStatus(), "done") << adapter->GetName();
  }
  for (const auto& adapter : {d, e}) {
    EXPECT_EQ(adapter->runs, 0) << adapter->GetName();
    EXPECT_EQ(adapter->GetStatus(), "loaded") << adapter->GetName();
  }
  EXPECT_EQ(LifeCycle(), (std::vector<std::string>{
                             "a|AdapterFinished|Adapter finished",
                             "a|AdapterStarted|Starting Adapter",
                             "b|AdapterFinished|Adapter finished",
                             "b|AdapterStarted|Starting Adapter",
                             "c|AdapterFinished|Adapter finished",
                             "c|AdapterStarted|Starting Adapter",
                         }));
}

TEST_F(FrameworkTest, LoopEndsAfterTheLastTaskAndClosesBothQueues) {
  auto listener = resources::AdapterChannel::Make(3);
  // Adapters that are not to run: their tasks return at once without asking the manager.
  for (const std::string name : {"x", "y", "z"}) {
    ASSERT_TRUE(listener->Send(Make({.name = name, .stage = "test"})));
  }
  auto results = ResultChannel::Unbuffered();
  std::thread loop(executeLoop, listener, results, manager_, std::vector<std::string>{"build"},
                   nullptr);
  int count = 0;
  while (std::optional<Result> result = results->Receive()) {
    EXPECT_EQ(*result, std::nullopt);
    ++count;
  }
  loop.join();
  EXPECT_EQ(count, 3);
  EXPECT_TRUE(listener->Closed());
  EXPECT_FALSE(listener->Send(Make({.name = "late"}))) << "nothing is taken after the end";
}

TEST_F(FrameworkTest, SkippedRunsAgainDoneAndFailedDoNot) {
  auto skipped = Add({.name = "skipped", .status = "skipped"});
  auto done = Add({.name = "done", .status = "done"});
  auto failed = Add({.name = "failed", .status = "failed"});
  const std::vector<Result> results = Run({"build"});
  EXPECT_EQ(results.size(), 3u);
  EXPECT_EQ(skipped->runs, 1);
  EXPECT_EQ(skipped->GetStatus(), "done");
  EXPECT_EQ(done->runs, 0);
  EXPECT_EQ(failed->runs, 0);
  EXPECT_EQ(failed->GetStatus(), "failed");

  // A second run of the same stage finds nothing to queue.
  EXPECT_TRUE(Run({"build"}).empty());
  EXPECT_EQ(skipped->runs, 1);
}

TEST_F(FrameworkTest, FailingAdapterDoesNotStopTheOthersAndItsErrorIsAResult) {
  auto failing = Add({.name = "failing", .work = [](resources::State&) -> common::Status {
                        return common::Fail("boom: 100% broken");
                      }});
  auto fine = Add({.name = "fine"});
  const std::vector<Result> results = Run({"build"});
  EXPECT_EQ(Errors(results), std::vector<std::string>{"boom: 100% broken"});
  EXPECT_EQ(failing->GetStatus(), "failed");
  EXPECT_EQ(fine->GetStatus(), "done");
  EXPECT_EQ(LifeCycle(), (std::vector<std::string>{
                             "failing|AdapterFailed|Adapter failed: boom: 100% broken",
                             "failing|AdapterStarted|Starting Adapter",
                             "fine|AdapterFinished|Adapter finished",
                             "fine|AdapterStarted|Starting Adapter",
                         }));
}

TEST_F(FrameworkTest, AdaptersAddedDuringTheRunAreStartedByTheSameLoop) {
  auto viaRun = Make({.name = "via-run"});
  auto otherStage = Make({.name = "other-stage", .stage = "test"});
  auto last = Make({.name = "last"});
  // "added" starts "last" while it is itself the only task left: the loop must not end before
  // "last" is started.
  auto addedWork = [&](resources::State& state) -> common::Status {
    common::AddResult result = state.AddAdapter(last);
    if (!result.added) return common::Fail("last was not added");
    return {};
  };
  auto added = Make({.name = "added", .work = addedWork});
  auto first = Add({.name = "first", .work = [&](resources::State& state) -> common::Status {
                      if (!state.AddAdapter(added).added) return common::Fail("added refused");
                      if (!state.AddAdapter(otherStage).added) return common::Fail("other refused");
                      return state.Run(viaRun);
                    }});

  const std::vector<Result> results = Run({"build"});
  EXPECT_TRUE(Errors(results).empty()) << Errors(results).front();
  EXPECT_EQ(results.size(), 5u);
  for (const auto& adapter : {first, added, viaRun, last}) {
    EXPECT_EQ(adapter->runs, 1) << adapter->GetName();
    EXPECT_EQ(adapter->GetStatus(), "done") << adapter->GetName();
  }
  EXPECT_EQ(otherStage->runs, 0);
}

TEST_F(FrameworkTest, AdaptersWaitForEachOthersResources) {
  Declare({{"lint.findings", {"", "[]string", false}}, {"lint.count", {"", "int", false}}});
  std::vector<std::string> seen;
  auto consumer = Add({.name = "consumer",
                       .consumes = {"lint.findings"},
                       .produces = {"lint.count"},
                       .work = [&](resources::State& state) -> common::Status {
                         auto findings = state.Get("lint.findings");
                         if (!findings) return std::unexpected(findings.error());
                         seen = findings->As<std::vector<std::string>>();
                         return state.Set("lint.count", int64_t(seen.size()));
                       }});
  auto producer =
      Add({.name = "producer", .produces = {"lint.findings"}, .work = [](resources::State& state) {
             return state.Set("lint.findings", std::vector<std::string>{"a", "b"});
           }});
  EXPECT_TRUE(Errors(Run({"build"})).empty());
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Value("lint.count"), common::Value(int64_t{2}));
  EXPECT_EQ(consumer->GetStatus(), "done");
  EXPECT_EQ(producer->GetStatus(), "done");
}

TEST_F(FrameworkTest, KillWinsOverTheAdaptersOwnSuccess) {
  Declare({{"secret.value", {"", "string", false}}});
  Provide("secret.value", "x");
  auto intruder = Add({.name = "intruder", .work = [](resources::State& state) -> common::Status {
                         (void)state.Get("secret.value");  // not consumed: the manager kills
                         return {};
                       }});
  auto bystander = Add({.name = "bystander"});
  const std::vector<Result> results = Run({"build"});
  EXPECT_EQ(Errors(results), std::vector<std::string>{"Adapter killed by Bridge Manager"});
  EXPECT_EQ(intruder->GetStatus(), "failed");
  EXPECT_EQ(bystander->GetStatus(), "done");
  const std::vector<std::string> lifeCycle = LifeCycle();
  EXPECT_NE(std::find(lifeCycle.begin(), lifeCycle.end(),
                      "intruder|AdapterFailed|Adapter failed: Adapter killed by Bridge Manager"),
            lifeCycle.end());
  EXPECT_EQ(EventLines(auditing::kEventIllegalGet).size(), 1u);
}

TEST_F(FrameworkTest, DefaultAdapterStartedByTheDeadlockCheckRunsWhateverItsStage) {
  Declare({{"lint.name", {"", "string", false}}});
  auto fallback = Build(
      R"({"name": "fallback", "type": "default", "stage": "elsewhere", "status": "loaded",
          "config": {"set": {"key": "lint.name", "value": "from the default"}}})");
  ASSERT_TRUE(fallback.has_value()) << fallback.error().Text();
  ASSERT_TRUE(manager_->AddAdapter(*fallback).added);
  std::string seen;
  auto consumer = Add({.name = "consumer",
                       .consumes = {"lint.name"},
                       .work = [&](resources::State& state) -> common::Status {
                         auto name = state.Get("lint.name");
                         if (!name) return std::unexpected(name.error());
                         seen = name->As<std::string>();
                         return {};
                       }});
  const std::vector<Result> results = Run({"build"});
  EXPECT_TRUE(Errors(results).empty());
  EXPECT_EQ(seen, "from the default");
  EXPECT_EQ(consumer->GetStatus(), "done");
  EXPECT_EQ((*fallback)->GetStatus(), "done");
  const std::vector<std::string> lifeCycle = LifeCycle();
  EXPECT_NE(
      std::find(lifeCycle.begin(), lifeCycle.end(), "fallback|AdapterFinished|Adapter finished"),
      lifeCycle.end());
}

TEST_F(FrameworkTest, ConfiguredExecutablesRunInParallelThroughTheFramework) {
#ifdef _WIN32
  GTEST_SKIP() << "the adapters are sh scripts";
#endif
  Declare({{"one.out", {"", "string", false}}, {"two.out", {"", "string", false}}});
  for (const std::string name : {"one", "two"}) {
    auto adapter =
        Build(R"({"name": ")" + name +
              R"(", "type": "json", "stage": "build", "status": "loaded", "config": {
                           "command": [")" +
              Script(name, "echo '{\"" + name + "\": {\"out\": \"" + name + "\"}}' > \"$1\"\n") +
              R"("], "produce": [")" + name + R"(.out"]}})");
    ASSERT_TRUE(adapter.has_value()) << adapter.error().Text();
    ASSERT_TRUE(manager_->AddAdapter(*adapter).added);
  }
  EXPECT_TRUE(Errors(Run({"build"})).empty());
  EXPECT_EQ(Value("one.out"), common::Value("one"));
  EXPECT_EQ(Value("two.out"), common::Value("two"));
}

}  // namespace
}  // namespace execution
