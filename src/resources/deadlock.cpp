// The deadlock check of the run's side, which releases gets that nothing can serve any more and
// starts the default adapters that can. It runs on the manager loop.
#include <algorithm>

#include "common/adapter_status.h"
#include "common/text.h"
#include "resources/run_book.h"
#include "wildcards/match.h"

namespace resources {

using common::AdapterPtr;
using common::Status;

namespace {

/// True for an adapter blocked in a get.
bool isWaiting(const AdapterPtr& adapter) {
  return adapter->GetStatus() == common::kStatusWaiting;
}

}  // namespace

bool IsActive(std::string_view status) {
  return status == common::kStatusQueued || status == common::kStatusRunning ||
         status == common::kStatusInitializing;
}

bool RunBook::aboutToStart() {
  // An adapter announced during the run is queued by the execution framework's own thread,
  // after the announcement: until then it reads "loaded" and its keys would look abandoned.
  // It counts as active while an open listener may still start it, that is until its kill
  // queue is registered, its status changes, or every listener is closed.
  if (announced_.empty()) return false;
  bool anyOpen = std::any_of(listeners_.begin(), listeners_.end(),
                             [](const auto& listener) { return !listener->Closed(); });
  if (!anyOpen) {
    announced_.clear();
    return false;
  }
  std::erase_if(announced_, [](const AdapterPtr& adapter) {
    std::string status = adapter->GetStatus();
    return status != common::kStatusLoaded && status != common::kStatusSkipped;
  });
  return std::any_of(announced_.begin(), announced_.end(), [this](const AdapterPtr& adapter) {
    return wildcards::Contains(stages_, common::ToLower(adapter->GetStage())) &&
           !selection_.NotRun(adapter.get());
  });
}

bool RunBook::stillProducible(const ResourceStatus& entry) const {
  const bool anyOpen = std::any_of(listeners_.begin(), listeners_.end(),
                                   [](const auto& listener) { return !listener->Closed(); });
  auto live = [&](const AdapterPtr& adapter) {
    const std::string status = adapter->GetStatus();
    if (IsActive(status) || status == common::kStatusWaiting) return true;
    // Announced and not yet taken: it reads "loaded" until its execution loop queues it.
    return anyOpen && (status == common::kStatusLoaded || status == common::kStatusSkipped) &&
           std::find(announced_.begin(), announced_.end(), adapter) != announced_.end();
  };
  if (const AdapterList* direct = adapters_.ProducersOf(entry.normalized);
      direct && std::any_of(direct->begin(), direct->end(), live)) {
    return true;
  }
  for (const auto& [pattern, list] : adapters_.WildcardProducers()) {
    if (wildcards::MatchesPattern(pattern, entry.key) &&
        std::any_of(list.begin(), list.end(), live)) {
      return true;
    }
  }
  return false;
}

void RunBook::serveDefaultsAtOnce() {
  if (adapters_.Defaults().empty()) return;
  for (const auto& [entry, gets] : resources_.Waits().data) {
    // A key with a direct producer is never served by its default adapter, only answered from
    // the store once everything has ended.
    if (adapters_.ProducersOf(entry->normalized)) continue;
    if (!adapters_.Defaults().contains(entry->key) || stillProducible(*entry)) continue;
    startDefaultAdapter(adapters_.TakeDefault(entry->key));
  }
}

bool RunBook::producerWaiting(const ResourceStatus& entry) const {
  if (const AdapterList* direct = adapters_.ProducersOf(entry.normalized);
      direct && std::any_of(direct->begin(), direct->end(), isWaiting)) {
    return true;
  }
  for (const auto& [pattern, list] : adapters_.WildcardProducers()) {
    if (wildcards::MatchesPattern(pattern, entry.key) &&
        std::any_of(list.begin(), list.end(), isWaiting)) {
      return true;
    }
  }
  return false;
}

void RunBook::CheckDeadlock(Answers& answers) {
  rescueStranded();
  serveDefaultsAtOnce();
  // Any active adapter ends the check. The search starts at the one found last time, which in a
  // long pipeline is mostly still active, so that a check does not walk the finished ones.
  const AdapterList& adapters = adapters_.Registered();
  for (size_t k = 0, n = adapters.size(); k < n; ++k) {
    const size_t i = (activeHint_ + k) % n;
    if (IsActive(adapters[i]->GetStatus())) {
      activeHint_ = i;
      return;
    }
  }
  if (aboutToStart()) return;
  for (const auto& [entry, gets] : resources_.Waits().data) {
    if (producerWaiting(*entry)) continue;
    if (!adapters_.ProducersOf(entry->normalized)) {
      if (AdapterPtr fallback = adapters_.TakeDefault(entry->key)) {
        // The parked gets stay parked until the default adapter sets the key.
        startDefaultAdapter(fallback);
        return;
      }
      entry->err = common::Error::NotInitialized(entry->key);
    }
    resources_.Release(entry, answers);
    return;
  }
}

void RunBook::startDefaultAdapter(const AdapterPtr& adapter) {
  adapter->SetStatus(common::kStatusQueued);
  bool delivered = announce(nullptr, adapter);
  fileProducers(adapter);
  // With no open listener (the execution loop has ended, or none ever ran) nobody would run
  // it, and a "queued" adapter would stop every later check at once.
  if (delivered) {
    announcedDefaults_.push_back(adapter);
  } else {
    unattended_.push_back(adapter);
  }
}

void RunBook::rescueStranded() {
  // A default adapter handed to a listener queue just before its execution loop ended stays in
  // the closed queue. An execution loop closes its queue only after every adapter it took has
  // registered its kill queue, so an adapter still "queued" and never registered while every
  // listener is closed was not taken and never will be.
  if (announcedDefaults_.empty()) return;
  bool anyOpen = std::any_of(listeners_.begin(), listeners_.end(),
                             [](const auto& listener) { return !listener->Closed(); });
  std::vector<AdapterPtr> pending;
  for (auto& adapter : announcedDefaults_) {
    if (proxied_.contains(adapter.get()) || adapter->GetStatus() != common::kStatusQueued) {
      continue;
    }
    if (anyOpen) {
      pending.push_back(std::move(adapter));
    } else {
      unattended_.push_back(adapter);
    }
  }
  announcedDefaults_ = std::move(pending);
}

std::vector<AdapterPtr> RunBook::TakeUnattended() {
  return std::exchange(unattended_, {});
}

}  // namespace resources
