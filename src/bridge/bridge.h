// The bridge program: one run from the command line to the exit code.
//
// A run creates the manager, attaches the console listener, runs the start-up actions made from
// the command line and the environment, attaches the file listener, runs the adapters of the
// requested stages and writes the state document and the schema file. Every outcome maps to one
// exit code (see ExitCodes below).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "auditing/audit.h"
#include "common/channel.h"
#include "common/error.h"
#include "donesignal/done_signal.h"
#include "execution/framework.h"
#include "presentation/console.h"
#include "presentation/exit_codes.h"
#include "presentation/progress.h"
#include "resources/bridge_manager.h"

namespace bridge {

/// An exit code on its way through the run: nullopt carries on, a value (0 included) stops.
using ExitCode = std::optional<int>;

class Bridge;
class RunRecord;
struct CommandLine;

/// The work of a start-up action, an option or a shortcut: given the run and the argument
/// words, a code to stop with or nullopt.
using StartupHandler = std::function<ExitCode(Bridge&, const std::vector<std::string>&)>;

/// One queued piece of start-up work.
struct StartupAction {
  std::vector<std::string> Args;
  /// The priority of the option that made it. The start-up runs actions by the key under which
  /// they were filed, not by this field.
  int Priority = 0;
  StartupHandler Handler;
};

/// One result per finished adapter: nullopt, or the adapter's error.
using ResultChannel = execution::ResultChannel;

/// Starts the adapters of the given stages; the queue yields one result per finished adapter
/// and is closed when all have finished.
using AdapterExecutor = std::function<std::shared_ptr<ResultChannel>(
    std::shared_ptr<resources::BridgeManager>, std::vector<std::string>)>;

/// The step cache of the run (--cache, --cache-max-size, --cache-read-only).
struct CacheSettings {
  /// A directory or an http(s) address; empty for no cache.
  std::string location;
  std::optional<std::uint64_t> maxSize;
  bool readOnly = false;
};

/// What the run shows and writes about itself beside its event stream.
struct RunViewSettings {
  /// The summary on standard error at the end of a run that ran adapters.
  bool summary = true;
  ProgressMode progress = ProgressMode::Auto;
  /// Report files written at the end; empty: not written.
  std::string junitFile;
  std::string traceFile;
  std::string reportFile;
};

/// The run. One per process; it lives until the process ends.
class Bridge {
 public:
  Bridge() = default;
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  /// Runs everything up to the exit code; the final bridge.break check is the entry's.
  int Main();

  /// The start-up driver over the command line read from `args`: shortcuts, options by
  /// priority, the extension-and-environment action, then the KEY=VALUE words.
  ExitCode startup(const CommandLine& line);
  /// The help or the version printed without starting the manager, when the command line comes
  /// to that shortcut and the full start would do nothing else that can be seen; nullopt when
  /// the run must start in full.
  ExitCode textShortcut(const CommandLine& line);
  /// Runs the adapters of the manager's stages; 2 when any of them failed.
  ExitCode runAdapters();
  /// Writes the state document, then the schema file, then the --export files; 3 when any of
  /// them fails.
  ExitCode shutdown();
  /// The state document, then the schema file; 3 when either fails.
  ExitCode writeOutputs();

  /// Sets resources from the BRIDGE_ variables of the environment at once and returns the
  /// start-up actions for the adapters variable (loaded like --adapters).
  std::vector<StartupAction> processEnvironmentVariables();

  /// The command-line words after the program name.
  std::vector<std::string> args;
  /// Where the run prints its reports and messages for people; the process's standard streams
  /// unless replaced before Main.
  Console console = Console::Standard();
  /// Makes the run's manager in Main; BridgeManager::New unless replaced before Main.
  std::function<common::Result<std::shared_ptr<resources::BridgeManager>>()> newManager = [] {
    return resources::BridgeManager::New();
  };

  /// Created by Main; null when creating it failed.
  std::shared_ptr<resources::BridgeManager> manager;
  /// The state document written at the end ("bridge_state.json" unless --out says otherwise).
  std::string outputFile;
  /// The execution log ("bridge.log" unless --log says otherwise).
  std::string logFile;
  /// The process-wide recorder; its log modes steer the console.
  std::shared_ptr<auditing::EventRecorder> recorder;
  /// One completion signal per attached listener: console first, then file.
  std::vector<std::shared_ptr<donesignal::DoneSignal>> done;
  /// One --export of the run: the format word and the file, written after the state document.
  struct Export {
    std::string format;
    std::string path;
  };
  std::vector<Export> exports;
  /// --export-keys: the patterns of the resources the exports hold; all when empty.
  std::vector<std::string> exportKeys;
  /// --jobs: how many tools may run at once; 0 for no limit.
  int jobs = 0;
  /// Starts the adapters; ExecuteAdapters unless set before Main.
  AdapterExecutor adapterExecutor;
  /// Set by the options --progress, --no-summary, --junit, --trace and --report.
  RunViewSettings view;
  /// Set by the options --cache, --cache-max-size and --cache-read-only.
  CacheSettings cache;
  /// True once runAdapters has started the adapters.
  bool ranAdapters = false;
  /// The outputs whose write failed at the end, each as "the state document FILE" and the
  /// like, in the order tried, for the summary's reason.
  std::vector<std::string> unwritten;

  /// Writes the report files and prints the summary for a run that ran adapters, given its
  /// final exit code; a report that cannot be written is logged as an error. Called by the
  /// entry while the recorder still takes events.
  void finishRunView(int code);
  /// Writes the run record to .bridge/runs/ (see RunRecordPath), for a run that ran adapters.
  void writeRunRecord(RunRecord& record);

  /// What the run does after the start-up.
  enum class Mode {
    /// Runs the adapters and writes the outputs.
    Run,
    /// Reports the findings about the pipeline's definitions (--check).
    Check,
    /// Prints the dependency graph in Graphviz DOT (--graph).
    Graph,
  };
  Mode mode = Mode::Run;
  /// Warnings about the pipeline's definitions and results fail the run (--strict).
  bool strict = false;
  /// One line per BRIDGE_ variable whose value the store refused, naming the variable: findings
  /// for --check, a start-up failure under --strict.
  std::vector<std::string> environmentErrors;
  /// --only: the adapter names or patterns this run runs (empty: all of the stages).
  std::vector<std::string> only;
  /// --plan SERVICE FILE and --plan-jobs: the CI pipeline to write instead of running.
  struct PlanRequest {
    std::string service;  ///< "gitlab" or "github"
    std::string file;
    bool jobPerStage = false;
  };
  std::optional<PlanRequest> plan;
  /// --plan-jobs given: its word, checked once the start-up knows whether --plan came too.
  std::string planJobs;
  /// --collect: the last job of a planned pipeline; merges the jobs' states and run records.
  bool collect = false;
  /// The record of the whole pipeline that --collect gathered; the run view shows it.
  std::shared_ptr<RunRecord> collected;
  /// The console listener prints on standard error, leaving standard output to the report of
  /// --check or --graph. Decided before the console is attached.
  bool consoleOnStderr = false;
  /// --check is on the command line: a start-up step that would end the run keeps a finding
  /// instead and the start-up goes on, so that one check shows every mistake. Decided before
  /// the start-up.
  bool checking = false;
  /// Findings that only the start-up sees (a definitions file that does not decode, a
  /// declaration the store refuses); --check prints them with the others.
  std::vector<std::string> startupFindings;
  /// Store keys that a --state file gave a value: their declarations travel with the state
  /// (the .bridge/ folder handed on beside it), not only with a leftover of earlier runs.
  std::set<std::string, std::less<>> stateKeys;
  /// Store keys that a KEY=VALUE word or a BRIDGE_ variable set, with what set them ("the word
  /// K=VALUE", "the environment variable BRIDGE_K"): a fresh checkout refuses them where only the
  /// schema file of earlier runs declares the key.
  std::map<std::string, std::string, std::less<>> givenKeys;
};

/// A finding with the advice of its error after it, on the one line a finding has.
inline std::string WithAdvice(std::string finding, std::string_view advice) {
  if (!advice.empty()) {
    finding += "; ";
    finding += advice;
  }
  return finding;
}

/// The process entry: runs Main on `args` (the words after the program name), turns the code
/// into 8 when bridge.break is true, resets the recorder so that the listeners finish, waits for
/// each of them, and ends the process through `quit` (the program's: flush the output, then exit
/// without unwinding). Returns the code only when `quit` does.
int Entry(std::vector<std::string> args, const std::function<void(int)>& quit);

/// 8 with a warning when the manager answers bridge.break with true; `code` otherwise.
int getRetCodeFromBridgeBreak(resources::BridgeManager& manager, int code);

/// Writes `bytes` to .bridge/schema.json under the working directory, making the directory
/// when needed; 3 on any failure. An existing file is replaced only by the complete new one.
ExitCode writeSchemaFile(std::string_view bytes);
/// The same write, with the error; `path` names the file or directory that failed.
common::Status writeSchemaFileAt(std::string_view bytes, std::string& path);

/// The program's version; "0.0.0" marks a developer build.
extern std::string version;

}  // namespace bridge
