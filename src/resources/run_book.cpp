// The run's side of the manager: gets checked against what their adapter consumes, parked or
// answered; registration and announcement to the listeners; kill queues; the stages' queueing.
#include "resources/run_book.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "base/quote.h"
#include "common/adapter_status.h"
#include "common/suggest.h"
#include "common/text.h"
#include "wildcards/match.h"

namespace resources {

using common::AdapterPtr;
using common::Status;

common::Error ModelConfigProcessingError(std::string_view adapterName, const common::Error& err) {
  // The cause is a new plain error with only the store's text, not the store's error itself.
  return common::Error(err.Text())
      .WithAdvice(err.Advice())
      .Wrap(fmt::format("processing of model configured with adapter {} failed with error",
                        adapterName),
            common::ErrorKind::ModelConfigProcessing);
}

std::optional<std::string> StageHint(std::string_view stage, const AdapterList& adapters) {
  std::vector<std::string> stages;
  for (const auto& adapter : adapters) {
    if (!wildcards::ContainsInStringSlice(stages, adapter->GetStage())) {
      stages.push_back(adapter->GetStage());
    }
  }
  if (stages.empty()) return std::nullopt;
  std::sort(stages.begin(), stages.end());
  std::vector<std::string_view> names(stages.begin(), stages.end());
  std::string text;
  if (auto closest = common::ClosestName(stage, names);
      closest && !common::EqualFold(*closest, stage)) {
    text = fmt::format("did you mean --stage {}? ", *closest);
  }
  return text + "Stages with adapters: " + common::JoinNames(names);
}

void RunBook::recordWait(const AdapterPtr& adapter, std::string_view key,
                         const ResourceStatus& entry) {
  std::vector<std::string> names;
  auto add = [&names](const AdapterPtr& producer) {
    if (!wildcards::Contains(names, producer->GetName())) names.push_back(producer->GetName());
  };
  if (const AdapterList* direct = adapters_.ProducersOf(entry.normalized)) {
    for (const AdapterPtr& producer : *direct) add(producer);
  }
  for (const auto& [pattern, list] : adapters_.WildcardProducers()) {
    if (!wildcards::MatchesPattern(pattern, entry.key)) continue;
    for (const AdapterPtr& producer : list) add(producer);
  }
  std::string message = fmt::format("Waiting for resource '{}' ", key);
  if (names.empty()) {
    message += "(no producer; waiting for a default adapter)";
  } else {
    message += "(producers: ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) message += ", ";
      message += names[i];
    }
    message += ')';
  }
  voice_.Record(auditing::NewEvent(adapter->GetName(), auditing::kEventWaitStarted,
                                   auditing::kLevelInfo, std::move(message)));
}

void RunBook::banish(const AdapterPtr& adapter) {
  adapter->SetStatus(common::kStatusKilled);
  auto it = killList_.find(adapter.get());
  if (it == killList_.end()) return;
  voice_.Say(auditing::kLevelInfo, "Killing adapter " + adapter->String());
  // The queue has room for this one error and is filled only here, once.
  it->second->TrySend(common::Error("Adapter killed by Bridge Manager"));
  killList_.erase(it);
}

void RunBook::Get(GetRequest get, Answers& answers) {
  if (get.adapter && !wildcards::MatchesPatternInList(get.adapter->Consumes(), get.key)) {
    voice_.Record(auditing::IllegalGetEvent(get.adapter->GetName(), get.key));
    banish(get.adapter);
    std::string text =
        fmt::format("resource {} not in this adapters list of consumed resources", get.key);
    answers.push_back(
        MakeAnswer(std::move(get), GetResponse{{}, common::Error(std::move(text))}, voice_));
    return;
  }
  // Kept for the wait's event, which follows the parking.
  const common::AdapterPtr adapter = get.adapter;
  const std::string key = adapter ? get.key : std::string();
  ResourceStatus& found = resources_.Entry(get.key);
  if (adapter && !found.isSet) {
    if (auto elsewhere = producedOnlyElsewhere(found)) {
      // The wait ends as it begins, with the error, so that the run record names the key.
      get.parkedAt = platform::Now();
      recordWait(adapter, key, found);
      answers.push_back(MakeAnswer(std::move(get), GetResponse{{}, std::move(*elsewhere)}, voice_));
      return;
    }
  }
  ResourceStatus* entry = resources_.Get(found, std::move(get), answers);
  if (!entry) return;
  if (adapter) recordWait(adapter, key, *entry);
  CheckDeadlock(answers);
}

void RunBook::registerDefault(const AdapterPtr& adapter) {
  for (const std::string& key : adapter->Produces()) {
    // A list holds an empty list from its declaration on: only a list that was set is served.
    if (resources_.Store().HasSetValue(key)) continue;
    if (adapters_.Defaults().contains(key)) {
      voice_.Warn(
          fmt::format("A default adapter already exists for the resource {}, overwriting it",
                      base::QuoteVisible(key)));
    }
    adapters_.SetDefault(key, adapter);
  }
}

void RunBook::fileProducers(const AdapterPtr& adapter) {
  // The entry of a produced key is made here, under its normalized spelling, as a get of it
  // would find it.
  for (const std::string& key : adapters_.AddProducer(adapter)) resources_.Entry(key);
}

bool RunBook::announce(const AdapterPtr& parent, const AdapterPtr& adapter) {
  adapters_.Add(adapter);
  bool delivered = false;
  for (const auto& listener : listeners_) {
    // A closed queue (its execution loop has ended) refuses at once.
    if (listener->Send(adapter)) delivered = true;
  }
  if (delivered) announced_.push_back(adapter);
  voice_.Record(auditing::NewEvent(parent ? parent->GetName() : std::string(kReporterBridge),
                                   auditing::kEventNewAdapterAdded, auditing::kLevelInfo,
                                   "New adapter loaded: " + adapter->GetName()));
  if (wildcards::ContainsInStringSlice(stages_, adapter->GetStage())) fileProducers(adapter);
  return delivered;
}

common::AddResult RunBook::Register(const AdapterPtr& parent, const AdapterPtr& adapter) {
  if (auto taken = adapters_.NameTaken(adapter)) return std::move(*taken);
  adapters_.TakeName(adapter);
  common::AddResult result{true, std::nullopt};
  if (adapter->AsAdapterConfig()->Type == kDefaultAdapterType) {
    registerDefault(adapter);
    return result;
  }
  announce(parent, adapter);
  CycleRefusal refusal;
  if (Status cycle = adapters_.CheckForCycles(adapter, {}, &refusal); !cycle) {
    adapters_.AddRefusedCycle(std::move(refusal));
    result.error = cycle.error();
  }
  return result;
}

common::AddResult RunBook::Add(const AdapterPtr& adapter) {
  auto taken = adapters_.NameTaken(adapter);
  // The same adapter met first in a state document: its model is declared all the same, so
  // that the order of --state and --adapters does not decide what is declared.
  if (taken && !taken->identical) return std::move(*taken);
  if (Status declared = resources_.Extend(adapter->GetModel()); !declared) {
    return common::AddResult{false,
                             ModelConfigProcessingError(adapter->GetName(), declared.error())};
  }
  if (taken) return std::move(*taken);
  return Register(nullptr, adapter);
}

void RunBook::Proxy(const AdapterPtr& adapter, std::shared_ptr<KillChannel> killChan) {
  killList_[adapter.get()] = std::move(killChan);
  proxied_[adapter.get()] = adapter;
  std::erase(announced_, adapter);
}

bool RunBook::Enable(const std::vector<std::string>& stages) {
  const AdapterList& adapters = adapters_.Registered();
  std::map<std::string, std::vector<AdapterPtr>, std::less<>> stageWiseAdapters;
  for (const auto& adapter : adapters) stageWiseAdapters[adapter->GetStage()].push_back(adapter);
  for (const std::string& stage : stages) {
    if (!stageWiseAdapters.contains(stage)) {
      voice_.Warn(fmt::format("no adapters queued for stage {}", stage));
      if (auto hint = StageHint(stage, adapters)) voice_.Warn(*hint);
    }
  }
  bool adapterReady = false;
  for (const auto& adapter : adapters) {
    // Only an adapter still to run is a candidate: one that has run (from a state document)
    // is neither left out nor queued.
    std::string status = adapter->GetStatus();
    if (status != common::kStatusLoaded && status != common::kStatusSkipped) continue;
    if (selection_.LeaveOut(adapter, stages)) continue;
    if (!wildcards::Contains(stages, common::ToLower(adapter->GetStage()))) continue;
    if (adapter->ChangeStatus({common::kStatusLoaded, common::kStatusSkipped},
                              common::kStatusQueued)) {
      adapterReady = true;
    }
  }
  if (!adapterReady) voice_.Warn("No adapters to run");
  return adapterReady;
}

std::shared_ptr<AdapterChannel> RunBook::Listen() {
  // Unbounded: the loop hands every adapter over without waiting, so a consumer that stops
  // reading cannot hold up any later request.
  auto listener = AdapterChannel::Unbounded();
  for (const auto& adapter : adapters_.Registered()) listener->Send(adapter);
  listeners_.push_back(listener);
  return listener;
}

}  // namespace resources
