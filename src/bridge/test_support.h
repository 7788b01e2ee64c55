// Shared fixture of the bridge unit tests: a fresh working directory, a manager with a recorder
// of its own, and the print functions captured.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "auditing/audit.h"
#include "bridge/bridge.h"
#include "common/adapters.h"
#include "common/storage.h"
#include "platform/system.h"
#include "resources/bridge_manager.h"

namespace bridge {

/// A message the manager logged: its level and text.
struct Logged {
  std::string level;
  std::string message;
  bool operator==(const Logged&) const = default;
};

inline void PrintTo(const Logged& logged, std::ostream* out) {
  *out << logged.level << ": " << testing::PrintToString(logged.message);
}

/// An adapter type that does nothing; registered as "testnoop".
class NoopAdapter final : public common::ConfiguredAdapter {
 public:
  using ConfiguredAdapter::ConfiguredAdapter;
  std::vector<std::string> Consumes() const override { return {}; }
  std::vector<std::string> Produces() const override { return {}; }
  common::Status Execute(resources::State&) override { return {}; }
};

class BridgeTest : public testing::Test {
 protected:
  void SetUp() override {
    common::RegisterAdapterType("testnoop", [](common::AdapterConfigPtr config) {
      return common::Result<common::AdapterPtr>(std::make_shared<NoopAdapter>(std::move(config)));
    });
    auto dir = platform::MakeTempDir("bridge-unit-");
    ASSERT_TRUE(dir.has_value());
    dir_ = std::move(*dir);
    previousDir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.Path());

    run.console = TestConsole();
  }

  void TearDown() override { std::filesystem::current_path(previousDir_); }

  /// Creates the manager in the working directory (which may hold .bridge/schema.json).
  void MakeManager() {
    recorder_ = std::make_shared<auditing::SimpleEventRecorder>();
    resources::ManagerOptions options;
    options.recorder = recorder_;
    auto manager = resources::BridgeManager::New(options);
    ASSERT_TRUE(manager.has_value()) << manager.error().Text();
    run.manager = std::move(*manager);
    run.recorder = recorder_;
    run.outputFile = "bridge_state.json";
    run.logFile = "bridge.log";
  }

  /// Declares resources in the run's store.
  void Declare(const common::SchemaMap& schema) {
    auto declared = run.manager->ExtendState(schema);
    ASSERT_TRUE(declared.has_value()) << declared.error().Text();
  }

  /// Every "Message" event recorded so far.
  std::vector<Logged> Messages() const {
    std::vector<Logged> messages;
    for (const auto& event : recorder_->History()) {
      if (event.EventType == auditing::kEventMessage) {
        messages.push_back({event.Level, event.Message});
      }
    }
    return messages;
  }

  /// Every event recorded so far.
  std::vector<auditing::AuditEvent> Events() const { return recorder_->History(); }

  /// Writes `content` to `name` in the working directory.
  static void WriteFile(const std::string& name, const std::string& content) {
    std::filesystem::path path(name);
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream(name, std::ios::binary) << content;
  }

  static bool Exists(const std::string& name) { return std::filesystem::exists(name); }

  std::string Dir() const { return dir_.Path(); }

  /// A console that keeps what a run prints in `out` and `err`.
  Console TestConsole() {
    return Console([this](std::string_view text) { out += text; },
                   [this](std::string_view text) { err += text; });
  }

  Bridge run;
  std::string out;
  std::string err;
  std::shared_ptr<auditing::SimpleEventRecorder> recorder_;

 private:
  platform::TempDir dir_;
  std::filesystem::path previousDir_;
};

inline Logged Error(std::string message) {
  return {"ERROR", std::move(message)};
}
inline Logged Warning(std::string message) {
  return {"WARNING", std::move(message)};
}
inline Logged Info(std::string message) {
  return {"INFO", std::move(message)};
}

}  // namespace bridge
