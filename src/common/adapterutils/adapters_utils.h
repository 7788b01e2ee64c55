// The per-run output log files of external commands, and the output events made from what a
// command printed.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/clock.h"
#include "platform/file.h"

namespace resources {
class State;
}  // namespace resources

namespace adapterutils {

/// The two log files of one run, open for writing; each is closed when the value goes away.
struct StdLogFiles {
  platform::OutputFile Stdout;
  platform::OutputFile Stderr;
};

/// The local time of `time` as the log files' names begin: year, English month abbreviation,
/// two-digit day and the 24-hour time with dots, joined by underscores (2021_Aug_16_09.05.07).
std::string formatTimeStamp(platform::TimePoint time);

/// The log directory of the adapter `adapterName`: `workingDir`, then ".bridge", then the name.
/// Adapter names come from files, so a name that is not one plain path component (empty, ".",
/// "..", or holding "/" or "\") is refused: nothing is ever written outside ".bridge".
common::Result<std::string> LogDirectory(const std::string& workingDir,
                                         const std::string& adapterName);

/// Creates `directory` with its missing parents (permissions 0750) and in it the files
/// "<stamp>-stdout" and "<stamp>-stderr" (stamp: formatTimeStamp of now), each replacing a file
/// of that name and beginning with `commandText`. Returns both open for further writing.
common::Result<StdLogFiles> CreateStdLogFiles(std::string_view commandText,
                                              const std::string& directory);

/// Records every non-empty line of `captured` (split at line feeds; a carriage return stays with
/// its line) as an output event through `state`, in order, each text unchanged.
void LogToolStdout(resources::State& state, std::string_view captured);

/// The same split of `captured` handed to the view's LogErrorOutputs (recorded in verbose mode).
void LogToolStderr(resources::State& state, std::string_view captured);

/// The message of the "CommandEnded" event: "Command ended with <status>; standard output in
/// <stdout path>; standard error in <stderr path>".
std::string CommandEndedMessage(std::string_view status, std::string_view stdoutPath,
                                std::string_view stderrPath);

}  // namespace adapterutils
