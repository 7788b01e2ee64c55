// The configured executable adapter: runs an external command as a child process and exchanges
// resources with it through one JSON file, "data.json" in a fresh temporary directory, whose
// path the command receives as its last argument.
#pragma once

#include <string>
#include <vector>

#include "common/adapters.h"
#include "common/error.h"
#include "resources/state.h"

namespace external {

/// The adapter of types "ConfiguredExecutable" and "json".
class ConfiguredExecutableAdapter final : public common::ConfiguredAdapter {
 public:
  ConfiguredExecutableAdapter(common::AdapterConfigPtr config, common::ConfigValues values)
      : ConfiguredAdapter(std::move(config)), values_(std::move(values)) {}

  /// The "optional" entries, then the "require" entries, each in their given order.
  std::vector<std::string> Consumes() const override;
  /// The "produce" list as given.
  std::vector<std::string> Produces() const override;
  /// Loads the inputs, writes the exchange file, runs the command, reads the produced values
  /// and the new adapters back from the file, and removes the exchange directory on every way
  /// out. Values set before a failure stay set.
  common::Status Execute(resources::State& state) override;

  const common::ConfigValues& Values() const { return values_; }

 private:
  common::ConfigValues values_;
};

/// Builds the adapter from its record: the "config" block read as ConfigValues. A record
/// without a "config" block fails with the JSON reader's error for empty input.
common::Result<common::AdapterPtr> registerFunc(common::AdapterConfigPtr config);

}  // namespace external
