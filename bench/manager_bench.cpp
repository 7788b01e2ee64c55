// Round trips through the manager loop: one get or one set from a caller thread, handed to the
// loop and answered. The recorder drops events, so the figures are those of the loop itself.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "auditing/audit.h"
#include "common/storage.h"
#include "resources/bridge_manager.h"

namespace {

class DropRecorder final : public auditing::EventRecorder {
 public:
  void AddLogMode(std::string) override {}
  std::vector<std::string> GetLogModes() const override { return {}; }
  auditing::EventStream Listen() override { return {}; }
  void Record(auditing::AuditEvent event) override { benchmark::DoNotOptimize(event); }
  void RecordAll(std::size_t count,
                 const std::function<void(std::size_t, auditing::AuditEvent&)>& fill) override {
    for (std::size_t i = 0; i < count; ++i) {
      auditing::AuditEvent event;
      fill(i, event);
      benchmark::DoNotOptimize(event);
    }
  }
  void Reset() override {}
};

std::shared_ptr<resources::BridgeManager> newManager() {
  common::getSchemaFilePath = [](std::string_view) {
    return std::string("/nonexistent-bridge-bench-dir/.bridge/schema.json");
  };
  auto made = resources::BridgeManager::New(
      {.tickInterval = std::chrono::hours(24), .recorder = std::make_shared<DropRecorder>()});
  if (!made) return nullptr;
  common::SchemaMap schema;
  schema["project.name"] = common::Schema{"", "string", false};
  if (!(*made)->ExtendState(schema)) return nullptr;
  if (!(*made)->Set("bench", "project.name", common::Value(std::string("example")))) {
    return nullptr;
  }
  return *made;
}

void BM_GetRoundTrip(benchmark::State& state) {
  static auto manager = newManager();
  if (!manager) {
    state.SkipWithError("no manager");
    return;
  }
  for (auto _ : state) {
    auto value = manager->Get(nullptr, "project.name");
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetRoundTrip)->UseRealTime();

void BM_SetRoundTrip(benchmark::State& state) {
  static auto manager = newManager();
  if (!manager) {
    state.SkipWithError("no manager");
    return;
  }
  const common::Value value(std::string("example"));
  for (auto _ : state) {
    auto stored = manager->Set("bench", "project.name", value);
    benchmark::DoNotOptimize(stored);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetRoundTrip)->UseRealTime();

// Several callers at once: the loop serves them one at a time.
void BM_GetRoundTripContended(benchmark::State& state) {
  static auto manager = newManager();
  if (!manager) {
    state.SkipWithError("no manager");
    return;
  }
  for (auto _ : state) {
    auto value = manager->Get(nullptr, "project.name");
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetRoundTripContended)->Threads(4)->UseRealTime();

}  // namespace
