#include "bridge/checks.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <utility>

#include "bridge/shortcuts.h"
#include "common/storage.h"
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

ExitCode checkOption::Handle(Bridge& bridge, const std::vector<std::string>&) {
  return setMode(bridge, Bridge::Mode::Check);
}

ExitCode graphOption::Handle(Bridge& bridge, const std::vector<std::string>&) {
  return setMode(bridge, Bridge::Mode::Graph);
}

ExitCode strictOption::Handle(Bridge& bridge, const std::vector<std::string>&) {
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

void NoteRememberedKeys(Bridge& bridge) {
  const resources::GraphInput input = bridge.manager->GraphSnapshot(bridge.manager->Stages);
  if (!input.remembered) return;
  const resources::DependencyGraph graph = resources::BuildDependencyGraph(input);
  std::set<std::pair<std::string, std::string>> said;
  for (const resources::GraphNode& node : graph.nodes) {
    for (const auto& [verb, entries] :
         {std::pair{"requires", &node.require}, std::pair{"may use", &node.optional},
          std::pair{"produces", &node.produces}}) {
      for (const std::string& entry : *entries) {
        if (wildcards::HasWildcard(entry)) continue;
        const std::string key = common::StoreKey(entry);
        if (!input.remembered(key) || bridge.stateKeys.contains(key)) continue;
        if (!said.emplace(node.name, key).second) continue;
        bridge.manager->LogFinding(fmt::format(
            "adapter {} {} {}, which only the schema file of earlier runs in this directory "
            "({}) declares: a fresh checkout will not declare it; declare it in a schema file "
            "given with --model",
            node.name, verb, key, common::ShownSchemaFilePath()));
      }
    }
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
