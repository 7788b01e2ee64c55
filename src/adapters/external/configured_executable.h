// The configured executable adapter: runs an external command as a child process and exchanges
// resources with it through one JSON file, "data.json" in a fresh temporary directory, whose
// path the command receives as its last argument.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/adapters.h"
#include "common/error.h"
#include "common/storage.h"
#include "platform/process.h"
#include "platform/system.h"
#include "resources/state.h"

namespace external {

/// The adapter of types "ConfiguredExecutable" and "json".
class configuredExecutableAdapter final : public common::ConfiguredAdapter {
 public:
  configuredExecutableAdapter(common::AdapterConfigPtr config, common::ConfigValues values)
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

/// Runs `command` with `exchangePath` appended as its last argument, no shell involved. Its
/// standard output and standard error go to the log files under ".bridge/<adapterName>" of the
/// working directory and to memory; after the child has ended, each non-empty line of its
/// standard output becomes an output event. A failed run reads "<stderr text>: <run error>"
/// when the child wrote to standard error, else the run error ("exit status N", a signal, a
/// program that cannot be started, a log file that cannot be made).
common::Status execCommand(const std::vector<std::string>& command, const std::string& adapterName,
                           const std::string& exchangePath, resources::State& state);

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

/// execCommand with `options`.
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
/// store with `state` as the setter.
common::Status deSerializeState(const std::vector<std::string>& produce, resources::State& state,
                                const std::string& exchangePath);
/// deSerializeState from a results file that other readers of the same step share; `written`,
/// when not empty, is the text that went to the tool (see droppedWarnings).
common::Status deSerializeState(const std::vector<std::string>& produce, resources::State& state,
                                resources::ResultsFile& results, const std::string& written = {});

/// Builds and adds, in order, the adapters of the file's "adapters" list, each with the status
/// "loaded". Stops at the first failure; adapters added before it stay added.
common::Status loadAdapters(common::AdapterAdder& adder, const std::string& exchangePath);
common::Status loadAdapters(common::AdapterAdder& adder, resources::ResultsFile& results);

/// Records a warning through `state` for every member of the result file that the read-back
/// did not take into `taken` (see DroppedMemberWarnings); under --strict they fail the run of
/// the adapter: the error holds them all.
common::Status reportDropped(resources::State& state, resources::ResultsFile& results,
                             const common::Storage& taken, const std::vector<std::string>& produce,
                             const std::string& written = {});
/// The warnings of reportDropped, without recording them; the members that stand unchanged in
/// `written` (the exchange file's text as it went to the tool, when not empty) are inputs the
/// tool left alone and are not among them.
std::vector<std::string> droppedWarnings(resources::State& state, resources::ResultsFile& results,
                                         const common::Storage& taken,
                                         const std::vector<std::string>& produce,
                                         const std::string& written);
/// The warning for an adapter with `produce` entries whose exchange file came back exactly as
/// `written`; nullopt when the tool changed the file or produces nothing. `exchangeVariable`:
/// where the tool found the file's path (empty: its last argument).
std::optional<std::string> noResultsWarning(resources::ResultsFile& results,
                                            const std::vector<std::string>& produce,
                                            const std::string& written,
                                            std::string_view exchangeVariable);
/// The same for unknown members in the config blocks of the adapters the result file lists.
common::Status reportResultAdapters(resources::State& state, resources::ResultsFile& results);
/// The warnings of reportResultAdapters, without recording them.
std::vector<std::string> resultAdapterWarnings(resources::ResultsFile& results);
/// Records each warning through `state` (reporter: the adapter); under --strict the error.
common::Status recordWarnings(resources::State& state, const std::vector<std::string>& warnings);

/// A child process prepared with its two output sinks; Run starts it and waits for its end.
class Command {
 public:
  explicit Command(platform::ProcessSpec spec) : spec_(std::move(spec)) {}
  platform::ProcessResult Run() const { return platform::RunProcess(spec_); }
  const platform::ProcessSpec& Spec() const { return spec_; }
  /// Entries added to the child's environment.
  std::vector<std::string>& Environment() { return spec_.environment; }
  /// How long the child may run; zero for no limit.
  std::chrono::milliseconds& Timeout() { return spec_.timeout; }
  /// Whether the result holds the child's standard output (see ProcessSpec).
  bool& KeepStdout() { return spec_.keepStdout; }

 private:
  platform::ProcessSpec spec_;
};

Command makeNewCommand(platform::Sink stdoutSink, platform::Sink stderrSink, std::string program,
                       std::vector<std::string> args);

/// The outcome of a run and its read-back as one result: "<read error>: <run error>" when both
/// failed, else whichever failed, else success.
common::Status combineErrors(common::Status runError, common::Status readError);

}  // namespace external
