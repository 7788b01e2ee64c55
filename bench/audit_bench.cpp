// Events recorded per second with two attached listeners that drain their streams, as when a
// tool prints many lines and both log listeners are attached.
#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include "auditing/audit.h"

namespace {

constexpr int kEventsPerRun = 200000;

// One fresh recorder per run with two listener threads that read everything. `Deliver` decides
// whether the run also waits until both listeners have read every event.
template <bool Deliver>
void recordWithTwoListeners(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const auditing::AuditEvent line =
      auditing::NewEvent("lint", auditing::kEventMessage, auditing::kLevelOutput,
                         "src/module/file.cpp:120: checked 42 declarations");
  for (auto _ : state) {
    state.PauseTiming();
    auto recorder = std::make_unique<auditing::SimpleEventRecorder>();
    std::vector<std::thread> listeners;
    for (int i = 0; i < 2; ++i) {
      listeners.emplace_back([stream = recorder->Listen()]() mutable {
        while (const auditing::AuditEvent* event = stream.Next()) {
          benchmark::DoNotOptimize(event->Message.data());
        }
      });
    }
    state.ResumeTiming();

    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
      writers.emplace_back([&] {
        for (int i = 0; i < kEventsPerRun / threads; ++i) recorder->Record(line);
      });
    }
    for (std::thread& w : writers) w.join();

    if (!Deliver) state.PauseTiming();
    recorder->Reset();
    for (std::thread& l : listeners) l.join();
    if (Deliver) state.PauseTiming();
    recorder.reset();  // freeing the history is not part of the figure
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * (kEventsPerRun / threads) * threads);
}

void BM_Record(benchmark::State& state) {
  recordWithTwoListeners<false>(state);
}
void BM_RecordAndDeliver(benchmark::State& state) {
  recordWithTwoListeners<true>(state);
}

BENCHMARK(BM_Record)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RecordAndDeliver)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
