#include "resources/adapter_run.h"

#include <string>
#include <utility>

#include "auditing/audit.h"
#include "common/adapter_status.h"
#include "resources/state.h"
#include "wildcards/match.h"

namespace resources {

namespace {

// The key of the first not-initialized error in `error`'s chain, if any.
const base::Error* notInitialized(const common::Error& error) {
  for (const base::Error* e = &error; e != nullptr; e = e->Cause()) {
    if (e->Kind() == base::ErrorKind::NotInitialized) return e;
  }
  return nullptr;
}

// After a failure for want of a value: which producers of the key have ended without setting
// it, so that the failure points at them.
void recordEndedProducers(BridgeManager& manager, State& state, const common::AdapterPtr& adapter,
                          const common::Error& error) {
  const base::Error* unset = notInitialized(error);
  if (unset == nullptr || unset->Key().empty()) return;
  std::vector<std::string> ended;
  for (const common::AdapterPtr& other : manager.Adapters()) {
    if (other == adapter) continue;
    const std::string status = other->GetStatus();
    if (status != common::kStatusDone && status != common::kStatusFailed) continue;
    if (!wildcards::MatchesPatternInList(other->Produces(), unset->Key())) continue;
    ended.push_back(fmt::format("{} ({})", other->GetName(), status));
  }
  if (ended.empty()) return;
  std::string names;
  for (const std::string& name : ended) {
    if (!names.empty()) names += ", ";
    names += name;
  }
  state.Record(
      auditing::NewEvent("", auditing::kEventMessage, auditing::kLevelError,
                         fmt::format("{}: {} {} ended without setting it", unset->Message(),
                                     ended.size() == 1 ? "its producer" : "its producers", names)));
}

}  // namespace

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

  adapter->SetStatus(common::kStatusRunning);
  state->Record(auditing::NewEvent("", auditing::kEventAdapterStarted, auditing::kLevelInfo,
                                   "Starting Adapter"));
  common::Status executed = adapter->Execute(*state);

  // A kill does not interrupt Execute; when both a kill and the adapter's own result are there,
  // the kill wins: the adapter broke its declared inputs, whatever it made of the refused get.
  std::optional<common::Error> outcome;
  std::optional<common::Error> unmasked;
  if (auto killed = killChan->TryReceive(); killed.value) {
    outcome = std::move(*killed.value);
  } else if (!executed) {
    outcome = std::move(executed.error());
  }

  if (outcome) {
    unmasked = outcome;
    // Failure texts quote what commands wrote to standard error.
    if (std::string masked; state->Masks()->Mask(outcome->Text(), masked)) {
      outcome = common::Error(std::move(masked), outcome->Kind());
    }
    adapter->SetStatus(common::kStatusFailed);
    state->Record(auditing::AdapterFailedEvent(outcome));
    recordEndedProducers(*manager, *state, adapter, *unmasked);
  } else {
    adapter->SetStatus(common::kStatusDone);
    state->Record(auditing::NewEvent("", auditing::kEventAdapterFinished, auditing::kLevelInfo,
                                     "Adapter finished"));
  }
  manager->FinishAdapter(adapter);
  return outcome;
}

}  // namespace resources
