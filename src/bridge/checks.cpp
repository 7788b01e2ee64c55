#include "bridge/checks.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <utility>

#include "bridge/shortcuts.h"
#include "common/adapters.h"
#include "common/storage.h"
#include "common/text.h"
#include "json/json.h"
#include "resources/dependency_graph.h"
#include "wildcards/match.h"

namespace bridge {

namespace {

// --check and --graph each own standard output: one run does one of them.
ExitCode setMode(Bridge& bridge, Bridge::Mode mode) {
  if (bridge.mode != Bridge::Mode::Run && bridge.mode != mode) {
    bridge.manager->LogError(
        "--check and --graph cannot be given together: run bridge once with each");
    return kExitOptionFailed;
  }
  bridge.mode = mode;
  return std::nullopt;
}

}  // namespace

ExitCode CheckOption::Handle(Bridge& bridge, const std::vector<std::string>&) {
  return setMode(bridge, Bridge::Mode::Check);
}

ExitCode GraphOption::Handle(Bridge& bridge, const std::vector<std::string>&) {
  return setMode(bridge, Bridge::Mode::Graph);
}

ExitCode StrictOption::Handle(Bridge& bridge, const std::vector<std::string>&) {
  bridge.strict = true;
  bridge.manager->SetStrict(true);
  return std::nullopt;
}

bool givesOption(const std::vector<std::string>& args, std::string_view word) {
  return ReadCommandLine(args).Gives(word);
}
namespace {

resources::DependencyGraph graphOf(Bridge& bridge) {
  // No adapter runs: the manager's lists are as the start-up left them.
  return resources::BuildDependencyGraph(bridge.manager->GraphSnapshot(bridge.manager->Stages));
}

}  // namespace

std::vector<std::string> Findings(Bridge& bridge) {
  std::vector<std::string> findings = resources::GraphFindings(graphOf(bridge));
  for (std::string& warning : bridge.manager->Findings()) findings.push_back(std::move(warning));
  findings.insert(findings.end(), bridge.startupFindings.begin(), bridge.startupFindings.end());
  for (const std::string& error : bridge.environmentErrors) findings.push_back(error);
  std::sort(findings.begin(), findings.end());
  findings.erase(std::unique(findings.begin(), findings.end()), findings.end());
  return findings;
}

namespace {

// The keys of `entries` (plain ones; a pattern names no key) that only the schema file of
// earlier runs declares and that no --state file gave a value.
std::vector<std::string> rememberedOnly(const Bridge& bridge, const resources::GraphInput& input,
                                        const std::vector<std::string>& entries) {
  std::vector<std::string> keys;
  for (const std::string& entry : entries) {
    if (wildcards::HasWildcard(entry)) continue;
    std::string key = common::StoreKey(entry);
    if (input.remembered(key) && !bridge.stateKeys.contains(key)) keys.push_back(std::move(key));
  }
  return keys;
}

}  // namespace

void NoteRememberedKeys(Bridge& bridge) {
  const resources::GraphInput input = bridge.manager->GraphSnapshot(bridge.manager->Stages);
  if (!input.remembered) return;
  // Most runs have nothing remembered that the run does not declare itself: the adapters are
  // looked at only when there is, and each only for its own entries.
  std::vector<common::AdapterPtr> adapters;
  for (const auto& adapter : input.adapters) {
    const bool isDefault = adapter->GetType() == "default";
    const bool runs =
        isDefault ||
        (wildcards::Contains(input.stages, common::ToLower(adapter->GetStage())) &&
         (input.only.empty() || resources::MatchesOnly(input.only, adapter->GetName())));
    if (runs) adapters.push_back(adapter);
  }
  for (const auto& adapter : input.defaults) {
    if (std::find(adapters.begin(), adapters.end(), adapter) == adapters.end()) {
      adapters.push_back(adapter);
    }
  }
  std::set<std::pair<std::string, std::string>> said;
  auto note = [&](const std::string& name, std::string_view verb, const std::string& key) {
    if (!said.emplace(name, key).second) return;
    bridge.manager->LogFinding(fmt::format(
        "adapter {} {} {}, which only the schema file of earlier runs in this directory ({}) "
        "declares: a fresh checkout will not declare it; declare it in a schema file given with "
        "--model",
        name, verb, key, common::ShownSchemaFilePath()));
  };
  for (const auto& [key, given] : bridge.givenKeys) {
    if (!input.remembered(key) || bridge.stateKeys.contains(key)) continue;
    bridge.manager->LogFinding(fmt::format(
        "{} sets {}, which only the schema file of earlier runs in this directory ({}) "
        "declares: a fresh checkout will refuse it; declare it in a schema file given with "
        "--model",
        given, key, common::ShownSchemaFilePath()));
  }
  for (const auto& adapter : adapters) {
    const std::vector<std::string> used = rememberedOnly(bridge, input, adapter->Consumes());
    const std::vector<std::string> made = rememberedOnly(bridge, input, adapter->Produces());
    if (used.empty() && made.empty()) continue;
    std::vector<std::string> required;
    if (auto block = json::Parse(adapter->GetConfig())) {
      if (auto values = common::ConfigValuesFromJson(*block)) {
        for (const std::string& entry : values->Require) {
          required.push_back(common::StoreKey(entry));
        }
      }
    }
    for (const std::string& key : used) {
      note(adapter->GetName(), wildcards::Contains(required, key) ? "requires" : "may use", key);
    }
    for (const std::string& key : made) note(adapter->GetName(), "produces", key);
  }
}

int RunCheck(Bridge& bridge) {
  const std::vector<std::string> findings = Findings(bridge);
  std::string text;
  for (const std::string& finding : findings) text += finding + "\n";
  bridge.console.Print(text);
  if (findings.empty()) {
    bridge.manager->LogInfo("--check: no findings");
    return kExitOk;
  }
  bridge.manager->LogError(
      fmt::format("--check: {} finding{}", findings.size(), findings.size() == 1 ? "" : "s"));
  return kExitStartupFailed;
}

int PrintGraph(Bridge& bridge) {
  bridge.console.Print(resources::GraphToDot(graphOf(bridge)));
  return kExitOk;
}

ExitCode StrictStartup(Bridge& bridge) {
  if (const size_t count = bridge.environmentErrors.size(); count > 0) {
    bridge.manager->LogError(
        fmt::format("--strict: {} BRIDGE_ environment variable{} refused; fix or unset them", count,
                    count == 1 ? "" : "s"));
    return kExitStartupFailed;
  }
  const resources::DependencyGraph graph = graphOf(bridge);
  if (!graph.emptyStages.empty()) {
    for (const std::string& finding : resources::GraphFindings(graph)) {
      if (finding.starts_with("stage ")) bridge.manager->LogError(finding);
    }
    bridge.manager->LogError("--strict: a requested stage has no adapters");
    return kExitStartupFailed;
  }
  if (const size_t count = bridge.manager->Findings().size(); count > 0) {
    bridge.manager->LogError(fmt::format(
        "--strict: {} warning{} about the adapter definitions; fix them or run without --strict",
        count, count == 1 ? "" : "s"));
    return kExitOptionFailed;
  }
  return std::nullopt;
}

}  // namespace bridge
