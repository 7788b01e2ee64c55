// What the library's command adapters (the configured executable, the default adapter) and the
// step cache share about running a tool: the exchange file, the run and its replay, the
// read-back. Only files of adapters/external include it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/storage.h"
#include "platform/system.h"
#include "resources/state.h"

namespace external {

/// The exchange file of one run. The directory, with everything in it, is removed when the
/// value goes away.
struct ExchangeFile {
  platform::TempDir Dir;
  std::string Path;
  /// The text written into the file for the tool.
  std::string Written;
};

/// Makes the exchange directory ("tempDir" and a random part, in the system's temporary
/// directory) and writes the data document of `store` into "data.json" there, indented.
common::Result<ExchangeFile> serializeState(const common::Storage& store);

/// Removes the exchange directory without following links; a link that the tool put in its
/// place is removed itself, with a warning through `state`. An error while removing is ignored.
void removeExchange(ExchangeFile& exchange, resources::State& state);

/// Where a run's log files are, for a caller that keeps what the tool printed.
struct ToolLogs {
  std::string stdoutPath;
  std::string stderrPath;
  /// The command line each begins with, before the tool's own output.
  std::string header;
};

/// How a tool is run beyond its command.
struct ToolOptions {
  /// When not empty, the exchange file's path goes to the tool in this environment variable
  /// instead of as its last argument.
  std::string exchangeVariable;
  /// Seconds after which the tool is ended and fails; 0 for no limit.
  double timeout = 0;
  /// Called once the tool has ended, before its output becomes events: the read-back of its
  /// results, so that a secret it produced is masked in its own output. Its log files are then
  /// masked again when the read-back made secrets known.
  std::function<void()> beforeOutput = {};
  /// When set, receives where the run's log files are, once they are made.
  ToolLogs* logs = nullptr;
};

/// Runs `command` with `exchangePath` appended as its last argument, no shell involved. Its
/// standard output and standard error go to the log files under ".bridge/<adapterName>" of the
/// working directory and to memory; after the child has ended, each non-empty line of its
/// standard output becomes an output event. A failed run reads "<stderr text>: <run error>"
/// when the child wrote to standard error, else the run error ("exit status N", a signal, a
/// program that cannot be started, a log file that cannot be made).
common::Status execCommand(const std::vector<std::string>& command, const std::string& adapterName,
                           const std::string& exchangePath, resources::State& state,
                           const ToolOptions& options);

/// For a run restored instead of made: the log files under ".bridge/<adapterName>" made anew,
/// each holding the command line, then `marker` as a line of its own, then the stored output;
/// `beforeOutput` called as after a run; the stored output's lines recorded as a run's lines
/// are; and the "CommandEnded" event. The stored texts are masked again with the masker of now.
common::Status replayToolOutput(const std::vector<std::string>& command,
                                const std::string& adapterName, const std::string& exchangePath,
                                resources::State& state, const ToolOptions& options,
                                std::string_view stdoutText, std::string_view stderrText,
                                std::string_view marker);

/// Reads the exchange file back, typed by the adapter's produced resources: sets every present
/// value whose key matches a pattern of `produce`, then merges the read store into the run's
/// store with `state` as the setter. The results file may be shared with other readers of the
/// same step; `written`, when not empty, is the text that went to the tool: members standing
/// unchanged in it are inputs the tool left alone, not dropped results.
common::Status deSerializeState(const std::vector<std::string>& produce, resources::State& state,
                                resources::ResultsFile& results, const std::string& written = {});

/// The outcome of a run and its read-back as one result: "<read error>: <run error>" when both
/// failed, with the kinds of both (the read error's chain around the run error), else
/// whichever failed, else success.
common::Status combineErrors(common::Status runError, common::Status readError);

}  // namespace external
