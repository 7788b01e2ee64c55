// help, version and --get.
#include "bridge/shortcuts.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/state_file.h"
#include "common/type_conversions.h"
#include "common/value_json.h"
#include "json/json.h"
#include "presentation/exports.h"

namespace bridge {

// Printed verbatim: the trailing blanks of some lines and the lone tab of the last are part of
// the text.
const std::string_view helpText =
    "\n"
    "Norvane Bridge\n"
    "\n"
    "Usage:\n"
    "\n"
    "\tbridge [OPTIONS] [RESOURCES]\n"
    "\n"
    "OPTIONS:\n"
    " -h | --help | help             : Print this help message and exit.\n"
    " -v | --version | version       : Print version information and exit.\n"
    " --schema                       : Print the resources schema and exit.\n"
    " --adapters <adapterFile>       : Load adapter configurations from a json file.\n"
    " --state <stateFile>            : Load state resources from a json file.\n"
    " --stage <stageName>            : Execute the adapters of specified stage.\n"
    " --out <outFile>                : File to save the final state resources to.\n"
    " --log <logFile>                : File to save all logs of Bridge execution.\n"
    " --verbose                      : Print verbose logs.\n"
    " --model <schemaFile|schemaDir> : Load external schema from a json schema file or a "
    "directory of json schema files.\n"
    " --check                        : Check the adapter definitions without running them; exit 9 "
    "on any finding.\n"
    " --graph                        : Print the dependency graph of the stages in Graphviz DOT "
    "and exit.\n"
    " --strict                       : Fail on warnings about adapter definitions and results (use "
    "it in CI).\n"
    " --progress=auto|always|never   : Show live progress on standard error (auto: a line on a "
    "terminal, heartbeats elsewhere).\n"
    " --no-summary                   : Print no summary of the adapters at the end of the run.\n"
    " --junit <junitFile>            : Write a JUnit XML report of the adapters to a file.\n"
    " --trace <traceFile>            : Write a trace of the run (trace-event JSON) to a file.\n"
    " --report <reportFile>          : Write a self-contained HTML report of the run to a file.\n"
    " --export <format> <file>       : Write the resource values for a CI service "
    "(dotenv or github) at the end of the run; as the first word, from a state file: "
    "--export <format> <file> [<statefile>].\n"
    " --export-keys <pattern>        : Export only the resources that match (repeatable, \"*\" "
    "allowed).\n"
    " --get-json <resource>          : Print one resource value of a state file as JSON "
    "and exit: --get-json <resource> [<statefile>].\n"
    " --jobs <count>                 : Run at most count tools at once.\n"
    " --only <adapter|pattern>       : Run only these adapters of the stages (repeatable, \"*\" "
    "allowed); the others' values come from --state.\n"
    " --plan gitlab|github <file>    : Write the stages as a CI pipeline of one job per adapter "
    "instead of running them.\n"
    " --plan-jobs adapter|stage      : With --plan: one job per adapter (the default) or per "
    "stage.\n"
    " --collect                      : The last job of a planned pipeline: merge the jobs' "
    "states and run records, report the whole pipeline.\n"
    " --cache <dir|url>              : Restore adapters whose inputs did not change from the step "
    "cache in dir (or on the HTTP server at url), and keep the runs of the others there.\n"
    " --cache-max-size <size>        : Trim the step cache to size (such as 500M) at the end of "
    "the run, least recently used first.\n"
    " --cache-read-only              : Restore from the step cache, but keep nothing there.\n"
    " --work-dir <dir>               : Keep .bridge/, bridge.log and bridge_state.json in dir "
    "instead of the current directory.\n"
    "\n"
    "Get Resource Value:\n"
    "    --get <resource> [<statefile>]\n"
    "Bridge can also be used to retrieve a single resource value. If no\n"
    "statefile option is provided, it will look for bridge_state.json in the\n"
    "current directory and use that. If no state file is available, or the\n"
    "requested value is not present in the state datastore, no value will\n"
    "be returned and a non-zero exit code will be provided. No other \n"
    "command line options are allowed when running in this mode.\n"
    "\n"
    "\n"
    "RESOURCES:\n"
    " Individual resources may be initialized as command line options using\n"
    " the format KEY=VALUE, where KEY is the resource name and VALUE is the\n"
    " desired value to set.\n"
    "\n"
    "Example:\n"
    "\n"
    "\tbridge Project.Name=\"My Project\"\n"
    "\n"
    "This will set the Project.Name resource to the value \"My Project\". A\n"
    "full list of resource names and descriptions can be produced using the\n"
    "--schema option. \n"
    "\n"
    "You can also set resources using environment variables by prefixing\n"
    "them with the string \"BRIDGE_\". The Resource name may be separated with \"_\"\n"
    "characters, as some operating systems don't allow the \".\" character in\n"
    "their environment variable names. Resource Names are case-insensitive.\n"
    "For example, you can set the project.name resource using the \n"
    "BRIDGE_PROJECT_NAME environment variable.\n"
    "\t\n";

const std::map<std::string, StartupHandler, std::less<>>& ShortcutMap() {
  static const auto* const table = new std::map<std::string, StartupHandler, std::less<>>{
      {"-h", HelpProcessor},           {"--help", HelpProcessor},
      {"help", HelpProcessor},         {"-v", VersionProcessor},
      {"--version", VersionProcessor}, {"version", VersionProcessor},
      {"--get", GetModeProcessor},     {"--get-json", GetJsonModeProcessor},
  };
  return *table;
}

ExitCode HelpProcessor(Bridge& bridge, const std::vector<std::string>&) {
  bridge.console.Print(helpText);
  return kExitOk;
}

ExitCode VersionProcessor(Bridge& bridge, const std::vector<std::string>&) {
  bridge.console.Log(version);
  if (version == "0.0.0") bridge.console.Log(kDeveloperVersionNote);
  return kExitOk;
}

std::optional<common::Value> ShortcutStateValue(Bridge& bridge, std::string_view word,
                                                const std::vector<std::string>& args,
                                                bool unsetListAbsent) {
  // Ends event delivery first, so that no log line mixes with the value on standard output.
  auditing::GetEventRecorder()->Reset();

  if (args.empty() || args.size() > 2) {
    bridge.console.LogErr(fmt::format(
        "invalid arguments provided for {}.\nPlease see --help for more information.", word));
    bridge.console.LogErr(fmt::format("[{}]", fmt::join(args, " ")));
    return std::nullopt;
  }
  const std::string& key = args[0];
  const std::string path = args.size() == 2 ? args[1] : "bridge_state.json";

  // Read against the store as it was created: the default schema and the schema file that the
  // last full run here left behind. Values of keys declared nowhere else are dropped.
  auto state = bridge.manager->ReadStateFile(path);
  if (!state) {
    bridge.console.LogErr("Error loading state file: " + state.error().Text());
    return std::nullopt;
  }
  auto value = state->Data.Get(key);
  if (value && unsetListAbsent && !state->Data.HasSetValue(key)) {
    value = common::Fail(common::Error::NotInitialized(key));
  }
  if (!value) {
    bridge.console.PrintErr(
        fmt::format("unable to retrieve resource {}: {}\n", key, value.error().Text()));
    if (value.error().Is(common::ErrorKind::NotFound) &&
        StateFileKeys(path).contains(common::StoreKey(key))) {
      bridge.console.LogErr(UndeclaredHint({common::StoreKey(key)}));
    }
    return std::nullopt;
  }
  return std::move(*value);
}

ExitCode GetModeProcessor(Bridge& bridge, const std::vector<std::string>& args) {
  auto value = ShortcutStateValue(bridge, "--get", args);
  if (!value) return kExitStartupFailed;
  auto text = common::Convert(*value, "string");
  if (!text || !text->Is<std::string>()) {
    bridge.console.LogErr("unable to convert resource value for output");
    return kExitStartupFailed;
  }
  bridge.console.Print(text->As<std::string>());
  return kExitOk;
}

ExitCode GetJsonModeProcessor(Bridge& bridge, const std::vector<std::string>& args) {
  auto value = ShortcutStateValue(bridge, "--get-json", args, /*unsetListAbsent=*/true);
  if (!value) return kExitStartupFailed;
  json::Writer writer;
  common::WriteValue(writer, *value);
  auto text = std::move(writer).Finish();
  if (!text) {  // NaN or an infinity
    bridge.console.LogErr("unable to convert resource value for output");
    return kExitStartupFailed;
  }
  bridge.console.Print(*text);
  return kExitOk;
}

ExitCode ExportModeProcessor(Bridge& bridge, const std::vector<std::string>& words) {
  auditing::GetEventRecorder()->Reset();
  // "--export-keys PATTERN" may stand anywhere among the words.
  std::vector<std::string> args;
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] != "--export-keys") {
      args.push_back(words[i]);
    } else if (i + 1 < words.size() && !words[i + 1].empty()) {
      keys.push_back(words[++i]);
    } else {
      bridge.console.LogErr(
          "--export-keys must be followed by a pattern of the resources to export");
      return kExitStartupFailed;
    }
  }
  if (args.size() < 2 || args.size() > 3) {
    bridge.console.LogErr(
        "invalid arguments provided for --export.\nPlease see --help for more information.");
    bridge.console.LogErr(fmt::format("[{}]", fmt::join(args, " ")));
    return kExitStartupFailed;
  }
  auto format = ExportFormatFromWord(args[0]);
  if (!format) {
    bridge.console.LogErr(fmt::format("unknown export format {}: use dotenv or github", args[0]));
    return kExitStartupFailed;
  }
  const std::string& target = args[1];
  const std::string path = args.size() == 3 ? args[2] : "bridge_state.json";

  auto state = bridge.manager->ReadStateFile(path);
  if (!state) {
    bridge.console.LogErr("Error loading state file: " + state.error().Text());
    return kExitStartupFailed;
  }
  // Values that the read dropped because nothing here declares them: the file would miss them,
  // so none is written.
  std::vector<std::string> undeclared;
  for (const std::string& key : StateFileKeys(path)) {
    if (!DeclaredHere(state->Data, key)) undeclared.push_back(key);
  }
  if (!undeclared.empty()) {
    bridge.console.LogErr(
        fmt::format("{} is not written: {} holds values that nothing here declares", target, path));
    bridge.console.LogErr(UndeclaredHint(undeclared));
    return kExitStartupFailed;
  }
  auto written = WriteExport(state->Data, *format, target, keys);
  if (!written) {
    bridge.console.LogErr(fmt::format("unable to write {}: {}", target, written.error().Text()));
    return kExitStartupFailed;
  }
  for (const std::string& line : ExportWarnings(*written, target, *format)) {
    bridge.console.LogErr("WARNING: " + line);
  }
  return kExitOk;
}

}  // namespace bridge
