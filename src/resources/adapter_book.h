// The adapters' side of the manager: the registered adapters and their names, the default
// adapters kept aside, the indexes of what adapters consume and produce, and the cycle search.
// A plain class: the manager loop is the one thread that touches it, and a test drives it with
// calls.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/adapters.h"
#include "common/error.h"

namespace resources {

/// The type text by which the manager recognises a default adapter (exact, lower case).
inline constexpr std::string_view kDefaultAdapterType = "default";

using AdapterList = std::vector<common::AdapterPtr>;

/// A registration refused for closing a dependency cycle: the adapter marked "failed" (the one
/// whose consumer closes the circle), the entry it produces through which the circle closes,
/// and the error's text.
struct CycleRefusal {
  std::string adapter;
  std::string key;
  std::string error;
};

class AdapterBook {
 public:
  /// Every registered adapter, in registration order (default adapters only once started).
  const AdapterList& Registered() const { return adapters_; }
  /// The default adapters kept aside, by the key they produce as they spell it.
  const std::map<std::string, common::AdapterPtr, std::less<>>& Defaults() const {
    return defaults_;
  }
  /// Registrations refused for closing a dependency cycle, in the order refused.
  const std::vector<CycleRefusal>& RefusedCycles() const { return refusals_; }
  void AddRefusedCycle(CycleRefusal refusal) { refusals_.push_back(std::move(refusal)); }

  /// Whether `adapter` may be taken under its name: nullopt when the name is free, else the
  /// answer to give (not added; `identical` when the holder of the name has the same definition).
  std::optional<common::AddResult> NameTaken(const common::AdapterPtr& adapter) const;
  /// Every adapter accepted under its name, default adapters included: one adapter per name.
  void TakeName(const common::AdapterPtr& adapter);
  /// True when a registered adapter has exactly this name (letter case counts).
  bool HasRegistered(std::string_view name) const;

  /// Appends a registered adapter and indexes what it consumes.
  void Add(const common::AdapterPtr& adapter);
  /// Keeps `adapter` aside as the default of `key`; true when it replaced another one.
  bool SetDefault(const std::string& key, const common::AdapterPtr& adapter);
  /// Takes the default adapter of `key` out (nullptr when there is none).
  common::AdapterPtr TakeDefault(std::string_view key);

  /// Files what `adapter` produces as producer of those keys; gives the normalized plain keys.
  std::vector<std::string> AddProducer(const common::AdapterPtr& adapter);
  /// The producers filed under a normalized plain key (nullptr: none).
  const AdapterList* ProducersOf(const std::string& normalized) const;
  /// The producers filed under wildcard patterns, by normalized pattern.
  const std::map<std::string, AdapterList, std::less<>>& WildcardProducers() const {
    return wildcardProducers_;
  }

  /// Whether registering `adapter` (the last registered) closed a cycle: the walk follows,
  /// from it, every registered adapter that consumes something it produces; the adapter that
  /// reaches a name already walked is marked "failed" and the error names the chain.
  /// `chain`: the names walked before the adapter. On a cycle, `refusal` (when given) tells
  /// which adapter was marked and through which entry.
  common::Status CheckForCycles(const common::AdapterPtr& adapter, std::vector<std::string> chain,
                                CycleRefusal* refusal = nullptr) const;

  /// Consumed patterns of the registered adapters, for finding an adapter's dependents.
  struct ConsumerIndex {
    std::vector<std::vector<std::string>> consumes;              // by registration index
    std::unordered_map<std::string, std::vector<size_t>> exact;  // lower-cased plain pattern
    std::vector<std::pair<size_t, std::string>> wildcard;        // patterns with a "*" part
    /// By registration index: one id per lower-cased name, numbered in order of first use.
    std::vector<size_t> nameIds;
    std::unordered_map<std::string, size_t> idOfName;  // lower-cased name
  };
  const ConsumerIndex& Consumers() const { return consumers_; }

 private:
  AdapterList adapters_;
  std::map<std::string, common::AdapterPtr, std::less<>> defaults_;
  std::map<std::string, common::AdapterPtr, std::less<>> names_;
  std::vector<CycleRefusal> refusals_;
  ConsumerIndex consumers_;
  std::unordered_map<std::string, AdapterList> producers_;  // by normalized plain key
  std::map<std::string, AdapterList, std::less<>> wildcardProducers_;
};

}  // namespace resources
