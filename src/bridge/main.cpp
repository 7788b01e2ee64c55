// The run's lifecycle: Main, the start-up driver, the adapter run, the outputs, and the entry
// that turns the outcome into the exit code.
#include <filesystem>
#include <map>
#include <utility>

#include "adapters/external/register.h"
#include "bridge/bridge.h"
#include "bridge/cache_options.h"
#include "bridge/checks.h"
#include "bridge/command_line_args.h"
#include "bridge/input_processing.h"
#include "bridge/listeners.h"
#include "bridge/plan.h"
#include "bridge/shortcuts.h"
#include "common/file_write.h"
#include "common/schema_document.h"
#include "common/storage.h"
#include "execution/framework.h"
#include "extensions/extensions.h"
#include "platform/file.h"
#include "platform/signals.h"
#include "platform/system.h"
#include "presentation/exports.h"
#include "presentation/progress.h"

#ifndef BRIDGE_VERSION
#define BRIDGE_VERSION "0.0.0"
#endif

namespace bridge {

std::string version = BRIDGE_VERSION;

int Entry(std::vector<std::string> args, const std::function<void(int)>& quit) {
  Bridge bridge;
  bridge.args = std::move(args);
  int code = bridge.Main();
  if (bridge.manager) {
    code = getRetCodeFromBridgeBreak(*bridge.manager, code);
    // A run ended by a signal says so, whatever else happened.
    if (const int signal = platform::StopSignal(); signal != 0) code = 128 + signal;
    bridge.finishRunView(code);
    // Ends every listener's stream once it has read what was recorded; each then signals.
    bridge.manager->Reset();
  }
  for (const auto& done : bridge.done) (void)donesignal::WaitForDone(*done);
  quit(code);
  return code;
}

int Bridge::Main() {
  // Before any configuration is read; once per process, however many runs it holds.
  static const bool typesRegistered = (external::RegisterAdapterTypes(), true);
  (void)typesRegistered;
  outputFile = "bridge_state.json";
  logFile = "bridge.log";
  const CommandLine line = ReadCommandLine(args);
  // Before the store reads the schema file of earlier runs from it.
  if (auto directory = line.WorkDir()) {
    common::SetWorkDirectory(*directory);
    outputFile = (platform::ToPath(*directory) / outputFile).string();
    logFile = (platform::ToPath(*directory) / logFile).string();
  }

  if (ExitCode code = textShortcut(line)) return *code;

  auto created = newManager();
  if (!created) {
    console.LogErr(created.error().Text());
    return kExitStartupFailed;
  }
  manager = std::move(*created);
  // From here on a stop signal ends the running tools; the run then ends as on any other way out.
  platform::WatchStopSignals([manager = manager](std::string_view signalName) {
    // A listener that stalls (a console pipe nobody reads) must hold up neither this event nor
    // the tools' ends, nor the run's end.
    manager->Recorder().StopWaitingForReaders();
    manager->LogError(fmt::format(
        "Received {}: ending the tools that are running, then writing the state document",
        signalName));
  });
  if (!adapterExecutor) {
    // --jobs is read when the adapters start, after the start-up.
    adapterExecutor = [this](std::shared_ptr<resources::BridgeManager> runManager,
                             std::vector<std::string> stages) {
      return execution::ExecuteAdapters(std::move(runManager), std::move(stages), jobs);
    };
  }
  recorder = auditing::GetEventRecorder();

  // The report of --check or --graph owns standard output.
  consoleOnStderr = line.Gives("--check") || line.Gives("--graph");
  checking = line.Gives("--check");
  done.push_back(writeToConsoleListener(*this));

  if (ExitCode code = startup(line)) return *code;
  NoteRememberedKeys(*this);
  if (!planJobs.empty()) {
    if (!plan) {
      manager->LogError("--plan-jobs belongs with --plan");
      return kExitOptionFailed;
    }
    plan->jobPerStage = planJobs == "stage";
  }
  // Writes the pipeline (or compares it, with --check) instead of running.
  if (plan) return RunPlan(*this);
  // Neither runs an adapter nor writes a file.
  if (mode == Mode::Check) return RunCheck(*this);
  if (mode == Mode::Graph) return PrintGraph(*this);
  if (strict) {
    if (ExitCode code = StrictStartup(*this)) return *code;
  }

  auto fileDone = writeToFileListener(*this);
  if (!fileDone) {
    console.LogErr(fileDone.error().Text());
    console.LogErr(
        fmt::format("cannot write the log file {}: name another with --log FILE, or move all "
                    "of bridge's own files with --work-dir DIR",
                    logFile));
    return kExitOptionFailed;
  }
  done.push_back(std::move(*fileDone));
  // Both log listeners write every output line they read; the listeners attached later (the
  // live progress, the run view at the end) read only the other events, so the lines need not
  // stay in memory once both have read them.
  recorder->DropReadOutput();

  OpenStepCache(*this);
  ExitCode runCode = collect ? CollectJobs(*this) : runAdapters();
  ExitCode shutdownCode = shutdown();
  if (runCode) return *runCode;
  if (shutdownCode) return *shutdownCode;
  return kExitOk;
}

ExitCode Bridge::textShortcut(const CommandLine& line) {
  // Only the help and the version qualify, and only when no option before them lacks its words
  // (the reading then stops before any shortcut).
  if (!line.shortcut) return std::nullopt;
  const std::size_t at = *line.shortcut;
  const auto& shortcut = *ShortcutMap().find(args[at]);
  using Handler = ExitCode (*)(Bridge&, const std::vector<std::string>&);
  const Handler* fn = shortcut.second.target<Handler>();
  if (fn == nullptr || (*fn != HelpProcessor && *fn != VersionProcessor)) return std::nullopt;
  // The full start would fail only on a schema file it cannot read, and would otherwise
  // record no event and write no file before the shortcut, and read bridge.break from a
  // store that only declares it. With no schema file there, printing the text is all a
  // run of this command line does.
  auto cwd = common::WorkDirectory();
  if (!cwd) return std::nullopt;
  std::error_code ec;
  const bool schemaFile =
      std::filesystem::exists(platform::ToPath(common::getSchemaFilePath(*cwd)), ec);
  if (schemaFile || ec) return std::nullopt;
  return shortcut.second(*this, std::vector<std::string>(args.begin() + at + 1, args.end()));
}

ExitCode Bridge::startup(const CommandLine& line) {
  std::map<int, std::vector<StartupAction>> table;

  // --export as the first word reads a state file instead of running; anywhere else it is the
  // option of the run.
  if (!args.empty() && args.front() == "--export") {
    return ExportModeProcessor(*this, std::vector<std::string>(args.begin() + 1, args.end()));
  }

  for (const CommandLine::Given& given : line.options) {
    const std::shared_ptr<CLIOption>& handler = given.option;
    table[handler->Priority()].push_back(
        {given.args, handler->Priority(),
         [handler](Bridge& bridge, const std::vector<std::string>& words) {
           return handler->Handle(bridge, words);
         }});
  }
  if (line.shortcut) {
    const std::size_t at = *line.shortcut;
    return ShortcutMap().find(args[at])->second(
        *this, std::vector<std::string>(args.begin() + at + 1, args.end()));
  }
  if (line.lacking) {
    manager->LogError(fmt::format(
        "The {} option takes {} arguments. Please run the --help option for usage information",
        line.lacking->word, line.lacking->option->Size()));
    return kExitStartupFailed;
  }
  const std::vector<std::string>& leftovers = line.leftovers;

  // Extensions and environment, after every priority-1 option of the command line. The
  // environment's adapters files go behind the priority-2 options of the command line.
  table[1].push_back(
      {{}, 1, [&table](Bridge& bridge, const std::vector<std::string>&) -> ExitCode {
         std::string refused;
         if (auto loaded = extensions::LoadExtensions(*bridge.manager, &refused); !loaded) {
           bridge.manager->LogError(
               fmt::format("Error loading extensions {}", loaded.error().Text()));
           if (!refused.empty()) bridge.manager->LogError(refused);
           const std::string& advice = loaded.error().Advice();
           if (!advice.empty()) bridge.manager->LogError(advice);
           if (!bridge.checking) return kExitStartupFailed;
           bridge.startupFindings.push_back(
               WithAdvice(fmt::format("extensions cannot be loaded: {}{}{}", loaded.error().Text(),
                                      refused.empty() ? "" : "; ", refused),
                          advice));
         }
         for (StartupAction& action : bridge.processEnvironmentVariables()) {
           table[2].push_back(std::move(action));
         }
         return std::nullopt;
       }});

  for (int priority : {0, 1, 2}) {
    auto list = table.find(priority);
    if (list == table.end()) continue;
    // The length is taken now: actions that an earlier pass filed under this key are included.
    const std::size_t count = list->second.size();
    for (std::size_t k = 0; k < count; ++k) {
      // A copy: a handler may file further actions, which can move the list's elements.
      StartupAction action = list->second[k];
      if (ExitCode code = action.Handler(*this, action.Args)) return code;
    }
  }

  return applyLeftovers(*this, leftovers);
}

ExitCode Bridge::runAdapters() {
  ranAdapters = true;
  auto results = adapterExecutor(manager, manager->Stages);
  std::unique_ptr<LiveProgress> progress;
  // The results close at once only when no adapter is to run; with nothing to run the status
  // line would never be drawn, so it is not started. Its stream starts at the beginning of the
  // history, so starting it after the adapters loses no event.
  std::optional<ProgressConfig> config;
  if (!results->Closed()) config = ProgressFor(view.progress);
  if (config) {
    progress = std::make_unique<LiveProgress>(
        manager->Listen(),
        [manager = manager] {
          std::vector<std::string> statuses;
          for (const common::AdapterPtr& adapter : manager->Adapters()) {
            statuses.push_back(adapter->GetStatus());
          }
          return statuses;
        },
        std::move(*config));
  }
  ExitCode code;
  // Errors were reported by the execution framework; here they only decide the code.
  while (auto result = results->Receive()) {
    if (result->has_value()) code = kExitAdapterFailed;
  }
  // An adapter refused for closing a dependency cycle never ran, yet the run has failed.
  if (!manager->RefusedCycles().empty()) code = kExitAdapterFailed;
  // The status line is gone before anything else is printed.
  if (progress) progress->Stop();
  return code;
}

ExitCode Bridge::shutdown() {
  ExitCode code = writeOutputs();
  FinishStepCache(*this);
  for (const Export& request : exports) {
    auto written = manager->WithStore([&](const common::Storage& store) {
      return WriteExport(store, *ExportFormatFromWord(request.format), request.path, exportKeys);
    });
    if (!written) {
      manager->LogError(
          fmt::format("Unable to write {}: {}", request.path, written.error().Text()));
      unwritten.push_back("the --export file " + request.path);
      code = kExitOutputFailed;
      continue;
    }
    for (const std::string& line :
         ExportWarnings(*written, request.path, *ExportFormatFromWord(request.format))) {
      manager->LogWarning(line);
    }
  }
  return code;
}

ExitCode Bridge::writeOutputs() {
  if (auto written = manager->ToFile(outputFile); !written) {
    unwritten.push_back("the state document " + outputFile);
    manager->LogError(fmt::format("Unable to write the state document {}: {}", outputFile,
                                  written.error().Text()));
    manager->LogError(
        "write the state document elsewhere with --out FILE, or move all of bridge's own files "
        "with --work-dir DIR");
    return kExitOutputFailed;
  }

  common::Model schemaDocument;
  schemaDocument.Version = std::string(common::kSchemaVersion);
  manager->WithStore([&](const common::Storage& store) {
    for (const auto& [key, resource] : store.Resources) {
      schemaDocument.Schema[key] =
          common::Schema{resource.Description, resource.Type, resource.IsSensitive};
    }
  });
  auto encoded = common::ModelToJson(schemaDocument);
  if (!encoded) {
    manager->LogError(
        fmt::format("Unable to encode the schema document: {}", encoded.error().Text()));
    return kExitOutputFailed;
  }
  std::string path = ".bridge/schema.json";
  if (auto written = writeSchemaFileAt(*encoded, path); !written) {
    manager->LogError(
        fmt::format("Unable to write the schema file {}: {}", path, written.error().Text()));
    unwritten.push_back("the schema file " + path);
    manager->LogError("move .bridge/ to a directory that takes files with --work-dir DIR");
    return kExitOutputFailed;
  }
  return std::nullopt;
}

common::Status writeSchemaFileAt(std::string_view bytes, std::string& path) {
  auto cwd = common::WorkDirectory();
  if (!cwd) return std::unexpected(std::move(cwd.error()));
  const std::string directory = (platform::ToPath(*cwd) / ".bridge").string();
  path = directory;
  if (auto made = platform::MakeDirectories(directory, 0755); !made) return made;
  path = (platform::ToPath(directory) / "schema.json").string();
  // A schema file that already holds these bytes is left as it is: replacing it would cost a
  // sync of the disk and change nothing.
  if (auto info = platform::InspectPathItself(path);
      info && info->kind == platform::PathKind::Regular && info->links == 1) {
    if (auto old = platform::ReadFile(path); old && *old == bytes) return {};
  }
  // bridge's own file: a link or a second name that a tool planted there is replaced.
  return common::WriteFileReplacing(path, bytes, 0755, common::FileReaders::AsBefore,
                                    common::LinksAtPath::Replace);
}

ExitCode writeSchemaFile(std::string_view bytes) {
  std::string path;
  if (!writeSchemaFileAt(bytes, path)) return kExitOutputFailed;
  return std::nullopt;
}

int getRetCodeFromBridgeBreak(resources::BridgeManager& manager, int code) {
  auto value = manager.Get(nullptr, "bridge.break");
  if (!value) return code;
  if (const bool* set = value->If<bool>(); set != nullptr && *set) {
    manager.LogWarning("Breaking the build as 'bridge.break' has been set to true");
    return kExitBreak;
  }
  return code;
}

}  // namespace bridge
