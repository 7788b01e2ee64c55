// --collect, the last job of a planned pipeline: every job's run record and state document, as
// the jobs' artifacts left them in .bridge/, merged into one state document and one record of
// the whole pipeline, with the code a run in one process would have ended with.
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "bridge/bridge.h"
#include "bridge/command_line_args.h"
#include "common/adapter_status.h"
#include "common/storage.h"
#include "platform/file.h"
#include "platform/system.h"
#include "presentation/run_record.h"
#include "resources/dependency_graph.h"
#include "wildcards/match.h"

namespace bridge {

namespace {

bool failedLife(const AdapterLife& life) {
  return life.status == common::kStatusFailed || life.status == common::kStatusKilled;
}

// The records under .bridge/runs, in the order of their file names.
std::vector<std::string> recordFiles() {
  std::vector<std::string> files;
  auto cwd = common::WorkDirectory();
  if (!cwd) return files;
  const std::filesystem::path dir = platform::ToPath(*cwd) / ".bridge" / "runs";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.path().extension() == ".json" && entry.is_regular_file(ec)) {
      files.push_back(entry.path().string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

ExitCode CollectJobs(Bridge& bridge) {
  resources::BridgeManager& manager = *bridge.manager;
  bridge.ranAdapters = true;
  auto pipeline = std::make_shared<RunRecord>();
  pipeline->pipeline = true;
  const auto& stateOption = OptionMap().at("--state");

  // Every job's record, and the state document it names: merged as --state merges it.
  for (const std::string& file : recordFiles()) {
    auto text = platform::ReadFile(file);
    auto travelled = text ? ReadRunRecordDocument(*text)
                          : common::Result<TravelledRecord>(common::Fail(text.error()));
    if (!travelled) {
      manager.LogError(
          fmt::format("Unable to read the run record {}: {}", file, travelled.error().Text()));
      return kExitAdapterFailed;
    }
    if (!travelled->stateFile.empty()) {
      if (ExitCode code = stateOption->Handle(bridge, {travelled->stateFile})) return code;
    }
    RunRecord& record = travelled->record;
    for (auto* bound : {&record.first, &record.last}) {
      if (!*bound) continue;
      if (!pipeline->first || **bound < *pipeline->first) pipeline->first = *bound;
      if (!pipeline->last || **bound > *pipeline->last) pipeline->last = *bound;
    }
    for (AdapterLife& life : record.adapters) {
      // An adapter two jobs ran (a default adapter runs in each job that needs it) is shown
      // once, as the job that says most about it left it.
      auto known = std::find_if(pipeline->adapters.begin(), pipeline->adapters.end(),
                                [&](const AdapterLife& other) { return other.name == life.name; });
      if (known == pipeline->adapters.end()) {
        pipeline->adapters.push_back(std::move(life));
      } else if (failedLife(life) && !failedLife(*known)) {
        *known = std::move(life);
      }
    }
  }

  // The statuses the jobs ended with go into the pipeline's state document.
  std::map<std::string, common::AdapterPtr> registered;
  for (const common::AdapterPtr& adapter : manager.Adapters()) {
    registered.emplace(adapter->GetName(), adapter);
  }
  for (const AdapterLife& life : pipeline->adapters) {
    if (auto it = registered.find(life.name); it != registered.end()) {
      it->second->SetStatus(life.status);
    }
  }

  // Adapters of the stages that no job ran: their job never ran, mostly for a failed producer.
  const resources::DependencyGraph graph =
      resources::BuildDependencyGraph(manager.GraphSnapshot(manager.Stages));
  for (const resources::GraphNode& node : graph.nodes) {
    if (node.isDefault || pipeline->Find(node.name) != nullptr) continue;
    AdapterLife life;
    life.name = node.name;
    life.stage = node.stage;
    life.type = node.type;
    life.status = std::string(common::kStatusLoaded);
    life.failure = "its job did not run";
    life.produces = node.produces;
    pipeline->adapters.push_back(std::move(life));
  }
  // A job whose producer failed in another job ran, and failed for the value it never got.
  pipeline->MarkSkipped();
  // A producer that failed, or that never ran itself, explains the ones after it: in the order
  // of the graph's edges until nothing changes.
  for (bool changed = true; changed;) {
    changed = false;
    for (const resources::GraphEdge& edge : graph.edges) {
      if (edge.optional) continue;
      const AdapterLife* from = pipeline->Find(graph.nodes[edge.from].name);
      const AdapterLife* to = pipeline->Find(graph.nodes[edge.to].name);
      if (from == nullptr || to == nullptr || to->started || to->Skipped()) continue;
      if (!failedLife(*from) && !from->Skipped()) continue;
      AdapterLife& skipped = const_cast<AdapterLife&>(*to);
      skipped.neededKey = edge.key;
      skipped.failedProducer = from->name;
      changed = true;
    }
  }
  for (const resources::GraphEdge& edge : graph.edges) {
    const std::string& from = graph.nodes[edge.from].name;
    const std::string& to = graph.nodes[edge.to].name;
    if (pipeline->Find(from) == nullptr || pipeline->Find(to) == nullptr) continue;
    pipeline->dependencies.push_back({from, to, edge.key, edge.optional});
  }
  std::stable_sort(pipeline->adapters.begin(), pipeline->adapters.end(),
                   [](const AdapterLife& a, const AdapterLife& b) {
                     if (a.started.has_value() != b.started.has_value())
                       return a.started.has_value();
                     return a.started && b.started && *a.started < *b.started;
                   });

  const bool anyFailed =
      std::any_of(pipeline->adapters.begin(), pipeline->adapters.end(),
                  [](const AdapterLife& a) { return failedLife(a) || a.Skipped() || !a.started; });
  manager.LogInfo(fmt::format("--collect: {} adapters of {} jobs", pipeline->adapters.size(),
                              recordFiles().size()));
  bridge.collected = std::move(pipeline);
  if (anyFailed) return kExitAdapterFailed;
  return std::nullopt;
}

}  // namespace bridge
