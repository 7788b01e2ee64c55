// Merging a store read from a state document into the running system.
#include <type_traits>
#include <vector>

#include "common/state_file.h"
#include "common/state_file_internal.h"

namespace common {

namespace {

// Calls `each` with every element of a list value, in order, as a value of its own; stops at
// the first error.
template <class F>
Status forEachElement(const Value& value, F&& each) {
  return std::visit(
      [&each](const auto& v) -> Status {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::vector<std::string>> ||
                      std::is_same_v<T, std::vector<int64_t>> ||
                      std::is_same_v<T, std::vector<bool>> ||
                      std::is_same_v<T, std::vector<float>> || std::is_same_v<T, List>) {
          for (const auto& element : v) {
            using E = std::decay_t<decltype(element)>;
            Status status = each(Value(E(element)));
            if (!status) return status;
          }
        }
        return {};
      },
      static_cast<const ValueVariant&>(value));
}

}  // namespace

Status MergeStorage(const Storage& currentStore, const Storage& storeFromStateFile,
                    DataSetter& state) {
  for (const auto& [key, fromFile] : storeFromStateFile.Resources) {
    auto current = currentStore.Resources.find(key);
    if (current == currentStore.Resources.end()) {
      if (auto status = state.Set(key, fromFile.Value); !status) return status;
      continue;
    }
    const Resource& now = current->second;
    if (now.Type != fromFile.Type) continue;
    if (internal::ListLength(now.Value) == 0 && internal::ListLength(fromFile.Value) > 0) {
      auto status = forEachElement(
          fromFile.Value, [&](const Value& element) { return state.Append(key, element); });
      if (!status) return status;
    } else if (!now.Value.HasValue() && fromFile.Value.HasValue()) {
      if (auto status = state.Set(key, fromFile.Value); !status) return status;
    } else if (!now.IsSet() && fromFile.IsSet() && internal::ListLength(fromFile.Value) == 0) {
      // An empty list that was set counts as given: set, so that its consumers are served.
      if (auto status = state.Set(key, fromFile.Value); !status) return status;
    }
  }
  return {};
}

}  // namespace common
