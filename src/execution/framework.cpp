#include "execution/framework.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "auditing/audit.h"
#include "common/text.h"
#include "resources/adapter_run.h"
#include "wildcards/match.h"

namespace execution {

namespace {

// The notice that the adapter tasks have all ended. The task that leaves none running sends it
// on the listener queue itself, behind every adapter announced before it: one queue gives the
// loop its one wait, and an adapter handed over before a notice is always taken before that
// notice. A task that leaves others running sends nothing, so the loop is not woken per task.
const common::AdapterPtr kTasksFinished = nullptr;

// What the tasks of one loop share. Held by every task, so that a task that has sent its notice
// may still be returning when the loop has ended.
struct TaskContext {
  std::shared_ptr<resources::AdapterChannel> listener;
  std::shared_ptr<ResultChannel> errChan;
  std::shared_ptr<resources::BridgeManager> manager;
  std::vector<std::string> stages;
  std::shared_ptr<ToolSlots> slots;
  std::atomic<std::size_t> running = 0;
  // The results in the order their tasks ended, handed to the reader once all have: it only
  // needs them then, and is not woken for each.
  std::mutex mu;
  std::vector<Result> results;
  // The task threads not yet joined, by ticket, and the one that ended last. Each task that
  // ends joins the one that ended before it, and the loop joins the last: no task thread
  // outlives the loop (a thread still returning when the program ends could be stopped
  // holding a lock that the end of the process needs), and a thread's stack still goes soon
  // after its adapter has ended.
  std::map<uint64_t, std::thread> threads;
  std::thread endedLast;
};

}  // namespace

std::shared_ptr<ResultChannel> ExecuteAdapters(std::shared_ptr<resources::BridgeManager> manager,
                                               std::vector<std::string> stages, int jobs) {
  // Unbounded: the loop hands over every result at once.
  auto errChan = ResultChannel::Unbounded();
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
  auto context = std::make_shared<TaskContext>();
  context->listener = listener;
  context->errChan = errChan;
  context->manager = std::move(manager);
  context->stages = std::move(stages);
  context->slots = std::move(slots);
  uint64_t taken = 0;
  auto start = [&](common::AdapterPtr adapter) {
    // Announced before the task starts, so that a later adapter never finds its slot taken
    // by the first to ask.
    if (context->slots) context->slots->Expect(taken, adapter.get());
    context->running.fetch_add(1);
    // Kept under the lock from its start, so that the task finds its own thread when it ends.
    std::lock_guard lock(context->mu);
    context->threads.emplace(
        taken, std::thread([context, ticket = taken, adapter = std::move(adapter)] {
          Result result =
              RunAdapter(context->manager, adapter, context->stages, context->slots, ticket);
          if (context->slots) context->slots->Done(ticket);
          std::thread before;
          {
            std::lock_guard held(context->mu);
            context->results.push_back(std::move(result));
            auto own = context->threads.find(ticket);
            before = std::exchange(context->endedLast, std::move(own->second));
            context->threads.erase(own);
          }
          // The task that ended before this one has done all its work; only its return is left.
          if (before.joinable()) before.join();
          if (context->running.fetch_sub(1) == 1) context->listener->Send(kTasksFinished);
        }));
    ++taken;
  };

  while (std::optional<common::AdapterPtr> item = listener->Receive()) {
    if (*item != kTasksFinished) {
      start(std::move(*item));
      continue;
    }
    // A task started after the notice was sent is still running; it sends a notice of its own.
    if (context->running.load() > 0) continue;
    // Every task has ended; an adapter already waiting is started before the loop may end (a
    // notice of a task that ended meanwhile is passed over).
    std::optional<common::AdapterPtr> waiting;
    for (auto next = listener->TryReceive(); next.value; next = listener->TryReceive()) {
      if (*next.value != kTasksFinished) {
        waiting = std::move(next.value);
        break;
      }
    }
    if (!waiting) break;
    start(std::move(*waiting));
  }

  // Every task has handed over its result and joined the one before it; only the last one's
  // return is left.
  listener->Close();
  std::vector<Result> results;
  std::thread last;
  {
    std::lock_guard lock(context->mu);
    results = std::move(context->results);
    last = std::move(context->endedLast);
  }
  if (last.joinable()) last.join();
  for (Result& result : results) errChan->Send(std::move(result));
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
