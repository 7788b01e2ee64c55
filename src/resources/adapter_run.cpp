#include "resources/adapter_run.h"

#include <string>
#include <utility>

#include "auditing/audit.h"
#include "common/adapter_status.h"
#include "resources/state.h"

namespace resources {

std::optional<common::Error> RunWithLifeCycle(
    const std::shared_ptr<BridgeManager>& manager, const common::AdapterPtr& adapter,
    const std::function<std::unique_ptr<ToolSlot>(State&)>& slots) {
  auto killChan = KillChannel::Make(1);
  manager->NewAdapterProxy(adapter, killChan);
  std::unique_ptr<State> state = NewAdapterState(manager, adapter);
  if (slots) {
    State* view = state.get();
    state->SetToolSlots([&slots, view] { return slots(*view); });
  }

  adapter->SetStatus(std::string(common::kStatusRunning));
  state->Record(auditing::NewEvent("", auditing::kEventAdapterStarted, auditing::kLevelInfo,
                                   "Starting Adapter"));
  common::Status executed = adapter->Execute(*state);

  // A kill does not interrupt Execute; when both a kill and the adapter's own result are there,
  // the kill wins: the adapter broke its declared inputs, whatever it made of the refused get.
  std::optional<common::Error> outcome;
  if (auto killed = killChan->TryReceive(); killed.value) {
    outcome = std::move(*killed.value);
  } else if (!executed) {
    outcome = std::move(executed.error());
  }

  if (outcome) {
    // Failure texts quote what commands wrote to standard error.
    if (std::string masked; state->Masks()->Mask(outcome->Text(), masked)) {
      outcome = common::Error(std::move(masked), outcome->Kind());
    }
    adapter->SetStatus(std::string(common::kStatusFailed));
    state->Record(auditing::AdapterFailedEvent(outcome));
  } else {
    adapter->SetStatus(std::string(common::kStatusDone));
    state->Record(auditing::NewEvent("", auditing::kEventAdapterFinished, auditing::kLevelInfo,
                                     "Adapter finished"));
  }
  manager->FinishAdapter(adapter);
  return outcome;
}

}  // namespace resources
