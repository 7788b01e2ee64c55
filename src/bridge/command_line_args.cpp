// The option table and the handlers of the plain options; --state is in input_processing.cpp,
// --model and --schema in schema_options.cpp.
#include "bridge/command_line_args.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <utility>

#include "bridge/cache_options.h"
#include "bridge/checks.h"
#include "bridge/input_processing.h"
#include "bridge/plan_options.h"
#include "bridge/run_view_options.h"
#include "bridge/schema_options.h"
#include "bridge/shortcuts.h"
#include "common/adapter_check.h"
#include "common/adapters.h"
#include "common/text.h"
#include "json/json.h"
#include "platform/file.h"
#include "presentation/exports.h"

namespace bridge {

const std::map<std::string, std::shared_ptr<CLIOption>, std::less<>>& OptionMap() {
  static const auto* const table = [] {
    auto* options = new std::map<std::string, std::shared_ptr<CLIOption>, std::less<>>{
        {"--model", std::make_shared<ModelOption>()},
        {"--state", std::make_shared<StateInput>()},
        {"--out", std::make_shared<StateOutput>()},
        {"--stage", std::make_shared<SetStage>()},
        {"--adapters", std::make_shared<SetAdapters>()},
        {"--verbose", std::make_shared<SetVerbose>()},
        {"--log", std::make_shared<LogOutput>()},
        {"--debug", std::make_shared<SetDebug>()},
        {"--schema", std::make_shared<SchemaInformation>()},
        {"--check", std::make_shared<CheckOption>()},
        {"--graph", std::make_shared<GraphOption>()},
        {"--strict", std::make_shared<StrictOption>()},
        {"--export", std::make_shared<SetExport>()},
        {"--export-keys", std::make_shared<SetExportKeys>()},
        {"--jobs", std::make_shared<SetJobs>()},
        {"--work-dir", std::make_shared<SetWorkDir>()},
    };
    for (auto& [word, option] : RunViewOptions()) options->emplace(word, std::move(option));
    for (auto& [word, option] : PlanOptions()) options->emplace(word, std::move(option));
    for (auto& [word, option] : CacheOptions()) options->emplace(word, std::move(option));
    return options;
  }();
  return *table;
}

ExitCode SetStage::Handle(Bridge& bridge, const std::vector<std::string>& args) {
  if (args.size() != 1) {
    bridge.manager->LogError("--stage must be followed by the name of the current execution stage");
    return kExitOptionFailed;
  }
  // No adapter is registered yet, and the manager reads the stages only when one is.
  bridge.manager->Stages.push_back(common::ToLower(args[0]));
  return std::nullopt;
}

ExitCode StateOutput::Handle(Bridge& bridge, const std::vector<std::string>& args) {
  if (args.size() != 1) {
    bridge.manager->LogError(
        "--out must be followed by a filename to use when saving the state output data.");
    return kExitOptionFailed;
  }
  bridge.outputFile = args[0];
  return std::nullopt;
}

ExitCode LogOutput::Handle(Bridge& bridge, const std::vector<std::string>& args) {
  if (args.size() != 1) {
    bridge.manager->LogError(
        "--log must be followed by a filename to use when saving the execution data.");
    return kExitOptionFailed;
  }
  bridge.logFile = args[0];
  bridge.manager->LogInfo(fmt::format("Writing logs to {}", args[0]));
  return std::nullopt;
}

ExitCode SetVerbose::Handle(Bridge& bridge, const std::vector<std::string>&) {
  bridge.recorder->AddLogMode(std::string(auditing::kModeVerbose));
  return std::nullopt;
}

ExitCode SetDebug::Handle(Bridge& bridge, const std::vector<std::string>&) {
  bridge.recorder->AddLogMode(std::string(auditing::kModeDebug));
  return std::nullopt;
}

ExitCode SetExport::Handle(Bridge& bridge, const std::vector<std::string>& args) {
  if (args.size() != 2 || !ExportFormatFromWord(args[0]) || args[1].empty()) {
    bridge.manager->LogError(
        "--export must be followed by a format, dotenv or github, and a filename to write the "
        "resource values to");
    return kExitOptionFailed;
  }
  bridge.exports.push_back({args[0], args[1]});
  return std::nullopt;
}

ExitCode SetExportKeys::Handle(Bridge& bridge, const std::vector<std::string>& args) {
  if (args.size() != 1 || args[0].empty()) {
    bridge.manager->LogError(
        "--export-keys must be followed by a pattern of the resources to export");
    return kExitOptionFailed;
  }
  bridge.exportKeys.push_back(args[0]);
  return std::nullopt;
}

ExitCode SetJobs::Handle(Bridge& bridge, const std::vector<std::string>& args) {
  int count = 0;
  const bool number = args.size() == 1 && !args[0].empty() &&
                      std::from_chars(args[0].data(), args[0].data() + args[0].size(), count).ptr ==
                          args[0].data() + args[0].size();
  if (!number || count < 1) {
    bridge.manager->LogError(
        "--jobs must be followed by the number of tools to run at once (1 or more)");
    return kExitOptionFailed;
  }
  bridge.jobs = count;
  return std::nullopt;
}

ExitCode SetWorkDir::Handle(Bridge& bridge, const std::vector<std::string>& args) {
  if (args.size() != 1 || args[0].empty()) {
    bridge.manager->LogError("--work-dir must be followed by the directory for bridge's own files");
    return kExitOptionFailed;
  }
  if (auto made = platform::MakeDirectories(args[0], 0755); !made) {
    bridge.manager->LogError(
        fmt::format("--work-dir {}: cannot make the directory: {}", args[0], made.error().Text()));
    return kExitOptionFailed;
  }
  return std::nullopt;
}

CommandLine ReadCommandLine(const std::vector<std::string>& args) {
  const auto& shortcuts = ShortcutMap();
  const auto& options = OptionMap();
  CommandLine line;
  for (std::size_t i = 0; i < args.size();) {
    const std::string& word = args[i];
    if (shortcuts.contains(word)) {
      line.shortcut = i;
      break;
    }
    auto option = options.find(word);
    if (option == options.end()) {
      line.leftovers.push_back(word);
      ++i;
      continue;
    }
    const auto size = static_cast<std::size_t>(option->second->Size());
    const std::size_t available = std::min(size, args.size() - i - 1);
    CommandLine::Given given{
        word, option->second,
        std::vector<std::string>(args.begin() + i + 1, args.begin() + i + 1 + available)};
    if (available < size) {
      line.lacking = std::move(given);
      break;
    }
    line.options.push_back(std::move(given));
    i += 1 + size;
  }
  return line;
}

bool CommandLine::Gives(std::string_view word) const {
  if (lacking && lacking->word == word) return true;
  return std::any_of(options.begin(), options.end(),
                     [&](const Given& given) { return given.word == word; });
}

std::optional<std::string> CommandLine::WorkDir() const {
  std::optional<std::string> directory;
  for (const Given& given : options) {
    if (given.word == "--work-dir") directory = given.args[0];
  }
  return directory;
}

std::optional<std::string> WorkDirFromArgs(const std::vector<std::string>& args) {
  return ReadCommandLine(args).WorkDir();
}

namespace {

constexpr std::string_view kAdaptersPathError =
    "Please make sure a valid JSON file path is supplied with --adapters option";

// The configurations of an adapters file: a JSON array of configuration objects. Elements that
// read without error are kept even when others fail; the first error is reported.
// `warnings` receives one text per unknown member of the definitions (see DefinitionWarnings).
std::vector<common::AdapterConfigPtr> decodeAdapterConfigs(std::string_view text,
                                                           std::string_view path,
                                                           std::optional<std::string>& error,
                                                           std::vector<std::string>& warnings) {
  std::vector<common::AdapterConfigPtr> configs;
  auto document = json::Parse(text);
  if (!document) {
    error = document.error().Text();
    return configs;
  }
  if (!document->is_array()) {
    // Reported as the list reader words it.
    auto whole = common::AdapterConfigsFromJson(*document, text);
    if (!whole) {
      error = whole.error().Text();
    } else {
      configs = std::move(*whole);
    }
    return configs;
  }
  const std::vector<std::string_view> texts = json::ElementTexts(text);
  for (size_t i = 0; i < document->size() && i < texts.size(); ++i) {
    const json::Document& element = (*document)[i];
    if (element.is_null()) continue;
    for (std::string& warning : common::DefinitionWarnings(element, path)) {
      warnings.push_back(std::move(warning));
    }
    auto config = common::AdapterConfigFromJson(element, texts[i]);
    if (!config) {
      if (!error) error = config.error().Text();
      continue;
    }
    configs.push_back(std::move(*config));
  }
  return configs;
}

}  // namespace

ExitCode SetAdapters::Handle(Bridge& bridge, const std::vector<std::string>& args) {
  resources::BridgeManager& manager = *bridge.manager;
  if (args.size() != 1) {
    manager.LogError(kAdaptersPathError);
    return kExitOptionFailed;
  }
  const std::string& path = args[0];
  auto content = platform::ReadNamedFile(path, json::FirstValueReader());
  if (!content) {
    manager.LogError(kAdaptersPathError);
    if (!bridge.checking) return kExitOptionFailed;
    bridge.startupFindings.push_back(
        fmt::format("adapters file {} cannot be read: {}", path, content.error().Text()));
    return std::nullopt;
  }

  std::optional<std::string> decodeError;
  std::vector<std::string> warnings;
  auto configs = decodeAdapterConfigs(*content, path, decodeError, warnings);
  if (decodeError) {
    manager.Errorf("Unable to load adapters from {}: {}\n", path, *decodeError);
    const size_t first = content->find_first_not_of(" \t\r\n");
    if (first != std::string::npos && (*content)[first] == '{') {
      // The commonest slip: an adapters document (as an extension holds) given here.
      manager.LogError(fmt::format(
          "{} must hold a JSON array of adapter definitions: [{{\"name\": ...}}, ...]", path));
    }
    // Only what decoded is loaded: the run would miss the rest.
    bridge.startupFindings.push_back(
        fmt::format("adapters file {} does not decode: {}", path, *decodeError));
    if (manager.Strict() && !bridge.checking) return kExitOptionFailed;
  }
  for (const std::string& warning : warnings) manager.LogFinding(warning);

  for (auto& config : configs) {
    auto loaded = common::LoadAdapter(config, manager, common::MarkLoaded::WhenNamed);
    if (!loaded) {
      manager.LogError(loaded.error().Text());
      manager.LogError(common::RefusedDefinitionMessage(config->Name, path));
      if (!bridge.checking) return kExitOptionFailed;
      bridge.startupFindings.push_back(fmt::format("{}: {}", path, loaded.error().Text()));
      continue;
    }
    common::AddResult& added = loaded->added;
    if (added.error) {
      manager.LogError(*added.error);
      if (added.error->Is(common::ErrorKind::ModelConfigProcessing)) {
        if (!bridge.checking) return kExitOptionFailed;
        bridge.startupFindings.push_back(
            WithAdvice(fmt::format("{}: {}", path, added.error->Text()), added.error->Advice()));
      }
      continue;
    }
    if (!added.added && !added.identical) {
      manager.LogFinding(common::DuplicateAdapterMessage(loaded->adapter->GetName()));
    }
  }
  return std::nullopt;
}

}  // namespace bridge
