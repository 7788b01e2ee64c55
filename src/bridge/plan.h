// --plan: the requested stages written as a pipeline of CI jobs whose order and hand-offs come
// from the declared data. One job per adapter (or per stage), each running bridge with the
// run's options, --only and the state files of the jobs it needs; a last job that merges every
// job's state and run record and reports the whole pipeline (--collect).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/bridge.h"
#include "presentation/run_record.h"
#include "resources/dependency_graph.h"

namespace bridge {

/// GitLab's default limit of the jobs one job may name in `needs`.
inline constexpr std::size_t kMaxNeeds = 50;

/// The folder of bridge's own files that every planned job keeps as its artifact, as the jobs
/// name it: ".bridge", or "DIR/.bridge" where the run's words give --work-dir DIR.
std::string PlannedBridgeDir(const std::vector<std::string>& args);

/// Where a planned job keeps its state document and log: under `bridgeDir`, so that its
/// artifact carries them.
std::string PlannedJobDir(std::string_view bridgeDir, std::string_view job);

/// One job of a planned pipeline.
struct PlannedJob {
  /// The job's name in the CI file: unique, valid as a GitLab job name and a GitHub job id.
  std::string name;
  /// What it runs: the adapters (for --only), or one stage; a merge job runs nothing.
  std::vector<std::string> adapters;
  std::string stage;
  enum class Kind { Adapters, Merge, Collect } kind = Kind::Adapters;
  /// Jobs it needs (indexes into the plan's jobs, each before it), at most kMaxNeeds.
  std::vector<std::size_t> needs;
  /// The jobs whose state documents it reads: the jobs it needs, and through a merge job the
  /// jobs that merge job needs.
  std::vector<std::size_t> states;
};

struct PipelinePlan {
  /// In an order in which every job comes after the jobs it needs; the collect job last.
  std::vector<PlannedJob> jobs;
};

/// A job name from `wanted`: itself when it is a plain name (letters, digits, "_" and "-",
/// beginning with a letter or "_", at most 63 characters, no reserved word), else a plain form
/// of it with a short hash of the whole, so that different names stay different.
std::string PlanJobName(std::string_view wanted);

/// `.bridge/runs/<job>.json` under the working directory: one file per CI job ("local" outside
/// CI), its name made plain so that it is one path component on every system.
std::string RunRecordPath(const RunPlace& place);

/// The plan of the graph's adapters (default adapters run in the jobs that need them): one
/// job per adapter, or per stage of `stages` with `perStage`. Fails when stages hand values to
/// each other both ways (per stage only).
common::Result<PipelinePlan> MakePlan(const resources::DependencyGraph& graph,
                                      const std::vector<std::string>& stages, bool perStage,
                                      std::size_t maxNeeds = kMaxNeeds);

/// The command-line words of a planned job's bridge, given the run's own words (`args`): the
/// run's options without those that name its outputs or the plan, then what the job adds.
std::vector<std::string> PlannedJobArgs(const std::vector<std::string>& args,
                                        const PipelinePlan& plan, std::size_t job);

/// The plan as a GitLab CI file and as a GitHub Actions workflow.
std::string GitLabPipeline(const std::vector<std::string>& args, const PipelinePlan& plan);
std::string GitHubWorkflow(const std::vector<std::string>& args, const PipelinePlan& plan);

/// --plan after the start-up: the findings of --check fail it with 9; otherwise writes the
/// file, or with --check compares it and exits 9 when the file is not what the plan gives.
int RunPlan(Bridge& bridge);

/// --collect in place of running adapters: merges the state document named by every run record
/// under .bridge/runs, gathers the records into the pipeline's (bridge.collected), gives the
/// registered adapters the statuses the jobs ended with, and adds the adapters of the stages no
/// job ran. 2 when an adapter failed or did not run, as a run in one process would end.
ExitCode CollectJobs(Bridge& bridge);

}  // namespace bridge
