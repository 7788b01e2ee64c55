// Resource values from outside the run: KEY=VALUE words, BRIDGE_ environment variables and the
// values of a --state file. All of them are set through the manager under a reporter name of
// their own, so the log tells where every value came from.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/bridge.h"
#include "bridge/command_line_args.h"
#include "common/state_file.h"

namespace bridge {

/// Reporter names of the three inputs.
inline constexpr std::string_view kReporterCommandLine = "Command line argument";
inline constexpr std::string_view kReporterEnvironment = "Environment Variable";
inline constexpr std::string_view kReporterStateFile = "--state argument";

/// Limits of KEY=VALUE words, in bytes.
inline constexpr std::size_t kMaxKeyLength = 128;
inline constexpr std::size_t kMaxValueLength = 1024;

/// No error, or the key-length error (tested first) or the key-format error.
common::Status validateKey(std::string_view key);
/// No error, or the value-length error.
common::Status validateValue(std::string_view value);

/// Applies one KEY=VALUE word through the manager; false, after logging why, when the word is
/// refused.
bool applyLeftover(Bridge& bridge, std::string_view word);
/// The same, with the leftover after it (or empty), which a hint may name: -j 2 is --jobs 2.
bool applyLeftover(Bridge& bridge, std::string_view word, std::string_view next);
/// Applies the words in order and stops at the first refused one (9); earlier words stay set.
ExitCode applyLeftovers(Bridge& bridge, const std::vector<std::string>& words);

/// --state FILE: merges a state file into the store and registers its adapters. Also the data
/// setter of that merge.
class StateInput final : public CLIOption, public common::DataSetter {
 public:
  ExitCode Handle(Bridge& bridge, const std::vector<std::string>& args) override;
  int Priority() const override { return 2; }
  int Size() const override { return 1; }

  /// Forward to the manager with the reporter "--state argument".
  common::Status Set(std::string_view key, const common::Value& value) override;
  common::Status Append(std::string_view key, const common::Value& value) override;

  /// The run the merge writes into; set by Handle.
  Bridge* bridge = nullptr;
};

}  // namespace bridge
