// One run of an adapter with its life-cycle: what the execution framework does for every adapter
// it starts, and what the manager does for a default adapter that no framework will take.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "common/adapters.h"
#include "common/error.h"
#include "resources/bridge_manager.h"
#include "resources/state.h"

namespace resources {

/// Runs `adapter` once: registers its kill queue, gives it a state view of its own, sets
/// "running" and records "AdapterStarted", calls Execute, then sets "done" and records
/// "AdapterFinished", or sets "failed" and records "AdapterFailed", and tells the manager that it
/// has finished. When the manager killed the adapter during Execute, the kill error is the
/// outcome, whatever Execute returned. Returns the outcome: nullopt for success.
/// `slots`, when given, is how the adapter's tool waits for a slot of the run's limit on tools
/// running at once; it gets the adapter's state view, to record the wait.
std::optional<common::Error> RunWithLifeCycle(
    const std::shared_ptr<BridgeManager>& manager, const common::AdapterPtr& adapter,
    const std::function<std::unique_ptr<ToolSlot>(State&)>& slots = {});

}  // namespace resources
