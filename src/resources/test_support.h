// Test helpers of the manager's tests: small in-process adapters, a manager with a recorder of
// its own, and a look at the loop's bookkeeping taken on the loop.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "auditing/audit.h"
#include "common/adapters.h"
#include "common/storage.h"
#include "resources/bridge_manager.h"
#include "resources/state.h"

namespace resources {

/// An adapter whose lists and work are given by the test.
class TestAdapter : public common::ConfiguredAdapter {
 public:
  using ExecuteFn = std::function<common::Status(State&)>;

  TestAdapter(common::AdapterConfigPtr config, std::vector<std::string> produces,
              std::vector<std::string> consumes, ExecuteFn execute)
      : ConfiguredAdapter(std::move(config)),
        produces_(std::move(produces)),
        consumes_(std::move(consumes)),
        execute_(std::move(execute)) {}

  std::vector<std::string> Produces() const override { return produces_; }
  std::vector<std::string> Consumes() const override { return consumes_; }
  common::Status Execute(State& state) override {
    return execute_ ? execute_(state) : common::Status{};
  }

 private:
  std::vector<std::string> produces_;
  std::vector<std::string> consumes_;
  ExecuteFn execute_;
};

struct AdapterSpec {
  std::string name = {};
  std::vector<std::string> produces = {};
  std::vector<std::string> consumes = {};
  std::string stage = "build";
  std::string status = "loaded";
  std::string type = "test";
  TestAdapter::ExecuteFn execute = {};
  common::SchemaMap model = {};
};

inline std::shared_ptr<TestAdapter> MakeAdapter(AdapterSpec spec) {
  auto config = std::make_shared<common::AdapterConfig>();
  config->Name = spec.name;
  config->Type = spec.type;
  config->Stage = spec.stage;
  config->Model = spec.model;
  config->SetStatus(spec.status);
  return std::make_shared<TestAdapter>(config, spec.produces, spec.consumes, spec.execute);
}

/// A default adapter of the set form: sets `key` to `value` when run.
inline std::shared_ptr<TestAdapter> MakeDefault(std::string name, std::string key,
                                                common::Value value) {
  return MakeAdapter({.name = std::move(name),
                      .produces = {key},
                      .type = "default",
                      .execute = [key, value](State& state) { return state.Set(key, value); }});
}

struct managerTestPeer {
  /// Runs `use` on the loop with const views of the manager's parts.
  static void read(BridgeManager& manager, const std::function<void(const ManagerView&)>& use) {
    manager.read(use);
  }

  /// The number of gets parked under `key`'s entry, read on the loop.
  static size_t parked(BridgeManager& manager, std::string_view key) {
    size_t count = 0;
    std::string normalized = common::StoreKey(key);
    read(manager, [&](const ManagerView& view) {
      for (const auto& [entry, gets] : view.resources.Waits().data) {
        if (common::StoreKey(entry->key) == normalized) count = gets.size();
      }
    });
    return count;
  }

  /// Waits until `count` gets are parked under `key`: a parked get is the one fact that tells
  /// a test that a request from another thread has reached the loop.
  static void awaitParked(BridgeManager& manager, std::string_view key, size_t count = 1) {
    while (parked(manager, key) < count) std::this_thread::yield();
  }

  static size_t parkedKeys(BridgeManager& manager) {
    size_t count = 0;
    read(manager, [&](const ManagerView& view) { count = view.resources.Waits().data.size(); });
    return count;
  }

  static std::vector<std::string> defaultAdapterKeys(BridgeManager& manager) {
    std::vector<std::string> keys;
    read(manager, [&](const ManagerView& view) {
      for (const auto& [key, adapter] : view.adapters.Defaults()) keys.push_back(key);
    });
    return keys;
  }

  static std::vector<common::AdapterPtr> adapters(BridgeManager& manager) {
    return manager.Adapters();
  }
};

/// A manager with a recorder of its own and a tick that never comes during a test, in a
/// working store that reads no schema file from the current directory.
class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    common::getSchemaFilePath = [](std::string_view) {
      return std::string("/nonexistent-bridge-test-dir/.bridge/schema.json");
    };
    recorder = std::make_shared<auditing::SimpleEventRecorder>();
    auto made = BridgeManager::New({.tickInterval = tick, .recorder = recorder});
    ASSERT_TRUE(made.has_value()) << made.error().Text();
    manager = *made;
    manager->Stages = {"build"};
  }

  /// Declares resources: name and type.
  void declare(std::vector<std::pair<std::string, std::string>> resources) {
    common::SchemaMap schema;
    for (auto& [name, type] : resources) schema[name] = common::Schema{"", type, false};
    auto declared = manager->ExtendState(schema);
    ASSERT_TRUE(declared.has_value()) << declared.error().Text();
  }

  /// Registers an adapter that keeps every parked get parked until `unblock`.
  void block() {
    blocker = MakeAdapter({.name = "blocker", .status = "running"});
    ASSERT_TRUE(manager->RunAdapter(blocker, nullptr).has_value());
  }
  void unblock() {
    blocker->SetStatus("done");
    manager->FinishAdapter(blocker);
  }

  std::vector<auditing::AuditEvent> events(std::string_view type) const {
    std::vector<auditing::AuditEvent> found;
    for (auto& event : recorder->History()) {
      if (event.EventType == type) found.push_back(event);
    }
    return found;
  }

  std::vector<std::string> messages(std::string_view type) const {
    std::vector<std::string> found;
    for (auto& event : events(type)) found.push_back(event.Message);
    return found;
  }

  template <class F>
  static auto async(F&& f) {
    return std::async(std::launch::async, std::forward<F>(f));
  }

  std::chrono::milliseconds tick{std::chrono::hours(24)};
  std::shared_ptr<auditing::SimpleEventRecorder> recorder;
  std::shared_ptr<BridgeManager> manager;
  std::shared_ptr<TestAdapter> blocker;
};

}  // namespace resources
