// The default adapter: supplies the value of one resource when nothing else does, either a
// fixed value from its configuration (set form) or one target resource taken from the result
// file of an external command (target form).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adapters/external/configured_executable_internal.h"
#include "common/adapters.h"
#include "common/error.h"
#include "json/json_fwd.h"
#include "resources/state.h"

namespace external {

/// The "set" object of a default adapter's configuration.
struct SetConfig {
  std::string Key;
  /// The value as written; null when the member is missing.
  std::shared_ptr<const json::Document> Value;
};

/// The "config" block of a default adapter.
struct DefaultConfig {
  SetConfig Set;
  std::vector<std::string> Command;
  std::vector<std::string> Optional;
  std::string Target;
};

/// Reads a "config" block: keys matched ignoring letter case (the last match wins), unknown keys
/// ignored, null or missing leaves a field empty, a wrong JSON kind is an error.
common::Result<DefaultConfig> defaultConfigFromJson(const json::Document& doc);

/// The configuration's own checks: a key or a target, and no "*" in either.
common::Status doValidation(const DefaultConfig& config);

/// The adapter of type "default". The set form is chosen when `set.key` is not empty; then the
/// command and the target are not used.
class DefaultAdapter final : public common::ConfiguredAdapter {
 public:
  DefaultAdapter(common::AdapterConfigPtr record, DefaultConfig config);

  /// `set.key` alone in the set form, else `target` alone.
  std::vector<std::string> Produces() const override;
  /// The "optional" list as given.
  std::vector<std::string> Consumes() const override;
  /// Set form: sets `set.key` to `set.value`. Target form: runs the command as a configured
  /// executable does and sets only the target from its result file; new adapters in that file
  /// are not read.
  common::Status Execute(resources::State& state) override;

  const DefaultConfig& Config() const { return config_; }

  /// The steps of the target form; set when the adapter is built, replaceable in tests.
  /// runCommand calls its last argument, the read-back, before it records the tool's output
  /// (see ToolOptions::beforeOutput), or not at all; then it follows the run.
  std::function<common::Status(const std::vector<std::string>&, const std::string&,
                               const std::string&, resources::State&, const std::function<void()>&)>
      runCommand;
  std::function<common::Result<ExchangeFile>(const common::Storage&)> serialize;
  /// deserialize reads the results from the exchange file; its last argument is the text that
  /// went to the tool, whose members the tool left alone are no results.
  std::function<common::Status(const std::vector<std::string>&, resources::State&,
                               const std::string&, const std::string&)>
      deserialize;

 private:
  common::Status executeSet(resources::State& state);
  common::Status executeTarget(resources::State& state);

  DefaultConfig config_;
};

/// Builds a default adapter from its record: reads the "config" block (a record without one
/// fails with the JSON reader's error for empty input), checks it with doValidation, and sets
/// the three steps to those of the configured executable adapter.
common::Result<common::AdapterPtr> defaultAdapterRegister(common::AdapterConfigPtr record);

}  // namespace external
