// --only: which adapters of the run's stages this run leaves to other jobs, and what a get of a
// key that only those adapters produce gets instead of a wait that nothing would end.
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "common/adapter_status.h"
#include "common/text.h"
#include "resources/dependency_graph.h"
#include "resources/manager_internal.h"
#include "resources/run_book.h"
#include "wildcards/match.h"

namespace resources {

using common::AdapterPtr;

namespace {

// "*" stands for any run of characters, also none; every other character stands for itself.
bool globMatch(std::string_view pattern, std::string_view name) {
  size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

bool MatchesOnly(const std::vector<std::string>& patterns, std::string_view name) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& pattern) { return globMatch(pattern, name); });
}

void Selection::SetOnly(std::vector<std::string> patterns) {
  std::lock_guard lock(mu_);
  only_ = std::move(patterns);
}

std::vector<std::string> Selection::Only() const {
  std::lock_guard lock(mu_);
  return only_;
}

bool Selection::NotRun(const common::Adapter* adapter) const {
  std::lock_guard lock(mu_);
  return notRun_.contains(adapter);
}

bool Selection::LeaveOut(const AdapterPtr& adapter, const std::vector<std::string>& stages) {
  std::lock_guard lock(mu_);
  if (only_.empty() || adapter->GetType() == kDefaultAdapterType) return false;
  if (!wildcards::Contains(stages, common::ToLower(adapter->GetStage()))) return false;
  if (MatchesOnly(only_, adapter->GetName())) return false;
  notRun_.insert(adapter.get());
  return true;
}

void BridgeManager::SetOnly(std::vector<std::string> patterns) {
  impl_->selection.SetOnly(std::move(patterns));
}

std::vector<std::string> BridgeManager::Only() const {
  return impl_->selection.Only();
}

bool BridgeManager::NotRun(const common::Adapter* adapter) const {
  return impl_->selection.NotRun(adapter);
}

std::optional<common::Error> RunBook::producedOnlyElsewhere(const ResourceStatus& entry) {
  std::vector<AdapterPtr> all;
  if (const AdapterList* direct = adapters_.ProducersOf(entry.normalized)) all = *direct;
  for (const auto& [pattern, list] : adapters_.WildcardProducers()) {
    if (wildcards::MatchesPattern(pattern, entry.key))
      all.insert(all.end(), list.begin(), list.end());
  }
  if (all.empty()) return std::nullopt;
  // A producer that runs here, or ran in the job whose state this run read, decides as usual.
  for (const AdapterPtr& producer : all) {
    if (!selection_.NotRun(producer.get())) return std::nullopt;
  }
  if (AdapterPtr fallback = adapters_.TakeDefault(entry.key)) {
    startDefaultAdapter(fallback);
    return std::nullopt;
  }
  const std::string producer = all.front()->GetName();
  return common::Error(fmt::format("needs {} from adapter {}, which this job does not run: pass "
                                   "{}'s state with --state",
                                   entry.key, producer, producer),
                       common::ErrorKind::NotInitialized, entry.key);
}

}  // namespace resources
