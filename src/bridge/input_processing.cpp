// KEY=VALUE words, BRIDGE_ environment variables, and --state.
#include "bridge/input_processing.h"

#include <fmt/format.h>

#include <algorithm>

#include "bridge/command_line_args.h"
#include "bridge/shortcuts.h"
#include "common/adapter_check.h"
#include "common/adapters.h"
#include "common/storage.h"
#include "common/suggest.h"
#include "common/text.h"
#include "platform/system.h"

namespace bridge {

namespace {

// The key format "^[A-Za-z0-9_.]*$": ASCII letters, digits, "_" and "." only. The empty key
// passes here and is refused by the store.
bool keyFormatValidator(std::string_view key) {
  return std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.';
  });
}

constexpr std::string_view kEnvironmentPrefix = "BRIDGE_";

// "did you mean" for a word that looks like a mistyped option or shortcut word.
std::optional<std::string> optionHint(std::string_view word) {
  std::vector<std::string_view> words;
  for (const auto& [name, option] : OptionMap()) {
    if (name != "--debug") words.push_back(name);
  }
  for (const auto& [name, shortcut] : ShortcutMap()) words.push_back(name);
  auto closest = common::ClosestName(word, words);
  if (!closest) return std::nullopt;
  return fmt::format("did you mean {}? Run bridge --help for every option", *closest);
}

// The line after a refused BRIDGE_ variable: the variable by its name, the store's reason and,
// for a key that is not declared, the closest declared key and its variable.
std::string environmentContext(resources::BridgeManager& manager, std::string_view name,
                               std::string_view key, const common::Error& error) {
  std::string text =
      fmt::format("environment variable {}{}: {}", kEnvironmentPrefix, name, error.Text());
  if (!error.Is(base::ErrorKind::NotFound)) return text;
  const std::vector<std::string> declared = manager.WithStore([](const common::Storage& store) {
    std::vector<std::string> keys;
    for (const auto& [declaredKey, resource] : store.Resources) keys.push_back(declaredKey);
    return keys;
  });
  const std::vector<std::string_view> candidates(declared.begin(), declared.end());
  if (auto closest = common::ClosestName(common::StoreKey(key), candidates)) {
    // Letter case does not matter to the store; upper case is how variables are written.
    std::string variable = *closest;
    for (char& c : variable) {
      if (c == '.') c = '_';
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    text += fmt::format("; did you mean {}{} (the resource {})?", kEnvironmentPrefix, variable,
                        *closest);
  }
  return text;
}

constexpr std::string_view kProgressForm =
    "--progress takes its value after \"=\": --progress=auto, --progress=always or "
    "--progress=never";

bool allDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The form bridge takes for a word that other tools take: -j 2 and -j2 are --jobs 2, --dry-run
// is --check. `next` is the word after it, or empty.
std::optional<std::string> otherToolHint(std::string_view word, std::string_view next) {
  if (word == "-j") {
    return fmt::format("did you mean --jobs {}?", allDigits(next) ? next : "N");
  }
  if (word.starts_with("-j") && allDigits(word.substr(2))) {
    return fmt::format("did you mean --jobs {}?", word.substr(2));
  }
  if (word == "--dry-run" || word == "-n") {
    return std::string("did you mean --check? It does the whole start-up and runs no adapter");
  }
  return std::nullopt;
}

// What to write instead of a word that failed as a leftover, when it is an option written in
// another form; nullopt when it looks like no option.
std::optional<std::string> optionFormHint(std::string_view word, std::string_view next) {
  const std::size_t equals = word.find('=');
  const std::string_view key = word.substr(0, equals);
  if (key == "--progress") {
    for (std::string_view mode : {"auto", "always", "never"}) {
      if (equals == std::string_view::npos && next == mode) {
        return fmt::format("--progress takes its value after \"=\": write --progress={}", mode);
      }
    }
    return std::string(kProgressForm);
  }
  if (auto hint = otherToolHint(word, next)) return hint;
  if (equals == std::string_view::npos) return optionHint(word);
  const std::string_view value = word.substr(equals + 1);
  if (auto option = OptionMap().find(key); option != OptionMap().end()) {
    if (option->second->Size() == 0) {
      return fmt::format("{} takes no value: write {} alone", key, key);
    }
    return fmt::format("options take their argument as the next word: write {} {} instead of {}",
                       key, value, word);
  }
  // The whole word first: --progres=never is --progress=never mistyped.
  if (auto hint = optionHint(word)) return hint;
  if (key.starts_with("-")) return optionHint(key);
  return std::nullopt;
}

}  // namespace

common::Status validateKey(std::string_view key) {
  if (key.size() > kMaxKeyLength) {
    return common::Fail(
        "The maximum allowed length of a key is 128 characters, one or more keys exceed the limit "
        "allowed");
  }
  if (!keyFormatValidator(key)) {
    return common::Fail(fmt::format(
        "The keys '{}' have invalid format, Keys should be alphanumeric and can contain . or _",
        key));
  }
  return {};
}

common::Status validateValue(std::string_view value) {
  if (value.size() > kMaxValueLength) {
    return common::Fail(
        "The maximum allowed length of a value is 1024 characters, one or more values exceed the "
        "limit allowed");
  }
  return {};
}

bool applyLeftover(Bridge& bridge, std::string_view word) {
  return applyLeftover(bridge, word, {});
}

bool applyLeftover(Bridge& bridge, std::string_view word, std::string_view next) {
  resources::BridgeManager& manager = *bridge.manager;
  const std::size_t equals = word.find('=');
  if (equals == std::string_view::npos) {
    manager.LogError(fmt::format("unknown option: {}", word));
    if (auto hint = optionFormHint(word, next)) manager.LogError(*hint);
    return false;
  }
  const std::string_view key = word.substr(0, equals);
  const std::string_view value = word.substr(equals + 1);
  if (auto valid = validateKey(key); !valid) {
    manager.LogError(valid.error().Text());
    if (auto hint = optionFormHint(word, next)) manager.LogError(*hint);
    return false;
  }
  if (auto valid = validateValue(value); !valid) {
    manager.LogError(valid.error().Text());
    return false;
  }
  // The key as written: the store matches it ignoring case, with "_" read as ".".
  if (auto set = manager.Set(kReporterCommandLine, key, common::Value(std::string(value))); !set) {
    manager.LogError(fmt::format("Unable to set resource '{}' from provided value: {}", key,
                                 set.error().Text()));
    return false;
  }
  bridge.givenKeys.emplace(common::StoreKey(key), fmt::format("the word {}=VALUE", key));
  return true;
}

ExitCode applyLeftovers(Bridge& bridge, const std::vector<std::string>& words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (!applyLeftover(bridge, words[i], i + 1 < words.size() ? words[i + 1] : "")) {
      return kExitStartupFailed;
    }
  }
  return std::nullopt;
}

std::vector<StartupAction> Bridge::processEnvironmentVariables() {
  std::vector<StartupAction> actions;
  for (const std::string& entry : platform::Environment()) {
    if (!entry.starts_with(kEnvironmentPrefix)) continue;
    const std::string_view rest = std::string_view(entry).substr(kEnvironmentPrefix.size());
    const std::size_t equals = rest.find('=');
    if (equals == std::string_view::npos) continue;
    std::string key(rest.substr(0, equals));
    std::replace(key.begin(), key.end(), '_', '.');
    const std::string value(rest.substr(equals + 1));

    const std::string lowered = common::ToLower(key);
    if (lowered == "adapters") {
      auto adapters = OptionMap().at("--adapters");
      actions.push_back(
          {{value}, 0, [adapters](Bridge& bridge, const std::vector<std::string>& args) {
             return adapters->Handle(bridge, args);
           }});
      continue;
    }
    // The extensions directory is read by the extension loader.
    if (lowered == "extensions") continue;
    if (auto set = manager->Set(kReporterEnvironment, key, common::Value(value)); !set) {
      manager->LogError(
          fmt::format("Error setting resource from environment variable: {}", set.error().Text()));
      environmentErrors.push_back(
          environmentContext(*manager, rest.substr(0, equals), key, set.error()));
      manager->LogError(environmentErrors.back());
    } else {
      givenKeys.emplace(
          common::StoreKey(key),
          fmt::format("the environment variable {}{}", kEnvironmentPrefix, rest.substr(0, equals)));
    }
  }
  return actions;
}

ExitCode StateInput::Handle(Bridge& run, const std::vector<std::string>& args) {
  bridge = &run;
  resources::BridgeManager& manager = *run.manager;
  if (args.size() != 1) {
    manager.LogError("--state must be followed by a path to a state data file");
    return kExitStartupFailed;
  }
  // Read against what is declared so far.
  auto state = manager.ReadStateFile(args[0]);
  if (!state) {
    manager.LogError(state.error().Text());
    return kExitStartupFailed;
  }
  for (const auto& [key, resource] : state->Data.Resources) {
    if (!resource.ConversionNote.empty()) manager.LogFinding(resource.ConversionNote);
    if (resource.IsSet()) run.stateKeys.insert(key);
  }
  // The merge this setter would make, served by the manager in one request.
  if (auto merged = manager.UpdateStore(state->Data, kReporterStateFile); !merged) {
    manager.LogError(merged.error().Text());
    return kExitStartupFailed;
  }
  for (const auto& config : state->Adapters) {
    for (const std::string& warning : common::ConfigWarnings(*config, args[0])) {
      manager.LogFinding(warning);
    }
    auto adapter = common::AdapterFromConfig(config);
    if (!adapter) {
      manager.LogError(adapter.error().Text());
      manager.LogError(common::RefusedDefinitionMessage(config->Name, args[0]));
      return kExitStartupFailed;
    }
    // The adapters of a state file are registered as they were saved. One whose name is taken
    // is not run twice: the same definition again (the state of an earlier job handed on with
    // its adapters file) passes without a word, another one is refused with a warning.
    common::AddResult added = manager.RegisterAdapter(*adapter, nullptr);
    if (added.error) manager.LogError(*added.error);
    // Fan-in of jobs that ran side by side: each state lists every adapter, and the one that
    // ran it says most ("done" over "loaded"), whichever file or option came first.
    if (!added.added && added.identical && added.holder &&
        common::StatusWeight((*adapter)->GetStatus()) >
            common::StatusWeight(added.holder->GetStatus())) {
      added.holder->SetStatus((*adapter)->GetStatus());
    }
    if (!added.added && !added.identical) {
      manager.LogFinding(common::DuplicateAdapterMessage((*adapter)->GetName()));
    }
  }
  return std::nullopt;
}

common::Status StateInput::Set(std::string_view key, const common::Value& value) {
  return bridge->manager->Set(kReporterStateFile, key, value);
}

common::Status StateInput::Append(std::string_view key, const common::Value& value) {
  return bridge->manager->Append(kReporterStateFile, key, value);
}

}  // namespace bridge
