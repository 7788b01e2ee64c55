// The execution framework: runs the adapters of a run's stages, each on a thread of its own, so
// that adapters that depend on each other's resources wait for one another through the manager.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/adapters.h"
#include "common/channel.h"
#include "common/error.h"
#include "execution/tool_slots.h"
#include "resources/bridge_manager.h"

namespace execution {

/// The start of the messages an adapter records when its tool waits for a slot of --jobs, and
/// when it gets one after that wait (followed by the seconds waited, as "0.250 s").
inline constexpr std::string_view kSlotWaitMessage = "Waiting for a free tool slot";
inline constexpr std::string_view kSlotGotMessage = "Got a free tool slot after ";

/// One result per adapter task: nullopt for success (or an adapter that was not to run), else
/// the adapter's error.
using Result = std::optional<common::Error>;
using ResultChannel = common::Channel<Result>;

/// Runs every adapter of `stages` and every adapter announced later while the run goes on.
/// Returns at once with an unbounded result queue: read it until it ends (Receive gives
/// nullopt); it carries one result per adapter task, in the order the tasks ended, all queued
/// together once the last task has ended. When the manager queues no adapter the queue is
/// returned already closed.
///
/// With `jobs` above 0, at most that many of the adapters' tools run at once (ToolSlots).
std::shared_ptr<ResultChannel> ExecuteAdapters(std::shared_ptr<resources::BridgeManager> manager,
                                               std::vector<std::string> stages, int jobs = 0);

/// The execution loop (runs on a thread of its own): starts one task per adapter taken from
/// `listener` (a thread that the next task to end joins, or the loop when it is the last), and
/// once the last task has finished closes `listener`, hands every task's result to `errChan` and closes it. An
/// adapter that is waiting in `listener` when the last task finishes is started first, so every
/// adapter handed to the queue before the loop ends runs. With `slots`, the adapters are numbered
/// in the order they are taken and their tools wait for a slot by that number.
void executeLoop(std::shared_ptr<resources::AdapterChannel> listener,
                 std::shared_ptr<ResultChannel> errChan,
                 std::shared_ptr<resources::BridgeManager> manager, std::vector<std::string> stages,
                 std::shared_ptr<ToolSlots> slots = nullptr);

/// Runs one adapter when it is to run: status "loaded" or "skipped" with its lower-cased stage
/// among `stages` (it becomes "queued"), or already "queued". Any other adapter is left untouched
/// and the result is nullopt. A run registers a kill queue, sets "running", records
/// "AdapterStarted", calls Execute with the adapter's own state view, then sets "done" and
/// records "AdapterFinished", or sets "failed" and records "AdapterFailed", and sends the finish
/// notice. When the manager killed the adapter during Execute, the kill error is the outcome,
/// whatever Execute returned.
Result RunAdapter(const std::shared_ptr<resources::BridgeManager>& manager,
                  const common::AdapterPtr& adapter, const std::vector<std::string>& stages);
/// The same, with the adapter's tool waiting for a slot of `slots` under `ticket`; a wait is
/// recorded as an event of the adapter.
Result RunAdapter(const std::shared_ptr<resources::BridgeManager>& manager,
                  const common::AdapterPtr& adapter, const std::vector<std::string>& stages,
                  const std::shared_ptr<ToolSlots>& slots, uint64_t ticket);

}  // namespace execution
