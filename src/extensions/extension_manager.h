// What extension loading needs from its caller (the bridge manager implements it).
#pragma once

#include <string_view>

#include "common/adapters.h"
#include "common/error.h"
#include "common/storage.h"

namespace extensions {

/// AddAdapter (of AdapterAdder) hands a new adapter to the manager; `added` is false when the
/// name is taken.
class ExtensionManager : public common::AdapterAdder {
 public:
  /// Adds resource declarations to the store's schema, with the naming checks.
  virtual common::Status ExtendState(const common::SchemaMap& schema) = 0;
  /// Records a warning event (reporter "Bridge"); the text is recorded unchanged.
  virtual void LogWarning(std::string_view message) = 0;
  /// A warning about a mistake in the pipeline's definitions (a duplicate name, an unknown
  /// member), which a manager may also keep as a finding.
  virtual void LogFinding(std::string_view message) { LogWarning(message); }
};

}  // namespace extensions
