// Test helpers of the manager's tests: small in-process adapters, a manager with a recorder of
// its own, and a look at the loop's bookkeeping taken on the loop.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <optional>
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

/// What tests read of the loop's bookkeeping, through the manager's public reads.
struct ManagerProbe {
  /// The number of gets parked under `key`'s entry, read on the loop.
  static size_t parked(BridgeManager& manager, std::string_view key) {
    const std::string normalized = common::StoreKey(key);
    return manager.WithResources([&](const ResourceBook& resources) {
      size_t count = 0;
      for (const auto& [entry, gets] : resources.Waits().data) {
        if (common::StoreKey(entry->key) == normalized) count = gets.size();
      }
      return count;
    });
  }

  /// Waits until `count` gets are parked under `key`: a parked get is the one fact that tells
  /// a test that a request from another thread has reached the loop.
  static void awaitParked(BridgeManager& manager, std::string_view key, size_t count = 1) {
    while (parked(manager, key) < count) std::this_thread::yield();
  }

  static size_t parkedKeys(BridgeManager& manager) {
    return manager.WithResources(
        [](const ResourceBook& resources) { return resources.Waits().data.size(); });
  }

  static std::vector<std::string> defaultAdapterKeys(BridgeManager& manager) {
    return manager.WithAdapters([](const AdapterBook& adapters) {
      std::vector<std::string> keys;
      for (const auto& [key, adapter] : adapters.Defaults()) keys.push_back(key);
      return keys;
    });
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

/// The manager's three parts without the loop: a test drives them with the calls the loop
/// makes, on its own thread, and sends the answers as the loop does.
class PartsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    common::getSchemaFilePath = [](std::string_view) {
      return std::string("/nonexistent-bridge-test-dir/.bridge/schema.json");
    };
    auto store = common::NewStorage();
    ASSERT_TRUE(store.has_value()) << store.error().Text();
    resources.emplace(std::move(*store), voice());
    run.emplace(*resources, adapters, stages, selection, voice());
  }

  Voice voice() {
    return Voice{
        recorder.get(), [this](std::string_view message) {
          recorder->Record(auditing::NewEvent("Bridge", auditing::kEventMessage,
                                              auditing::kLevelWarning, std::string(message)));
        }};
  }

  void declare(std::vector<std::pair<std::string, std::string>> declared) {
    common::SchemaMap schema;
    for (auto& [name, type] : declared) schema[name] = common::Schema{"", type, false};
    auto done = resources->Extend(schema);
    ASSERT_TRUE(done.has_value()) << done.error().Text();
  }

  /// What the loop does once a request is served: sends the answers it made.
  void send() {
    for (Answer& answer : answers) answer.get.out->Send(std::move(answer.response));
    answers.clear();
  }

  /// A get of `adapter` (nullptr: the program), marked "waiting" first as BridgeManager::Get
  /// marks it; its reply queue holds the answer once there is one.
  ReplyChan<GetResponse> get(const common::AdapterPtr& adapter, std::string key) {
    if (adapter) adapter->SetStatus("waiting");
    auto out = NewReply<GetResponse>();
    run->Get(GetRequest{std::move(key), adapter, out}, answers);
    send();
    return out;
  }
  /// The answer in `out`, if one has been sent.
  static std::optional<GetResponse> answer(const ReplyChan<GetResponse>& out) {
    return out->TryReceive().value;
  }
  static common::ErrorKind errorKind(const ReplyChan<GetResponse>& out) {
    auto got = answer(out);
    EXPECT_TRUE(got.has_value());
    EXPECT_TRUE(got && got->err);
    return got && got->err ? got->err->Kind() : common::ErrorKind::Plain;
  }

  common::Status set(std::string_view reporter, std::string_view key, common::Value value) {
    common::Status done = resources->Set(key, reporter, value, answers);
    send();
    return done;
  }

  /// A finish notice: the deadlock check.
  void check() {
    run->CheckDeadlock(answers);
    send();
  }

  common::Status registerAdapter(const common::AdapterPtr& adapter,
                                 const common::AdapterPtr& parent = nullptr) {
    common::AddResult result = run->Register(parent, adapter);
    if (result.error) return common::Fail(std::move(*result.error));
    if (!result.added && !result.identical) return common::Fail("name taken");
    return {};
  }

  size_t parked(std::string_view key) const {
    std::string normalized = common::StoreKey(key);
    for (const auto& [entry, gets] : resources->Waits().data) {
      if (entry->normalized == normalized) return gets.size();
    }
    return 0;
  }

  /// Registers an adapter that keeps every parked get parked until `unblock`.
  void block() {
    blocker = MakeAdapter({.name = "blocker", .status = "running"});
    ASSERT_TRUE(registerAdapter(blocker).has_value());
  }
  void unblock() {
    blocker->SetStatus("done");
    check();
  }

  /// Runs `adapter` the way the execution framework does, its work being `work`.
  void runLikeFramework(const common::AdapterPtr& adapter, const std::function<void()>& work) {
    run->Proxy(adapter, KillChannel::Make(1));
    adapter->SetStatus("running");
    work();
    adapter->SetStatus("done");
    check();
  }

  std::vector<auditing::AuditEvent> events(std::string_view type) const {
    std::vector<auditing::AuditEvent> found;
    for (auto& event : recorder->History()) {
      if (event.EventType == type) found.push_back(event);
    }
    return found;
  }

  std::vector<std::string> stages{"build"};
  std::shared_ptr<auditing::SimpleEventRecorder> recorder =
      std::make_shared<auditing::SimpleEventRecorder>();
  std::optional<ResourceBook> resources;
  AdapterBook adapters;
  Selection selection;
  std::optional<RunBook> run;
  Answers answers;
  std::shared_ptr<TestAdapter> blocker;
};

}  // namespace resources
