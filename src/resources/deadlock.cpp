// The deadlock check, which releases gets that nothing can serve any more, and the cycle check,
// which refuses registrations that close a circle of adapters. Both run on the manager loop.
#include <algorithm>
#include <cstdint>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "common/text.h"
#include "common/utils/helpers.h"
#include "resources/adapter_run.h"
#include "resources/manager_internal.h"
#include "resources/state.h"

namespace resources {

using common::AdapterPtr;
using common::Status;

namespace {

/// True for an adapter blocked in a get.
bool isWaiting(const AdapterPtr& adapter) {
  return adapter->GetStatus() == common::kStatusWaiting;
}

std::string chainText(const std::vector<std::string>& chain) {
  std::string text = "[";
  for (size_t i = 0; i < chain.size(); ++i) {
    if (i > 0) text += ' ';
    text += chain[i];
  }
  return text + "]";
}

/// One run of the cycle check. The walk follows, from each adapter, every registered adapter
/// that consumes something it produces, carrying the chain of names walked so far. Followed
/// naively that visits every path of the dependency graph, which is exponential in a graph of
/// a few hundred adapters. A visit whose outcome is already known is skipped: a walk from an
/// adapter that found no cycle with chain C finds none with chain C2 either when every name of
/// C2 that the walk could meet (the names reachable from the adapter) is also in C. In a
/// graph without cycles and with distinct names that holds for every repeated visit, so each
/// adapter is walked once; the errors, the adapter marked "failed" and the order in which
/// they are found are those of the plain walk.
class cycleSearch {
 public:
  /// `chain`: the names walked before the first adapter. The search keeps records only of the
  /// adapters it walks, so a check costs what the walk from the new adapter costs, not what
  /// the number of registered adapters would.
  cycleSearch(BridgeManager::Impl& impl, std::vector<std::string> chain)
      : impl_(impl),
        prefix_(std::move(chain)),
        n_(impl.adapters.size()),
        nameId_(impl.consumers.nameIds),
        words_((impl.consumers.idOfName.size() + 63) / 64),
        inChain_(words_, 0) {}

  Status visit(size_t index) {
    if (produces(index).empty() || impl_.consumers.consumes[index].empty()) return {};
    push(index);
    Status result = walk(index);
    pop();
    return result;
  }

 private:
  using bits = std::vector<uint64_t>;

  Status walk(size_t index) {
    if (auto it = memo_.find(index); it != memo_.end() && known(index)) return {};
    const std::vector<size_t>& dependents = deps(index);
    for (size_t other : dependents) {
      if (test(inChain_, nameId_[other])) {
        impl_.adapters[index]->SetStatus(std::string(common::kStatusFailed));
        std::vector<std::string> names = prefix_;
        for (size_t i : chain_) names.push_back(impl_.adapters[i]->GetName());
        return common::Fail(fmt::format("Found adapter dependency cycle: {} already in {}",
                                        impl_.adapters[other]->GetName(), chainText(names)));
      }
    }
    for (size_t other : dependents) {
      if (Status found = visit(other); !found) return found;
    }
    memo_[index].push_back(inChain_);
    return {};
  }

  static bool test(const bits& set, size_t id) { return (set[id / 64] >> (id % 64)) & 1; }

  void mark(size_t id) {
    if (chainCount_[id]++ == 0) inChain_[id / 64] |= uint64_t{1} << (id % 64);
  }

  template <class V>
  using byIndex = std::unordered_map<size_t, V>;

  void push(size_t index) {
    chain_.push_back(index);
    mark(nameId_[index]);
  }

  void pop() {
    size_t id = nameId_[chain_.back()];
    chain_.pop_back();
    if (--chainCount_[id] == 0) inChain_[id / 64] &= ~(uint64_t{1} << (id % 64));
  }

  const std::vector<std::string>& produces(size_t index) {
    auto [it, added] = produces_.try_emplace(index);
    if (added) it->second = impl_.adapters[index]->Produces();
    return it->second;
  }

  /// The registered adapters, by registration index and in that order, that consume one of
  /// the adapter's produced entries; none for an adapter the walk does not enter.
  const std::vector<size_t>& deps(size_t index) {
    if (auto it = deps_.find(index); it != deps_.end()) return it->second;
    std::vector<size_t> found;
    const auto& idx = impl_.consumers;
    if (!idx.consumes[index].empty()) {
      for (const std::string& entry : produces(index)) {
        if (utils::HasWildcard(entry)) {
          for (size_t other = 0; other < n_; ++other) {
            if (utils::MatchesPatternInList(idx.consumes[other], entry)) found.push_back(other);
          }
          continue;
        }
        if (auto it = idx.exact.find(common::ToLower(entry)); it != idx.exact.end()) {
          found.insert(found.end(), it->second.begin(), it->second.end());
        }
        for (const auto& [other, pattern] : idx.wildcard) {
          if (utils::MatchesPattern(pattern, entry)) found.push_back(other);
        }
      }
      std::sort(found.begin(), found.end());
      found.erase(std::unique(found.begin(), found.end()), found.end());
    }
    return deps_.emplace(index, std::move(found)).first->second;
  }

  /// The names of every adapter reachable from `index` in one or more steps.
  const bits& reach(size_t index) {
    if (auto it = reach_.find(index); it != reach_.end()) return it->second;
    bits names(words_, 0);
    std::unordered_set<size_t> visited;
    std::vector<size_t> todo(deps(index).begin(), deps(index).end());
    while (!todo.empty()) {
      size_t next = todo.back();
      todo.pop_back();
      if (!visited.insert(next).second) continue;
      names[nameId_[next] / 64] |= uint64_t{1} << (nameId_[next] % 64);
      for (size_t d : deps(next)) {
        if (!visited.contains(d)) todo.push_back(d);
      }
    }
    return reach_.emplace(index, std::move(names)).first->second;
  }

  /// True when an earlier visit of `index` without a cycle settles the visit with the chain
  /// as it stands.
  bool known(size_t index) {
    const bits& reachable = reach(index);
    const std::vector<bits>& memo = memo_[index];
    return std::any_of(memo.begin(), memo.end(), [&](const bits& seen) {
      for (size_t w = 0; w < words_; ++w) {
        if (inChain_[w] & reachable[w] & ~seen[w]) return false;
      }
      return true;
    });
  }

  BridgeManager::Impl& impl_;
  std::vector<std::string> prefix_;
  size_t n_;
  const std::vector<size_t>& nameId_;  // by registration index
  size_t words_ = 0;
  std::vector<size_t> chain_;                   // registration indices of the names walked so far
  std::unordered_map<size_t, int> chainCount_;  // by name id: how often the name is in the chain
  bits inChain_;                                // by name id: whether the name is in the chain
  byIndex<std::vector<std::string>> produces_;
  byIndex<std::vector<size_t>> deps_;
  byIndex<bits> reach_;
  byIndex<std::vector<bits>> memo_;
};

}  // namespace

Status BridgeManager::Impl::CheckForCycles(const AdapterPtr& adapter,
                                           std::vector<std::string> chain) {
  // The adapter was registered just before the check, so its last registration is its index.
  for (size_t i = adapters.size(); i-- > 0;) {
    if (adapters[i] == adapter) return cycleSearch(*this, std::move(chain)).visit(i);
  }
  return {};
}

bool BridgeManager::Impl::aboutToStart() {
  // An adapter announced during the run is queued by the execution framework's own thread,
  // after the announcement: until then it reads "loaded" and its keys would look abandoned.
  // It counts as active while an open listener may still start it, that is until its kill
  // queue is registered, its status changes, or every listener is closed.
  if (announced.empty()) return false;
  bool anyOpen = std::any_of(adapterListeners.begin(), adapterListeners.end(),
                             [](const auto& listener) { return !listener->Closed(); });
  if (!anyOpen) {
    announced.clear();
    return false;
  }
  std::erase_if(announced, [](const AdapterPtr& adapter) {
    std::string status = adapter->GetStatus();
    return status != common::kStatusLoaded && status != common::kStatusSkipped;
  });
  return std::any_of(announced.begin(), announced.end(), [this](const AdapterPtr& adapter) {
    return utils::Contains(self->Stages, common::ToLower(adapter->GetStage())) &&
           !self->NotRun(adapter.get());
  });
}

bool BridgeManager::Impl::stillProducible(const resourceStatus& entry) const {
  const bool anyOpen = std::any_of(adapterListeners.begin(), adapterListeners.end(),
                                   [](const auto& listener) { return !listener->Closed(); });
  auto live = [&](const AdapterPtr& adapter) {
    const std::string status = adapter->GetStatus();
    if (isActive(status) || status == common::kStatusWaiting) return true;
    // Announced and not yet taken: it reads "loaded" until its execution loop queues it.
    return anyOpen && (status == common::kStatusLoaded || status == common::kStatusSkipped) &&
           std::find(announced.begin(), announced.end(), adapter) != announced.end();
  };
  if (std::any_of(entry.producers.begin(), entry.producers.end(), live)) return true;
  for (const auto& [pattern, list] : producers) {
    if (utils::MatchesPattern(pattern, entry.key) && std::any_of(list.begin(), list.end(), live)) {
      return true;
    }
  }
  return false;
}

void BridgeManager::Impl::serveDefaultsAtOnce(const WaitMap& waits) {
  if (defaultAdapters.empty()) return;
  for (const auto& [entry, gets] : waits.data) {
    // A key with a direct producer is never served by its default adapter, only answered from
    // the store once everything has ended.
    if (!entry->producers.empty()) continue;
    auto it = defaultAdapters.find(entry->key);
    if (it == defaultAdapters.end() || stillProducible(*entry)) continue;
    AdapterPtr fallback = it->second;
    defaultAdapters.erase(it);
    startDefaultAdapter(fallback);
  }
}

void BridgeManager::Impl::CheckDeadlock(WaitMap& waits) {
  rescueStranded();
  serveDefaultsAtOnce(waits);
  // Any active adapter ends the check. The search starts at the one found last time, which in a
  // long pipeline is mostly still active, so that a check does not walk the finished ones.
  for (size_t k = 0, n = adapters.size(); k < n; ++k) {
    const size_t i = (activeHint + k) % n;
    if (isActive(adapters[i]->GetStatus())) {
      activeHint = i;
      return;
    }
  }
  if (aboutToStart()) return;
  for (auto& [entry, gets] : waits.data) {
    if (std::any_of(entry->producers.begin(), entry->producers.end(), isWaiting)) continue;
    bool wildcardWaiting = false;
    for (const auto& [pattern, list] : producers) {
      if (utils::MatchesPattern(pattern, entry->key) &&
          std::any_of(list.begin(), list.end(), isWaiting)) {
        wildcardWaiting = true;
        break;
      }
    }
    if (wildcardWaiting) continue;
    if (entry->producers.empty()) {
      if (auto it = defaultAdapters.find(entry->key); it != defaultAdapters.end()) {
        // The parked gets stay parked until the default adapter sets the key.
        AdapterPtr fallback = it->second;
        defaultAdapters.erase(it);
        startDefaultAdapter(fallback);
        return;
      }
      entry->err = common::Error::NotInitialized(entry->key);
    }
    resourceStatus* released = entry;
    getResponse response = responseForStatus(*released);
    for (auto& get : waits.Pop(released)) answer(get, response);
    return;
  }
}

void BridgeManager::Impl::startDefaultAdapter(const AdapterPtr& adapter) {
  adapter->SetStatus(std::string(common::kStatusQueued));
  bool delivered = processRunReq(nullptr, adapter);
  updateProducers(adapter);
  // With no open listener (the execution loop has ended, or none ever ran) nobody would run
  // it, and a "queued" adapter would stop every later check at once.
  if (delivered) {
    announcedDefaults.push_back(adapter);
  } else {
    runUnattended(adapter);
  }
}

void BridgeManager::Impl::rescueStranded() {
  // A default adapter handed to a listener queue just before its execution loop ended stays in
  // the closed queue. An execution loop closes its queue only after every adapter it took has
  // registered its kill queue, so an adapter still "queued" and never registered while every
  // listener is closed was not taken and never will be.
  if (announcedDefaults.empty()) return;
  bool anyOpen = std::any_of(adapterListeners.begin(), adapterListeners.end(),
                             [](const auto& listener) { return !listener->Closed(); });
  std::vector<AdapterPtr> pending;
  for (auto& adapter : announcedDefaults) {
    if (proxied.contains(adapter.get()) || adapter->GetStatus() != common::kStatusQueued) continue;
    if (anyOpen) {
      pending.push_back(std::move(adapter));
    } else {
      runUnattended(adapter);
    }
  }
  announcedDefaults = std::move(pending);
}

void BridgeManager::Impl::runUnattended(const AdapterPtr& adapter) {
  std::thread([manager = self->shared_from_this(), adapter] {
    (void)RunWithLifeCycle(manager, adapter);
  }).detach();
}

}  // namespace resources
