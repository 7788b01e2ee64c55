// Data documents and state documents: the JSON forms in which resource values leave and enter
// the system.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/adapters.h"
#include "common/error.h"
#include "common/storage.h"
#include "common/value.h"

namespace common {

/// The target of a merge: both implementations forward to the bridge manager, so every change
/// goes through the manager loop and produces its events.
class DataSetter {
 public:
  virtual ~DataSetter() = default;
  virtual Status Append(std::string_view key, const Value& value) = 0;
  virtual Status Set(std::string_view key, const Value& value) = 0;
};

// The rest of this header (MarshalJSON/UnmarshalJSON/ToFile of Storage, StateFile,
// StateFromFile, MergeStorage) is filled in with the document readers and writers.

}  // namespace common
