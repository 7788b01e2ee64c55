// Many adapters with random acyclic dependencies, run concurrently through a small execution
// loop: every run must end, every get must be answered, and each adapter must end as its inputs
// decide. Meant to run under ThreadSanitizer as well.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <random>

#include "common/text.h"
#include "platform/system.h"
#include "resources/test_support.h"
#include "wildcards/match.h"

namespace resources {
namespace {

/// Runs every adapter the manager announces, each on a thread of its own, until the last one
/// has finished, as the execution framework does.
void executeAll(const std::shared_ptr<BridgeManager>& manager,
                const std::vector<std::string>& stages) {
  if (!manager->EnableAdaptersForStages(stages)) return;
  auto listener = manager->ListenForAdapters();
  auto finished = common::Channel<int>::Unbounded();
  std::vector<std::thread> tasks;
  auto start = [&](common::AdapterPtr adapter) {
    tasks.emplace_back([&manager, &stages, finished, adapter] {
      std::string status = adapter->GetStatus();
      if ((status == "loaded" || status == "skipped") &&
          wildcards::Contains(stages, common::ToLower(adapter->GetStage()))) {
        adapter->SetStatus("queued");
      }
      if (adapter->GetStatus() == "queued") {
        auto killChan = KillChannel::Make(1);
        manager->NewAdapterProxy(adapter, killChan);
        auto state = NewAdapterState(manager, adapter);
        adapter->SetStatus("running");
        auto result = adapter->Execute(*state);
        bool killed = killChan->TryReceive().value.has_value();
        adapter->SetStatus(result && !killed ? "done" : "failed");
        manager->FinishAdapter(adapter);
      }
      finished->Send(1);
    });
  };
  int counter = 0;
  for (;;) {
    if (auto next = listener->TryReceive(); next.value) {
      start(*next.value);
      ++counter;
      continue;
    }
    auto notice = finished->ReceiveFor(std::chrono::microseconds(200));
    if (notice.status != common::ReceiveStatus::Value) continue;
    if (counter == 1) {
      // An adapter handed over meanwhile is started before the loop may end.
      if (auto next = listener->TryReceive(); next.value) {
        start(*next.value);
        continue;
      }
      break;
    }
    --counter;
  }
  listener->Close();
  for (auto& task : tasks) task.join();
}

struct PlannedAdapter {
  std::string name;
  std::string stage = "build";
  std::vector<int> requireProduced;  // indices of producing adapters
  std::vector<int> requireOrphans;   // keys nobody produces
  std::vector<int> requireDefaults;  // keys only a default adapter sets
  std::vector<int> optionalProduced;
  std::vector<int> optionalOrphans;
  bool illegalGet = false;
  bool addsChild = false;
  bool useStoreReads = false;
};

std::string producedKey(int i) {
  return "s.k" + std::to_string(i);
}
std::string orphanKey(int i) {
  return "s.orphan" + std::to_string(i);
}
std::string defaultKey(int i) {
  return "s.def" + std::to_string(i);
}

class StressTest : public ManagerTest {};

TEST_F(StressTest, RandomAcyclicPipelinesAlwaysEnd) {
  const int kAdapters = 300, kOrphans = 12, kDefaults = 12, kRuns = 8;
  auto dir = platform::MakeTempDir("stress-test");
  ASSERT_TRUE(dir.has_value());
  std::string dataFile = dir->Path() + "/data.json";
  std::ofstream(dataFile) << R"({"s": {"k0": 5}})";

  for (int run = 0; run < kRuns; ++run) {
    std::mt19937 rng(1000 + run);
    auto made = BridgeManager::New({.tickInterval = tick, .recorder = recorder});
    ASSERT_TRUE(made.has_value());
    auto m = *made;
    m->Stages = {"build"};

    common::SchemaMap schema;
    for (int i = 0; i < kAdapters; ++i) schema[producedKey(i)] = {"", "int", false};
    for (int i = 0; i < kOrphans; ++i) schema[orphanKey(i)] = {"", "int", false};
    for (int i = 0; i < kDefaults; ++i) schema[defaultKey(i)] = {"", "int", false};
    ASSERT_TRUE(m->ExtendState(schema));

    std::vector<PlannedAdapter> plan(kAdapters);
    for (int i = 0; i < kAdapters; ++i) {
      PlannedAdapter& p = plan[i];
      p.name = "a" + std::to_string(i);
      if (i > 0 && rng() % 20 == 0) p.stage = "deploy";
      for (int k = rng() % 4; k > 0 && i > 0; --k) p.requireProduced.push_back(rng() % i);
      if (rng() % 15 == 0) p.requireOrphans.push_back(rng() % kOrphans);
      if (rng() % 6 == 0) p.requireDefaults.push_back(rng() % kDefaults);
      if (rng() % 4 == 0 && i > 0) p.optionalProduced.push_back(rng() % i);
      if (rng() % 8 == 0) p.optionalOrphans.push_back(rng() % kOrphans);
      p.illegalGet = rng() % 25 == 0;
      p.addsChild = rng() % 30 == 0;
      p.useStoreReads = rng() % 10 == 0;
    }
    // Whether adapter i sets its key: all its required inputs arrive.
    std::vector<bool> sets(kAdapters);
    for (int i = 0; i < kAdapters; ++i) {
      const PlannedAdapter& p = plan[i];
      bool ok = p.stage == "build" && p.requireOrphans.empty();
      for (int j : p.requireProduced) ok = ok && sets[j];
      sets[i] = ok;
    }

    std::atomic<int> childRuns{0};
    std::vector<std::string> failures(kAdapters);  // each adapter writes only its own
    std::vector<common::AdapterPtr> adapters;
    for (int i = 0; i < kAdapters; ++i) {
      const PlannedAdapter& p = plan[i];
      std::vector<std::string> require, optional;
      for (int j : p.requireProduced) {
        // Any spelling that keeps the dots reaches the same resource.
        require.push_back(rng() % 2 ? producedKey(j) : "S.K" + std::to_string(j));
      }
      for (int j : p.requireOrphans) require.push_back(orphanKey(j));
      for (int j : p.requireDefaults) require.push_back(defaultKey(j));
      for (int j : p.optionalProduced) optional.push_back(producedKey(j));
      for (int j : p.optionalOrphans) optional.push_back(orphanKey(j));
      std::vector<std::string> consumes = require;
      consumes.insert(consumes.end(), optional.begin(), optional.end());
      std::vector<int> producedBy = p.requireProduced;
      std::string key = producedKey(i);
      auto work = [p, require, optional, producedBy, key, i, &childRuns,
                   dataFile](State& state) -> common::Status {
        auto data = state.LoadData(require, optional);
        if (!data) return common::Fail(data.error());
        for (int j : producedBy) {
          auto it = data->find(producedKey(j));
          if (it == data->end() || it->second.Value != common::Value(int64_t{j})) {
            return common::Fail("wrong input " + producedKey(j));
          }
        }
        if (p.useStoreReads) {
          // The view's direct store and adapter-list operations, racing the loop's writes.
          state.AddToStorage("dyn.k" + std::to_string(i), common::Schema{"", "int", false});
          if (!state.GetResourceType(key)) return common::Fail("no type");
          (void)state.CheckForAdapter("a0");
          (void)state.Query(require.empty() ? "none.*" : require[0]);
          if (!state.StorageFromFile(dataFile)) return common::Fail("no file store");
          common::Storage none;
          if (!state.UpdateStore(none, state)) return common::Fail("no merge");
        }
        if (p.addsChild) {
          auto child = MakeAdapter({.name = "child" + std::to_string(i),
                                    .consumes = {key},
                                    .execute = [&childRuns, key](State& s) -> common::Status {
                                      ++childRuns;
                                      auto v = s.Get(key);
                                      if (!v) return common::Fail(v.error());
                                      return {};
                                    }});
          if (!state.Run(child)) return common::Fail("cycle");
        }
        if (auto stored = state.Set(key, common::Value(int64_t{i})); !stored) return stored;
        if (p.illegalGet) (void)state.Get("s.not.consumed");
        return {};
      };
      auto execute = [work, i, &failures](State& state) {
        auto result = work(state);
        if (!result) failures[i] = result.error().Text();
        return result;
      };
      adapters.push_back(MakeAdapter({.name = p.name,
                                      .produces = {key},
                                      .consumes = consumes,
                                      .stage = p.stage,
                                      .execute = execute}));
    }

    std::vector<common::AdapterPtr> defaults;
    for (int j = 0; j < kDefaults; ++j) {
      defaults.push_back(MakeDefault("default" + std::to_string(j), defaultKey(j),
                                     common::Value(int64_t{100 + j})));
    }
    // A default adapter for a key that has a producer is never started.
    defaults.push_back(MakeDefault("shadowed", producedKey(0), common::Value(int64_t{-1})));

    std::vector<common::AdapterPtr> order = adapters;
    order.insert(order.end(), defaults.begin(), defaults.end());
    std::shuffle(order.begin(), order.end(), rng);
    for (auto& adapter : order) {
      auto registered = m->RunAdapter(adapter, nullptr);
      ASSERT_TRUE(registered.has_value()) << registered.error().Text();
    }

    // Beside the run, two views read and extend the store and the adapter list without pause.
    std::atomic<bool> over{false};
    std::vector<std::thread> hammers;
    auto reader = MakeAdapter({.name = "reader", .produces = {"s.*"}, .status = "running"});
    hammers.emplace_back([&] {
      auto state = NewAdapterState(m, reader);
      while (!over) {
        EXPECT_TRUE(state->StorageFromFile(dataFile).has_value());
        EXPECT_TRUE(state->GetResourceType("s.k1").has_value());
        (void)state->CheckForAdapter("child1");
      }
    });
    hammers.emplace_back([&] {
      auto state = NewAdapterState(m, reader);
      for (int n = 0; !over; ++n) {
        state->AddToStorage("hammer.k" + std::to_string(n), common::Schema{"", "string", false});
      }
    });
    executeAll(m, m->Stages);
    over = true;
    for (auto& hammer : hammers) hammer.join();

    for (int i = 0; i < kAdapters; ++i) {
      const PlannedAdapter& p = plan[i];
      std::string expected =
          p.stage != "build" ? "loaded" : (sets[i] && !p.illegalGet ? "done" : "failed");
      ASSERT_EQ(adapters[i]->GetStatus(), expected)
          << "run " << run << " adapter " << i << ": " << failures[i];
      auto value =
          m->WithStore([&](const common::Storage& store) { return store.Get(producedKey(i)); });
      ASSERT_EQ(value.has_value(), sets[i]) << "run " << run << " key " << i;
      if (sets[i]) {
        ASSERT_EQ(*value, common::Value(int64_t{i}));
      }
    }
    EXPECT_EQ(defaults.back()->GetStatus(), "loaded");
    int childrenExpected = 0;
    for (int i = 0; i < kAdapters; ++i) childrenExpected += plan[i].addsChild && sets[i];
    EXPECT_EQ(childRuns.load(), childrenExpected);
    for (int j = 0; j < kDefaults; ++j) {
      std::string status = defaults[j]->GetStatus();
      ASSERT_TRUE(status == "done" || status == "loaded") << status;
      EXPECT_EQ(m->WithStore([&](const common::Storage& store) {
        return store.Get(defaultKey(j)).has_value();
      }),
                status == "done");
    }

    // After the run no execution loop is listening: an unused default adapter still answers.
    for (int j = 0; j < kDefaults; ++j) {
      auto value = m->Get(nullptr, defaultKey(j));
      ASSERT_TRUE(value.has_value()) << value.error().Text();
      EXPECT_EQ(*value, common::Value(int64_t{100 + j}));
    }
    auto orphan = m->Get(nullptr, orphanKey(0));
    EXPECT_EQ(orphan.error().Kind(), common::ErrorKind::NotInitialized);
  }
}

}  // namespace
}  // namespace resources
