// One run of an adapter with its life-cycle: what the execution framework does for every adapter
// it starts, and what the manager does for a default adapter that no framework will take.
#pragma once

#include <memory>
#include <optional>

#include "common/adapters.h"
#include "common/error.h"
#include "resources/bridge_manager.h"

namespace resources {

/// Runs `adapter` once: registers its kill queue, gives it a state view of its own, sets
/// "running" and records "AdapterStarted", calls Execute, then sets "done" and records
/// "AdapterFinished", or sets "failed" and records "AdapterFailed", and tells the manager that it
/// has finished. When the manager killed the adapter during Execute, the kill error is the
/// outcome, whatever Execute returned. Returns the outcome: nullopt for success.
std::optional<common::Error> RunWithLifeCycle(const std::shared_ptr<BridgeManager>& manager,
                                              const common::AdapterPtr& adapter);

}  // namespace resources
