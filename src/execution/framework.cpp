#include "execution/framework.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include "auditing/audit.h"
#include "common/text.h"
#include "resources/adapter_run.h"
#include "wildcards/match.h"

namespace execution {

namespace {

// The completion notice of an adapter task. Notices travel on the listener queue itself, behind
// every adapter announced before them: one queue gives the loop its one wait, and an adapter
// handed over before a notice is always taken before that notice.
const common::AdapterPtr kTaskFinished = nullptr;

}  // namespace

std::shared_ptr<ResultChannel> ExecuteAdapters(std::shared_ptr<resources::BridgeManager> manager,
                                               std::vector<std::string> stages, int jobs) {
  auto errChan = ResultChannel::Unbuffered();
  for (const std::string& stage : stages) manager->LogInfo("Starting adapters for stage " + stage);
  if (!manager->EnableAdaptersForStages(stages)) {
    errChan->Close();
    return errChan;
  }
  std::shared_ptr<resources::AdapterChannel> listener = manager->ListenForAdapters();
  std::shared_ptr<ToolSlots> slots;
  if (jobs > 0) {
    slots = std::make_shared<ToolSlots>(jobs, [manager] {
      std::vector<const common::Adapter*> parked = manager->Parked();
      return std::vector<const void*>(parked.begin(), parked.end());
    });
  }
  std::thread(executeLoop, std::move(listener), errChan, std::move(manager), std::move(stages),
              std::move(slots))
      .detach();
  return errChan;
}

void executeLoop(std::shared_ptr<resources::AdapterChannel> listener,
                 std::shared_ptr<ResultChannel> errChan,
                 std::shared_ptr<resources::BridgeManager> manager, std::vector<std::string> stages,
                 std::shared_ptr<ToolSlots> slots) {
  std::vector<std::thread> tasks;
  size_t counter = 0;
  uint64_t taken = 0;
  auto start = [&](common::AdapterPtr adapter) {
    // Announced before the task starts, so that a later adapter never finds its slot taken
    // by the first to ask.
    if (slots) slots->Expect(taken, adapter.get());
    tasks.emplace_back([listener, errChan, manager, &stages, &slots, ticket = taken,
                        adapter = std::move(adapter)] {
      Result result = RunAdapter(manager, adapter, stages, slots, ticket);
      if (slots) slots->Done(ticket);
      errChan->Send(std::move(result));
      listener->Send(kTaskFinished);
    });
    ++taken;
    ++counter;
  };

  while (std::optional<common::AdapterPtr> item = listener->Receive()) {
    if (*item != kTaskFinished) {
      start(std::move(*item));
      continue;
    }
    if (--counter > 0) continue;
    // The last task has finished; an adapter already waiting is started before the loop may end.
    auto waiting = listener->TryReceive();
    if (!waiting.value || *waiting.value == kTaskFinished) break;
    start(std::move(*waiting.value));
  }

  // Every task has handed over its result and its notice; only its return is left.
  for (std::thread& task : tasks) task.join();
  listener->Close();
  errChan->Close();
}

Result RunAdapter(const std::shared_ptr<resources::BridgeManager>& manager,
                  const common::AdapterPtr& adapter, const std::vector<std::string>& stages) {
  return RunAdapter(manager, adapter, stages, nullptr, 0);
}

Result RunAdapter(const std::shared_ptr<resources::BridgeManager>& manager,
                  const common::AdapterPtr& adapter, const std::vector<std::string>& stages,
                  const std::shared_ptr<ToolSlots>& slots, uint64_t ticket) {
  // Left to another job by --only: registered, never run here.
  if (manager->NotRun(adapter.get())) return std::nullopt;
  // One step: an adapter of the run's stages is queued unless it has gone on already; one of
  // another stage runs only when it was queued.
  using namespace common;
  const bool ofStages = wildcards::Contains(stages, common::ToLower(adapter->GetStage()));
  const bool queued = ofStages ? adapter->ChangeStatus(
                                     {kStatusLoaded, kStatusSkipped, kStatusQueued}, kStatusQueued)
                               : adapter->ChangeStatus({kStatusQueued}, kStatusQueued);
  if (!queued) return std::nullopt;

  if (!slots) return resources::RunWithLifeCycle(manager, adapter);
  return resources::RunWithLifeCycle(manager, adapter, [&slots, ticket](resources::State& view) {
    std::optional<platform::TimePoint> waitedFrom;
    auto slot = slots->Acquire(ticket, [&] {
      auditing::AuditEvent event =
          auditing::NewEvent("", auditing::kEventMessage, auditing::kLevelInfo,
                             fmt::format("{} (--jobs {})", kSlotWaitMessage, slots->Limit()));
      waitedFrom = event.Time;
      view.Record(std::move(event));
    });
    if (waitedFrom) {
      auditing::AuditEvent event =
          auditing::NewEvent("", auditing::kEventMessage, auditing::kLevelInfo, "");
      event.Message = fmt::format("{}{:.3f} s", kSlotGotMessage,
                                  std::chrono::duration<double>(event.Time - *waitedFrom).count());
      view.Record(std::move(event));
    }
    return slot;
  });
}

}  // namespace execution
