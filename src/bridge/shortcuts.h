// Shortcuts: words that replace the whole run by a small job (help, version, --get).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/bridge.h"
#include "common/value.h"

namespace bridge {

/// The shortcut table by word (matched exactly, letter case included). Made on first use.
const std::map<std::string, StartupHandler, std::less<>>& ShortcutMap();

/// The help text, each line ended by a line feed.
extern const std::string_view helpText;
/// The second line that a developer build prints after its version.
inline constexpr std::string_view kDeveloperVersionNote =
    "*** This is a developer version of Bridge ***";

/// Prints the help text; 0.
ExitCode HelpProcessor(Bridge& bridge, const std::vector<std::string>& args);
/// Prints the version (and the developer note for "0.0.0"); 0.
ExitCode VersionProcessor(Bridge& bridge, const std::vector<std::string>& args);
/// --get KEY [STATEFILE]: prints the value of one resource of a state file (by default
/// bridge_state.json) as text, with no line feed; 0, or 9 on any failure.
ExitCode GetModeProcessor(Bridge& bridge, const std::vector<std::string>& args);

/// The shared first half of --get and --get-json (`word` names the shortcut in messages):
/// resets the recorder, checks the words (KEY [STATEFILE]), reads the state file against the
/// run's store and returns the value of KEY. On failure prints the message on standard error,
/// and, when the file holds KEY but nothing here declares it, one more line saying what to do.
/// With `unsetListAbsent`, a list that the file does not hold (the empty list of its
/// declaration) is not present either, as a scalar without a value is not.
std::optional<common::Value> ShortcutStateValue(Bridge& bridge, std::string_view word,
                                                const std::vector<std::string>& args,
                                                bool unsetListAbsent = false);

/// --get-json KEY [STATEFILE]: prints the value of one resource of a state file as compact
/// JSON, with no line feed; 0, or 9 on any failure, with the messages of --get.
ExitCode GetJsonModeProcessor(Bridge& bridge, const std::vector<std::string>& args);

/// --export FORMAT FILE [STATEFILE] as the first word of the command line: writes the values
/// of a state file (by default bridge_state.json) to FILE; 0, or 9 on any failure.
ExitCode ExportModeProcessor(Bridge& bridge, const std::vector<std::string>& args);

}  // namespace bridge
