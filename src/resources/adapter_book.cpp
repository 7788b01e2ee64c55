// The adapters' side of the manager: names, registration, default adapters, the consumer and
// producer indexes, and the cycle check, which refuses registrations that close a circle of
// adapters.
#include "resources/adapter_book.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "common/storage.h"
#include "common/text.h"
#include "wildcards/match.h"

namespace resources {

using common::AdapterPtr;
using common::Status;

namespace {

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
class CycleSearch {
 public:
  /// `chain`: the names walked before the first adapter. The search keeps records only of the
  /// adapters it walks, so a check costs what the walk from the new adapter costs, not what
  /// the number of registered adapters would.
  CycleSearch(const AdapterBook& book, std::vector<std::string> chain, CycleRefusal* refusal)
      : book_(book),
        refusal_(refusal),
        prefix_(std::move(chain)),
        n_(book.Registered().size()),
        nameId_(book.Consumers().nameIds),
        words_((book.Consumers().idOfName.size() + 63) / 64),
        inChain_(words_, 0) {}

  Status visit(size_t index) {
    if (produces(index).empty() || book_.Consumers().consumes[index].empty()) return {};
    push(index);
    Status result = walk(index);
    pop();
    return result;
  }

 private:
  using Bits = std::vector<uint64_t>;

  Status walk(size_t index) {
    if (auto it = memo_.find(index); it != memo_.end() && known(index)) return {};
    const std::vector<size_t>& dependents = deps(index);
    for (size_t other : dependents) {
      if (test(inChain_, nameId_[other])) {
        book_.Registered()[index]->SetStatus(common::kStatusFailed);
        std::vector<std::string> names = prefix_;
        for (size_t i : chain_) names.push_back(book_.Registered()[i]->GetName());
        std::string text = fmt::format("Found adapter dependency cycle: {} already in {}",
                                       book_.Registered()[other]->GetName(), chainText(names));
        if (refusal_ != nullptr) {
          *refusal_ = {book_.Registered()[index]->GetName(), closingEntry(index, other), text};
        }
        return common::Fail(std::move(text));
      }
    }
    for (size_t other : dependents) {
      if (Status found = visit(other); !found) return found;
    }
    memo_[index].push_back(inChain_);
    return {};
  }

  /// The first entry `index` produces that `other` consumes.
  std::string closingEntry(size_t index, size_t other) {
    for (const std::string& entry : produces(index)) {
      if (wildcards::MatchesPatternInList(book_.Consumers().consumes[other], entry)) return entry;
    }
    return {};
  }

  static bool test(const Bits& set, size_t id) { return (set[id / 64] >> (id % 64)) & 1; }

  void mark(size_t id) {
    if (chainCount_[id]++ == 0) inChain_[id / 64] |= uint64_t{1} << (id % 64);
  }

  template <class V>
  using ByIndex = std::unordered_map<size_t, V>;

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
    if (added) it->second = book_.Registered()[index]->Produces();
    return it->second;
  }

  /// The registered adapters, by registration index and in that order, that consume one of
  /// the adapter's produced entries; none for an adapter the walk does not enter.
  const std::vector<size_t>& deps(size_t index) {
    if (auto it = deps_.find(index); it != deps_.end()) return it->second;
    std::vector<size_t> found;
    const auto& idx = book_.Consumers();
    if (!idx.consumes[index].empty()) {
      for (const std::string& entry : produces(index)) {
        if (wildcards::HasWildcard(entry)) {
          for (size_t other = 0; other < n_; ++other) {
            if (wildcards::MatchesPatternInList(idx.consumes[other], entry)) found.push_back(other);
          }
          continue;
        }
        if (auto it = idx.exact.find(common::ToLower(entry)); it != idx.exact.end()) {
          found.insert(found.end(), it->second.begin(), it->second.end());
        }
        for (const auto& [other, pattern] : idx.wildcard) {
          if (wildcards::MatchesPattern(pattern, entry)) found.push_back(other);
        }
      }
      std::sort(found.begin(), found.end());
      found.erase(std::unique(found.begin(), found.end()), found.end());
    }
    return deps_.emplace(index, std::move(found)).first->second;
  }

  /// The names of every adapter reachable from `index` in one or more steps.
  const Bits& reach(size_t index) {
    if (auto it = reach_.find(index); it != reach_.end()) return it->second;
    Bits names(words_, 0);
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
    const Bits& reachable = reach(index);
    const std::vector<Bits>& memo = memo_[index];
    return std::any_of(memo.begin(), memo.end(), [&](const Bits& seen) {
      for (size_t w = 0; w < words_; ++w) {
        if (inChain_[w] & reachable[w] & ~seen[w]) return false;
      }
      return true;
    });
  }

  const AdapterBook& book_;
  CycleRefusal* refusal_;
  std::vector<std::string> prefix_;
  size_t n_;
  const std::vector<size_t>& nameId_;  // by registration index
  size_t words_ = 0;
  std::vector<size_t> chain_;                   // registration indices of the names walked so far
  std::unordered_map<size_t, int> chainCount_;  // by name id: how often the name is in the chain
  Bits inChain_;                                // by name id: whether the name is in the chain
  ByIndex<std::vector<std::string>> produces_;
  ByIndex<std::vector<size_t>> deps_;
  ByIndex<Bits> reach_;
  ByIndex<std::vector<Bits>> memo_;
};

}  // namespace

std::optional<common::AddResult> AdapterBook::NameTaken(const AdapterPtr& adapter) const {
  auto it = names_.find(adapter->GetName());
  if (it == names_.end()) return std::nullopt;
  common::AddResult refused;
  refused.identical =
      common::SameDefinition(*it->second->AsAdapterConfig(), *adapter->AsAdapterConfig());
  refused.holder = it->second;
  return refused;
}

void AdapterBook::TakeName(const AdapterPtr& adapter) {
  names_.emplace(adapter->GetName(), adapter);
}

bool AdapterBook::HasRegistered(std::string_view name) const {
  return std::any_of(adapters_.begin(), adapters_.end(),
                     [&](const AdapterPtr& registered) { return registered->GetName() == name; });
}

void AdapterBook::Add(const AdapterPtr& adapter) {
  adapters_.push_back(adapter);
  // Index the consumed patterns for the cycle check.
  size_t index = adapters_.size() - 1;
  std::vector<std::string> consumes = adapter->Consumes();
  for (const std::string& pattern : consumes) {
    if (wildcards::HasWildcard(pattern)) {
      consumers_.wildcard.emplace_back(index, pattern);
    } else {
      auto& list = consumers_.exact[common::ToLower(pattern)];
      if (list.empty() || list.back() != index) list.push_back(index);
    }
  }
  consumers_.consumes.push_back(std::move(consumes));
  const std::string& name = adapter->GetName();
  consumers_.nameIds.push_back(
      consumers_.idOfName.emplace(common::ToLower(name), consumers_.idOfName.size()).first->second);
}

bool AdapterBook::SetDefault(const std::string& key, const AdapterPtr& adapter) {
  auto [it, added] = defaults_.insert_or_assign(key, adapter);
  (void)it;
  return !added;
}

AdapterPtr AdapterBook::TakeDefault(std::string_view key) {
  auto it = defaults_.find(key);
  if (it == defaults_.end()) return nullptr;
  AdapterPtr fallback = it->second;
  defaults_.erase(it);
  return fallback;
}

std::vector<std::string> AdapterBook::AddProducer(const AdapterPtr& adapter) {
  std::vector<std::string> plain;
  for (const std::string& produced : adapter->Produces()) {
    std::string normalized = common::StoreKey(produced);
    if (wildcards::HasWildcard(normalized)) {
      wildcardProducers_[normalized].push_back(adapter);
    } else {
      producers_[normalized].push_back(adapter);
      plain.push_back(std::move(normalized));
    }
  }
  return plain;
}

const AdapterList* AdapterBook::ProducersOf(const std::string& normalized) const {
  auto it = producers_.find(normalized);
  return it == producers_.end() ? nullptr : &it->second;
}

Status AdapterBook::CheckForCycles(const AdapterPtr& adapter, std::vector<std::string> chain,
                                   CycleRefusal* refusal) const {
  // The adapter was registered just before the check, so its last registration is its index.
  for (size_t i = adapters_.size(); i-- > 0;) {
    if (adapters_[i] == adapter) return CycleSearch(*this, std::move(chain), refusal).visit(i);
  }
  return {};
}

}  // namespace resources
