// Test helpers for running real adapters against a real manager: a private working directory
// and temporary directory, scripts written by the test, adapters built from JSON text, and the
// events of a recorder of the test's own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "adapters/external/register.h"
#include "auditing/audit.h"
#include "common/adapters.h"
#include "json/json.h"
#include "platform/system.h"
#include "resources/bridge_manager.h"
#include "resources/state.h"

namespace external::testing {

namespace fs = std::filesystem;

inline std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

/// Entries of `dir` by name, sorted; empty when it does not exist.
inline std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

/// Each test runs in a fresh working directory with its own temporary directory (TMPDIR), a
/// manager of its own recording into a recorder of its own, and the adapter types registered.
class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    external::RegisterAdapterTypes();
    auto dir = platform::MakeTempDir("runner");
    ASSERT_TRUE(dir.has_value()) << dir.error().Text();
    root_ = std::move(*dir);
    fs::create_directories(Work());
    fs::create_directories(Tmp());
    fs::create_directories(Bin());
    oldCwd_ = fs::current_path();
    fs::current_path(Work());
    oldTmp_ = platform::LookupEnv("TMPDIR");
    ASSERT_TRUE(platform::SetEnv("TMPDIR", Tmp().string()).has_value());

    recorder_ = std::make_shared<auditing::SimpleEventRecorder>();
    auto manager = resources::BridgeManager::New(
        {.tickInterval = std::chrono::milliseconds(20), .recorder = recorder_});
    ASSERT_TRUE(manager.has_value()) << manager.error().Text();
    manager_ = std::move(*manager);
  }

  void TearDown() override {
    fs::current_path(oldCwd_);
    if (oldTmp_) {
      (void)platform::SetEnv("TMPDIR", *oldTmp_);
    } else {
      (void)platform::UnsetEnv("TMPDIR");
    }
  }

  fs::path Work() const { return fs::path(root_.Path()) / "work"; }
  fs::path Tmp() const { return fs::path(root_.Path()) / "tmp"; }
  fs::path Bin() const { return fs::path(root_.Path()) / "bin"; }

  /// Writes an executable sh script into the test's bin directory; returns its path.
  std::string Script(const std::string& name, const std::string& body) {
    const fs::path path = Bin() / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }

  /// Declares resources in the run's store.
  void Declare(const common::SchemaMap& schema) {
    auto declared = manager_->ExtendState(schema);
    ASSERT_TRUE(declared.has_value()) << declared.error().Text();
  }

  void Provide(std::string_view key, common::Value value) {
    auto set = manager_->Set("test", key, std::move(value));
    ASSERT_TRUE(set.has_value()) << set.error().Text();
  }

  /// The value of `key` in the run's store.
  common::Result<common::Value> Value(std::string_view key) {
    return manager_->WithStore([&](const common::Storage& store) { return store.Get(key); });
  }

  /// Builds an adapter from one configuration object in JSON.
  common::Result<common::AdapterPtr> Build(const std::string& jsonText) {
    auto doc = json::Parse(jsonText);
    if (!doc) return common::Fail(doc.error());
    auto config = common::AdapterConfigFromJson(*doc, jsonText);
    if (!config) return std::unexpected(config.error());
    return common::AdapterFromConfig(*config);
  }

  /// Runs the adapter's Execute with its own state view.
  common::Status Execute(const common::AdapterPtr& adapter) {
    std::unique_ptr<resources::State> state = resources::NewAdapterState(manager_, adapter);
    return adapter->Execute(*state);
  }

  std::vector<auditing::AuditEvent> Events() const { return recorder_->History(); }

  /// "Reporter|EventType|Level|Message" of every event matching `type` (empty: all).
  std::vector<std::string> EventLines(std::string_view type = {}) const {
    std::vector<std::string> lines;
    for (const auditing::AuditEvent& e : Events()) {
      if (!type.empty() && e.EventType != type) continue;
      lines.push_back(e.Reporter + "|" + e.EventType + "|" + e.Level + "|" + e.Message);
    }
    return lines;
  }

  /// "Reporter|EventType|Message" of every event of `level`.
  std::vector<std::string> LevelLines(std::string_view level) const {
    std::vector<std::string> lines;
    for (const auditing::AuditEvent& e : Events()) {
      if (e.Level == level) lines.push_back(e.Reporter + "|" + e.EventType + "|" + e.Message);
    }
    return lines;
  }

  std::shared_ptr<resources::BridgeManager> manager_;
  std::shared_ptr<auditing::SimpleEventRecorder> recorder_;

 private:
  platform::TempDir root_;
  fs::path oldCwd_;
  std::optional<std::string> oldTmp_;
};

}  // namespace external::testing
