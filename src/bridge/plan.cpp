#include "bridge/plan.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "bridge/checks.h"
#include "bridge/command_line_args.h"
#include "common/file_write.h"
#include "common/storage.h"
#include "common/suggest.h"
#include "common/text.h"
#include "platform/file.h"
#include "wildcards/match.h"

namespace bridge {

namespace {

using Kind = PlannedJob::Kind;

constexpr std::string_view kCollectJob = "pipeline";
constexpr std::size_t kMaxNameLength = 63;

// Job names GitLab refuses or reads as something else, and names GitHub keeps for itself.
constexpr std::array<std::string_view, 15> kReserved = {
    "image",        "services",  "stages", "types",   "before_script",
    "after_script", "variables", "cache",  "include", "default",
    "workflow",     "pages",     "true",   "false",   "nil"};

bool plainName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  const char first = name.front();
  if (!(std::isalpha(static_cast<unsigned char>(first)) || first == '_')) return false;
  for (char c : name) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return false;
  }
  const std::string lowered = common::ToLower(name);
  return std::find(kReserved.begin(), kReserved.end(), lowered) == kReserved.end();
}

// FNV-1a: stable across builds and platforms, so a plan is the same wherever it is made.
std::string shortHash(std::string_view text) {
  uint32_t hash = 2166136261u;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 16777619u;
  }
  return fmt::format("{:08x}", hash);
}

// The options whose words name the run's outputs or the plan itself: a planned job names its
// own outputs, and only the last job writes the pipeline's.
const std::set<std::string, std::less<>> kOutputOptions = {"--out",   "--log",    "--junit",
                                                           "--trace", "--report", "--export"};
const std::set<std::string, std::less<>> kPlanOptions = {"--plan",  "--plan-jobs", "--check",
                                                         "--graph", "--collect",   "--only"};

// `args` without the words of `drop`'s options (and, with `dropStages`, of --stage).
std::vector<std::string> keptArgs(const std::vector<std::string>& args,
                                  const std::set<std::string, std::less<>>& drop, bool dropStages) {
  const auto& options = OptionMap();
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < args.size();) {
    auto option = options.find(args[i]);
    if (option == options.end()) {
      kept.push_back(args[i++]);
      continue;
    }
    const std::size_t size =
        std::min(static_cast<std::size_t>(option->second->Size()), args.size() - i - 1);
    const bool dropped = drop.contains(args[i]) || (dropStages && args[i] == "--stage");
    for (std::size_t k = 0; k <= size; ++k) {
      if (!dropped) kept.push_back(args[i + k]);
    }
    i += 1 + size;
  }
  return kept;
}

// The KEY=VALUE words of `args` that set a sensitive resource: each key as the word writes it
// and as the store knows it. A plan writes the run's words into every job's command, where such
// a value would stand in the clear.
std::vector<std::pair<std::string, std::string>> sensitiveWords(
    resources::BridgeManager& manager, const std::vector<std::string>& args) {
  std::vector<std::pair<std::string, std::string>> keys;
  for (const std::string& word : ReadCommandLine(args).leftovers) {
    const std::size_t equals = word.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    std::string written = word.substr(0, equals);
    std::string key = common::StoreKey(written);
    const bool sensitive = manager.WithStore([&](const common::Storage& store) {
      auto found = store.Resources.find(key);
      return found != store.Resources.end() && found->second.IsSensitive;
    });
    if (sensitive) keys.emplace_back(std::move(written), std::move(key));
  }
  return keys;
}

// The environment variable that sets `key`: BRIDGE_ and the key in upper case, "_" for ".".
std::string variableOf(std::string_view key) {
  std::string name = "BRIDGE_";
  for (char c : key) {
    name += c == '.' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return name;
}

// Whether a path, as a job names it, leaves the job's checkout: absolute, with a drive, or
// through "..". A CI service keeps artifacts only from inside the checkout.
bool outsideCheckout(std::string_view path) {
  if (path.starts_with('/') || path.starts_with('\\')) return true;
  if (path.size() > 1 && path[1] == ':') return true;
  for (std::size_t from = 0; from <= path.size();) {
    std::size_t end = path.find_first_of("/\\", from);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(from, end - from) == "..") return true;
    from = end + 1;
  }
  return false;
}

// The step cache's directory where the run's words give one (the last --cache) that lies inside
// the checkout: every job of a fresh checkout would start from an empty one, so the planned jobs
// have the CI service keep it. Nothing for a cache server's address or a directory elsewhere.
std::optional<std::string> keptCacheDir(const std::vector<std::string>& args) {
  std::optional<std::string> dir;
  for (const CommandLine::Given& given : ReadCommandLine(args).options) {
    if (given.word == "--cache" && !given.args.empty()) dir = given.args[0];
  }
  if (!dir) return std::nullopt;
  const std::string lowered = common::ToLower(*dir);
  if (lowered.starts_with("http://") || lowered.starts_with("https://")) return std::nullopt;
  while (dir->size() > 1 && (dir->back() == '/' || dir->back() == '\\')) dir->pop_back();
  if (dir->empty() || *dir == "." || outsideCheckout(*dir)) return std::nullopt;
  return dir;
}

// A word as sh reads it back unchanged.
std::string shellWord(std::string_view word) {
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("_./=:@%+,-").find(c) != std::string_view::npos;
  });
  if (plain) return std::string(word);
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// A YAML scalar in single quotes, in which nothing but the quote itself is special.
std::string yamlQuoted(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') quoted += '\'';
    quoted += c;
  }
  return quoted + "'";
}

// A path as a YAML scalar: plain where it holds only letters, digits and "_./-" and does not
// begin with "-" (an indicator), else in single quotes.
std::string yamlPath(std::string_view path) {
  const bool plain =
      !path.empty() && path.front() != '-' && std::all_of(path.begin(), path.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) ||
               std::string_view("_./-").find(c) != std::string_view::npos;
      });
  return plain ? std::string(path) : yamlQuoted(path);
}

std::string bridgeCommand(const std::vector<std::string>& words) {
  std::string line = "\"$PIPELINE_BIN/bridge\"";
  for (const std::string& word : words) line += " " + shellWord(word);
  return line;
}

// Splits the needs of every job that needs more than `maxNeeds` jobs over merge jobs placed
// before it, each needing at most `maxNeeds`; merge jobs of merge jobs where even those are
// too many.
std::vector<PlannedJob> withMergeJobs(std::vector<PlannedJob> jobs, std::size_t maxNeeds,
                                      std::set<std::string>& names) {
  std::vector<PlannedJob> out;
  std::vector<std::size_t> placed(jobs.size());
  auto uniqueName = [&](std::string wanted) {
    std::string name = PlanJobName(wanted);
    for (int k = 2; names.contains(name); ++k) name = PlanJobName(fmt::format("{}-{}", wanted, k));
    names.insert(name);
    return name;
  };
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    PlannedJob job = std::move(jobs[j]);
    std::vector<std::size_t> needs;
    for (std::size_t n : job.needs) needs.push_back(placed[n]);
    job.states.clear();
    for (std::size_t n : needs) job.states.push_back(n);
    int round = 0;
    while (needs.size() > maxNeeds) {
      std::vector<std::size_t> merged;
      for (std::size_t start = 0; start < needs.size(); start += maxNeeds) {
        PlannedJob merge;
        merge.kind = Kind::Merge;
        merge.name =
            uniqueName(fmt::format("{}-needs-{}-{}", job.name, ++round, merged.size() + 1));
        merge.needs.assign(
            needs.begin() + static_cast<std::ptrdiff_t>(start),
            needs.begin() + static_cast<std::ptrdiff_t>(std::min(needs.size(), start + maxNeeds)));
        merge.states = merge.needs;
        out.push_back(std::move(merge));
        merged.push_back(out.size() - 1);
      }
      needs = std::move(merged);
    }
    job.needs = std::move(needs);
    out.push_back(std::move(job));
    placed[j] = out.size() - 1;
  }
  return out;
}

}  // namespace

std::string PlannedBridgeDir(const std::vector<std::string>& args) {
  std::string dir = WorkDirFromArgs(args).value_or("");
  while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  if (dir.empty() || dir == ".") return ".bridge";
  return dir + "/.bridge";
}

std::string PlannedJobDir(std::string_view bridgeDir, std::string_view job) {
  return fmt::format("{}/jobs/{}", bridgeDir, job);
}

std::string PlanJobName(std::string_view wanted) {
  if (plainName(wanted)) return std::string(wanted);
  std::string plain;
  for (char c : wanted) {
    const bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    plain += ok ? c : '-';
  }
  if (plain.empty() ||
      !(std::isalpha(static_cast<unsigned char>(plain.front())) || plain.front() == '_')) {
    plain = "job-" + plain;
  }
  const std::size_t room = kMaxNameLength - 9;
  if (plain.size() > room) plain.resize(room);
  return plain + "-" + shortHash(wanted);
}

std::string RunRecordPath(const RunPlace& place) {
  return ".bridge/runs/" + PlanJobName(place.job.empty() ? "local" : place.job) + ".json";
}

common::Result<PipelinePlan> MakePlan(const resources::DependencyGraph& graph,
                                      const std::vector<std::string>& stages, bool perStage,
                                      std::size_t maxNeeds) {
  std::vector<PlannedJob> jobs;
  std::vector<std::size_t> jobOfNode(graph.nodes.size(), SIZE_MAX);
  std::set<std::string> names = {std::string(kCollectJob)};
  auto uniqueName = [&](const std::string& wanted) {
    std::string name = PlanJobName(wanted);
    for (int k = 2; names.contains(name); ++k) name = PlanJobName(fmt::format("{}-{}", wanted, k));
    names.insert(name);
    return name;
  };
  if (perStage) {
    for (const std::string& stage : stages) {
      PlannedJob job;
      job.stage = stage;
      for (std::size_t i = 0; i < graph.nodes.size(); ++i) {
        const resources::GraphNode& node = graph.nodes[i];
        if (node.isDefault || common::ToLower(node.stage) != stage) continue;
        jobOfNode[i] = jobs.size();
        job.adapters.push_back(node.name);
      }
      if (job.adapters.empty()) continue;
      job.name = uniqueName(stage);
      jobs.push_back(std::move(job));
    }
  } else {
    for (std::size_t i = 0; i < graph.nodes.size(); ++i) {
      const resources::GraphNode& node = graph.nodes[i];
      if (node.isDefault) continue;
      jobOfNode[i] = jobs.size();
      PlannedJob job;
      job.name = uniqueName(node.name);
      job.adapters = {node.name};
      jobs.push_back(std::move(job));
    }
  }
  std::vector<std::set<std::size_t>> needs(jobs.size());
  for (const resources::GraphEdge& edge : graph.edges) {
    const std::size_t from = jobOfNode[edge.from], to = jobOfNode[edge.to];
    if (from == SIZE_MAX || to == SIZE_MAX || from == to) continue;
    needs[to].insert(from);
  }

  // Jobs in an order that puts every job after those it needs, otherwise as registered.
  std::vector<std::size_t> order, waiting(jobs.size());
  std::vector<std::vector<std::size_t>> dependents(jobs.size());
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    waiting[j] = needs[j].size();
    for (std::size_t n : needs[j]) dependents[n].push_back(j);
  }
  std::set<std::size_t> ready;
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    if (waiting[j] == 0) ready.insert(j);
  }
  while (!ready.empty()) {
    const std::size_t j = *ready.begin();
    ready.erase(ready.begin());
    order.push_back(j);
    for (std::size_t d : dependents[j]) {
      if (--waiting[d] == 0) ready.insert(d);
    }
  }
  if (order.size() != jobs.size()) {
    std::vector<std::string_view> stuck;
    for (std::size_t j = 0; j < jobs.size(); ++j) {
      if (waiting[j] > 0) stuck.push_back(jobs[j].name);
    }
    return common::Fail(fmt::format(
        "the jobs {} need values from each other; plan one job per adapter (--plan-jobs adapter)",
        common::JoinNames(stuck)));
  }
  std::vector<std::size_t> position(jobs.size());
  for (std::size_t k = 0; k < order.size(); ++k) position[order[k]] = k;
  std::vector<PlannedJob> ordered;
  for (std::size_t j : order) {
    PlannedJob job = std::move(jobs[j]);
    for (std::size_t n : needs[j]) job.needs.push_back(position[n]);
    std::sort(job.needs.begin(), job.needs.end());
    ordered.push_back(std::move(job));
  }
  PlannedJob collect;
  collect.kind = Kind::Collect;
  collect.name = std::string(kCollectJob);
  for (std::size_t k = 0; k < ordered.size(); ++k) collect.needs.push_back(k);
  ordered.push_back(std::move(collect));

  PipelinePlan plan;
  plan.jobs = withMergeJobs(std::move(ordered), std::max<std::size_t>(maxNeeds, 2), names);
  return plan;
}

std::vector<std::string> PlannedJobArgs(const std::vector<std::string>& args,
                                        const PipelinePlan& plan, std::size_t index) {
  const PlannedJob& job = plan.jobs[index];
  std::vector<std::string> words;
  if (job.kind == Kind::Collect) {
    words = keptArgs(args, kPlanOptions, false);
    words.push_back("--collect");
    // The reports of the whole pipeline, where the run named none.
    const std::array<std::pair<const char*, const char*>, 3> reports = {
        {{"--junit", "bridge-junit.xml"},
         {"--trace", "bridge-trace.json"},
         {"--report", "bridge-report.html"}}};
    for (const auto& [option, file] : reports) {
      if (!givesOption(args, option)) {
        words.push_back(option);
        words.push_back(file);
      }
    }
    return words;
  }
  // The states first: their adapters keep the statuses they ended with.
  for (std::size_t state : job.states) {
    words.push_back("--state");
    words.push_back(PlannedJobDir(PlannedBridgeDir(args), plan.jobs[state].name) +
                    "/bridge_state.json");
  }
  std::set<std::string, std::less<>> drop = kPlanOptions;
  drop.insert(kOutputOptions.begin(), kOutputOptions.end());
  const bool perStage = !job.stage.empty();
  for (std::string& word : keptArgs(args, drop, perStage)) words.push_back(std::move(word));
  if (perStage) {
    words.push_back("--stage");
    words.push_back(job.stage);
  } else {
    for (const std::string& adapter : job.adapters) {
      words.push_back("--only");
      words.push_back(adapter);
    }
  }
  const std::string dir = PlannedJobDir(PlannedBridgeDir(args), job.name);
  words.insert(words.end(), {"--out", dir + "/bridge_state.json", "--log", dir + "/bridge.log"});
  return words;
}

namespace {

constexpr std::string_view kHeader =
    "# A pipeline planned by bridge --plan from the adapters' declared data: one job per {}, each\n"
    "# running bridge with --only and the states of the jobs it needs; the job {} merges every\n"
    "# job's state and run record and reports the whole pipeline. Plan it again when the\n"
    "# adapters change instead of editing it. PIPELINE_BIN is the directory that holds bridge\n"
    "# and tollgate on the runner.\n";

std::string header(const PipelinePlan& plan) {
  const bool perStage = std::any_of(plan.jobs.begin(), plan.jobs.end(), [](const PlannedJob& job) {
    return !job.stage.empty() && job.kind == Kind::Adapters;
  });
  return fmt::format(kHeader, perStage ? "stage" : "adapter", kCollectJob);
}

// Every job runs whatever became of the jobs it needs: a job whose producer failed ends at once
// without running its tool, its adapter failing for the value it never got, and the last job
// reports it as skipped. (A job that is never started would hold up every job after it in
// some runners, the last job included.)
constexpr bool kAlways = true;

}  // namespace

std::string GitLabPipeline(const std::vector<std::string>& args, const PipelinePlan& plan) {
  const std::string bridgeDir = PlannedBridgeDir(args);
  const std::optional<std::string> cacheDir = keptCacheDir(args);
  // The pipeline's state document lies beside .bridge/ unless --out names it.
  const std::string workDirFile =
      bridgeDir.substr(0, bridgeDir.size() - std::string_view(".bridge").size()) +
      "bridge_state.json";
  std::string out = header(plan);
  out += "\nstages:\n  - bridge\n\nvariables:\n  PIPELINE_BIN: /usr/bin\n";
  for (std::size_t j = 0; j < plan.jobs.size(); ++j) {
    const PlannedJob& job = plan.jobs[j];
    out += fmt::format("\n{}:\n  stage: bridge\n", job.name);
    if (kAlways) out += "  when: always\n";
    if (job.needs.empty()) {
      out += "  needs: []\n";
    } else {
      out += "  needs:\n";
      for (std::size_t n : job.needs) {
        out += fmt::format("    - job: {}\n      artifacts: true\n", plan.jobs[n].name);
      }
    }
    out += "  script:\n";
    if (job.kind == Kind::Merge) {
      out += fmt::format(
          "    - echo {}\n",
          yamlQuoted(fmt::format("carrying the artifacts of {} jobs on", job.needs.size())));
    } else {
      out += "    - " + yamlQuoted("export PATH=\"$PIPELINE_BIN:$PATH\"") + "\n";
      if (job.kind == Kind::Adapters) {
        out += "    - mkdir -p " + shellWord(PlannedJobDir(bridgeDir, job.name)) + "\n";
      }
      out += "    - " + yamlQuoted(bridgeCommand(PlannedJobArgs(args, plan, j))) + "\n";
    }
    if (cacheDir && job.kind == Kind::Adapters) {
      // A key of its own per job: jobs side by side would overwrite each other's under one.
      out += fmt::format("  cache:\n    key: bridge-step-cache-{}\n    paths:\n      - {}\n",
                         job.name, yamlPath(*cacheDir + "/"));
      // --cache-read-only keeps nothing, so the job sends nothing back either.
      if (givesOption(args, "--cache-read-only")) out += "    policy: pull\n";
    }
    out +=
        "  artifacts:\n    when: always\n    paths:\n      - " + yamlPath(bridgeDir + "/") + "\n";
    if (job.kind == Kind::Collect) {
      const std::vector<std::string> words = PlannedJobArgs(args, plan, j);
      std::string junit;
      for (std::size_t k = 0; k + 1 < words.size(); ++k) {
        if (words[k] == "--junit") junit = words[k + 1];
      }
      for (std::size_t k = 0; k + 1 < words.size(); ++k) {
        if (words[k] == "--out" || words[k] == "--trace" || words[k] == "--report") {
          out += "      - " + yamlQuoted(words[k + 1]) + "\n";
        }
      }
      if (!givesOption(args, "--out")) out += "      - " + yamlPath(workDirFile) + "\n";
      out += "    reports:\n      junit: " + yamlQuoted(junit) + "\n";
    }
  }
  return out;
}

std::string GitHubWorkflow(const std::vector<std::string>& args, const PipelinePlan& plan) {
  const std::string bridgeDir = PlannedBridgeDir(args);
  const std::optional<std::string> cacheDir = keptCacheDir(args);
  std::string out = header(plan);
  out +=
      "\nname: bridge pipeline\n\non:\n  push:\n  pull_request:\n\nenv:\n"
      "  PIPELINE_BIN: /usr/bin\n\njobs:\n";
  for (std::size_t j = 0; j < plan.jobs.size(); ++j) {
    const PlannedJob& job = plan.jobs[j];
    out += fmt::format("  {}:\n    runs-on: ubuntu-latest\n", job.name);
    if (!job.needs.empty()) {
      out += "    needs:\n";
      for (std::size_t n : job.needs) out += fmt::format("      - {}\n", plan.jobs[n].name);
    }
    if (kAlways) out += "    if: always()\n";
    out += "    steps:\n      - uses: actions/checkout@v4\n";
    for (std::size_t n : job.needs) {
      out += fmt::format(
          "      - uses: actions/download-artifact@v4\n        with:\n          name: bridge-{}\n"
          "          path: {}\n",
          plan.jobs[n].name, yamlPath(bridgeDir));
      // A job that never ran left no artifact; the last job reports it all the same.
      out += "        continue-on-error: true\n";
    }
    if (cacheDir && job.kind == Kind::Adapters) {
      // GitHub's cache entries cannot be replaced: a key per run, restored from the job's latest.
      out += fmt::format(
          "      - uses: actions/cache{}@v4\n        with:\n          path: {}\n"
          "          key: bridge-step-cache-{}-${{{{ github.run_id }}}}\n"
          "          restore-keys: bridge-step-cache-{}-\n",
          givesOption(args, "--cache-read-only") ? "/restore" : "", yamlPath(*cacheDir), job.name,
          job.name);
    }
    if (job.kind == Kind::Merge) {
      out += fmt::format(
          "      - run: echo {}\n",
          yamlQuoted(fmt::format("carrying the artifacts of {} jobs on", job.needs.size())));
    } else {
      const std::string mkdir =
          job.kind == Kind::Adapters
              ? "mkdir -p " + shellWord(PlannedJobDir(bridgeDir, job.name)) + " && "
              : "";
      out += "      - run: " +
             yamlQuoted(mkdir + "export PATH=\"$PIPELINE_BIN:$PATH\" && " +
                        bridgeCommand(PlannedJobArgs(args, plan, j))) +
             "\n";
    }
    out += fmt::format(
        "      - uses: actions/upload-artifact@v4\n        if: always()\n        with:\n"
        "          name: bridge-{}\n          path: {}\n          include-hidden-files: "
        "true\n"
        "          if-no-files-found: ignore\n",
        job.name, yamlPath(bridgeDir + "/"));
  }
  return out;
}

int RunPlan(Bridge& bridge) {
  resources::BridgeManager& manager = *bridge.manager;
  if (!bridge.only.empty()) {
    manager.LogError(
        "--plan plans every adapter of the stages and gives each job its --only: leave --only "
        "out");
    return kExitOptionFailed;
  }
  const std::vector<std::string> findings = Findings(bridge);
  if (!findings.empty()) {
    std::string text;
    for (const std::string& finding : findings) text += finding + "\n";
    bridge.console.Print(text);
    manager.LogError(fmt::format("--plan: {} finding{}; fix them before planning", findings.size(),
                                 findings.size() == 1 ? "" : "s"));
    return kExitStartupFailed;
  }
  const Bridge::PlanRequest& request = *bridge.plan;
  if (const auto secret = sensitiveWords(manager, bridge.args); !secret.empty()) {
    for (const auto& [written, key] : secret) {
      manager.LogError(fmt::format(
          "--plan: the value of the sensitive resource '{}' would stand in the clear in {}: give "
          "it to the jobs as a masked CI variable {} instead of the word {}=...",
          key, request.file, variableOf(key), written));
    }
    return kExitStartupFailed;
  }
  if (const std::string bridgeDir = PlannedBridgeDir(bridge.args); outsideCheckout(bridgeDir)) {
    manager.LogError(fmt::format(
        "--plan: --work-dir {} lies outside the checkout, where no job's artifacts reach: give "
        "a directory inside it",
        bridgeDir.substr(0, bridgeDir.size() - std::string_view("/.bridge").size())));
    return kExitStartupFailed;
  }
  const resources::DependencyGraph graph =
      resources::BuildDependencyGraph(manager.GraphSnapshot(manager.Stages));
  auto plan = MakePlan(graph, manager.Stages, request.jobPerStage);
  if (!plan) {
    manager.LogError("--plan: " + plan.error().Text());
    return kExitStartupFailed;
  }
  const std::string text = request.service == "gitlab" ? GitLabPipeline(bridge.args, *plan)
                                                       : GitHubWorkflow(bridge.args, *plan);
  if (bridge.mode == Bridge::Mode::Check) {
    auto committed = platform::ReadFile(request.file);
    if (committed && *committed == text) {
      manager.LogInfo(fmt::format("--plan: {} is the pipeline the adapters give", request.file));
      return kExitOk;
    }
    manager.LogError(fmt::format(
        "--plan: {} is not the pipeline the adapters give today{}; write it again with the "
        "same command without --check",
        request.file, committed ? "" : " (" + committed.error().Text() + ")"));
    return kExitStartupFailed;
  }
  if (auto written = common::WriteFileReplacing(request.file, text); !written) {
    manager.LogError(fmt::format("Unable to write the pipeline to {}: {}", request.file,
                                 written.error().Text()));
    return kExitOutputFailed;
  }
  manager.LogInfo(
      fmt::format("--plan: wrote a pipeline of {} jobs to {}", plan->jobs.size(), request.file));
  return kExitOk;
}

}  // namespace bridge
