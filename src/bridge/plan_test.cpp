#include "bridge/plan.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace bridge {
namespace {

using testing::ElementsAre;

// A graph of `names`, and `edges` as producer and consumer indexes.
resources::DependencyGraph Graph(const std::vector<std::string>& names,
                                 const std::vector<std::pair<size_t, size_t>>& edges,
                                 const std::string& stage = "build") {
  resources::DependencyGraph graph;
  for (const std::string& name : names) {
    resources::GraphNode node;
    node.name = name;
    node.stage = stage;
    graph.nodes.push_back(node);
  }
  for (const auto& [from, to] : edges) graph.edges.push_back({from, to, "k", false});
  return graph;
}

std::vector<std::string> NeedNames(const PipelinePlan& plan, const PlannedJob& job) {
  std::vector<std::string> names;
  for (size_t n : job.needs) names.push_back(plan.jobs[n].name);
  return names;
}

const PlannedJob& Job(const PipelinePlan& plan, const std::string& name) {
  for (const PlannedJob& job : plan.jobs) {
    if (job.name == name) return job;
  }
  ADD_FAILURE() << "no job " << name;
  return plan.jobs.front();
}

TEST(PlanJobName, PlainNamesStayAndOthersGetADistinctPlainForm) {
  EXPECT_EQ(PlanJobName("lint"), "lint");
  EXPECT_EQ(PlanJobName("test-unit_2"), "test-unit_2");
  std::set<std::string> seen;
  const std::vector<std::string> odd = {"test.unit", "test:unit",         "test unit", "1st",
                                        "-x",        "variables",         "Default",   "",
                                        "pipeline$", std::string(80, 'a')};
  for (const std::string& wanted : odd) {
    const std::string name = PlanJobName(wanted);
    SCOPED_TRACE(wanted);
    EXPECT_LE(name.size(), 63u);
    ASSERT_FALSE(name.empty());
    EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_');
    for (char c : name)
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_');
    EXPECT_NE(name, wanted);
    EXPECT_TRUE(seen.insert(name).second) << "two names gave " << name;
  }
  EXPECT_EQ(PlanJobName("test.unit"), PlanJobName("test.unit")) << "the same every time";
}

TEST(MakePlan, OneJobPerAdapterNeedingItsProducersAndALastJobNeedingAll) {
  // a -> b, a -> c, b and c -> d; e alone; a default adapter f serves d.
  resources::DependencyGraph graph =
      Graph({"d", "b", "c", "a", "e", "f"}, {{3, 1}, {3, 2}, {1, 0}, {2, 0}, {5, 0}});
  graph.nodes[5].isDefault = true;
  auto plan = MakePlan(graph, {"build"}, false);
  ASSERT_TRUE(plan.has_value()) << plan.error().Text();
  std::vector<std::string> order;
  for (const PlannedJob& job : plan->jobs) order.push_back(job.name);
  // Every job after those it needs, the first that can go in registration order; no job for
  // the default adapter.
  EXPECT_THAT(order, ElementsAre("a", "b", "c", "d", "e", "pipeline"));
  for (size_t j = 0; j < plan->jobs.size(); ++j) {
    for (size_t n : plan->jobs[j].needs) EXPECT_LT(n, j) << plan->jobs[j].name;
  }
  EXPECT_THAT(NeedNames(*plan, Job(*plan, "d")), ElementsAre("b", "c"));
  EXPECT_THAT(NeedNames(*plan, Job(*plan, "b")), ElementsAre("a"));
  EXPECT_TRUE(Job(*plan, "a").needs.empty());
  EXPECT_EQ(Job(*plan, "pipeline").needs.size(), 5u);
  EXPECT_EQ(Job(*plan, "pipeline").kind, PlannedJob::Kind::Collect);
}

TEST(MakePlan, NoJobNeedsMoreThanTheLimitAndTheFanInStillReadsEveryState) {
  // 120 producers feeding one consumer: the consumer and the last job need merge jobs.
  std::vector<std::string> names;
  std::vector<std::pair<size_t, size_t>> edges;
  for (int i = 0; i < 120; ++i) {
    names.push_back("p" + std::to_string(i));
    edges.push_back({static_cast<size_t>(i), 120});
  }
  names.push_back("join");
  for (size_t limit : {kMaxNeeds, size_t{7}}) {
    SCOPED_TRACE(limit);
    auto plan = MakePlan(Graph(names, edges), {"build"}, false, limit);
    ASSERT_TRUE(plan.has_value());
    std::set<std::string> jobNames;
    for (size_t j = 0; j < plan->jobs.size(); ++j) {
      const PlannedJob& job = plan->jobs[j];
      EXPECT_LE(job.needs.size(), limit) << job.name;
      for (size_t n : job.needs) EXPECT_LT(n, j) << job.name;
      EXPECT_TRUE(jobNames.insert(job.name).second) << job.name;
    }
    const PlannedJob& join = Job(*plan, "join");
    EXPECT_EQ(join.states.size(), 120u) << "the states of every producer, through merge jobs";
    for (size_t s : join.states) EXPECT_EQ(plan->jobs[s].kind, PlannedJob::Kind::Adapters);
    // Everything the last job needs reaches it: every adapter job lies below it.
    std::set<size_t> reached;
    std::vector<size_t> todo = {plan->jobs.size() - 1};
    while (!todo.empty()) {
      const size_t j = todo.back();
      todo.pop_back();
      for (size_t n : plan->jobs[j].needs) {
        if (reached.insert(n).second) todo.push_back(n);
      }
    }
    size_t adapterJobs = 0;
    for (size_t j : reached) adapterJobs += plan->jobs[j].kind == PlannedJob::Kind::Adapters;
    EXPECT_EQ(adapterJobs, 121u);
    // The YAML says no more needs than the plan.
    const std::string yaml = GitLabPipeline({"--stage", "build"}, *plan);
    EXPECT_NE(yaml.find("\njoin:\n"), std::string::npos);
  }
}

TEST(MakePlan, PerStageJobsAndStagesThatNeedEachOther) {
  resources::DependencyGraph graph = Graph({"a", "b", "c"}, {{0, 1}, {1, 2}});
  graph.nodes[1].stage = "test";
  graph.nodes[2].stage = "Test";
  auto plan = MakePlan(graph, {"build", "test"}, true);
  ASSERT_TRUE(plan.has_value());
  ASSERT_EQ(plan->jobs.size(), 3u);
  EXPECT_EQ(plan->jobs[0].name, "build");
  EXPECT_EQ(plan->jobs[1].name, "test");
  EXPECT_THAT(plan->jobs[1].adapters, ElementsAre("b", "c"));
  EXPECT_THAT(NeedNames(*plan, plan->jobs[1]), ElementsAre("build"));
  const std::vector<std::string> words = PlannedJobArgs(
      {"--model", "m.json", "--stage", "build", "--stage", "test", "--out", "x.json"}, *plan, 1);
  EXPECT_THAT(
      words, ElementsAre("--state", ".bridge/jobs/build/bridge_state.json", "--model", "m.json",
                         "--stage", "test", "--out", ".bridge/jobs/test/bridge_state.json", "--log",
                         ".bridge/jobs/test/bridge.log"));

  graph.edges.push_back({2, 0, "back", false});
  auto circle = MakePlan(graph, {"build", "test"}, true);
  ASSERT_FALSE(circle.has_value());
  EXPECT_EQ(circle.error().Text(),
            "the jobs build, test need values from each other; plan one job per adapter "
            "(--plan-jobs adapter)");
}

TEST(PlannedJobArgs, TheRunsOptionsWithoutItsOutputsAndTheLastJobWithThem) {
  auto plan = MakePlan(Graph({"a", "b"}, {{0, 1}}), {"build"}, false);
  ASSERT_TRUE(plan.has_value());
  const std::vector<std::string> args = {"--plan",   "gitlab", "p.yml",   "--out", "s.json",
                                         "--stage",  "build",  "--junit", "j.xml", "x.y=1 2",
                                         "--export", "dotenv", "e.env"};
  EXPECT_THAT(PlannedJobArgs(args, *plan, 1),
              ElementsAre("--state", ".bridge/jobs/a/bridge_state.json", "--stage", "build",
                          "x.y=1 2", "--only", "b", "--out", ".bridge/jobs/b/bridge_state.json",
                          "--log", ".bridge/jobs/b/bridge.log"));
  EXPECT_THAT(PlannedJobArgs(args, *plan, 2),
              ElementsAre("--out", "s.json", "--stage", "build", "--junit", "j.xml", "x.y=1 2",
                          "--export", "dotenv", "e.env", "--collect", "--trace",
                          "bridge-trace.json", "--report", "bridge-report.html"));
  // The words reach sh as they are.
  const std::string yaml = GitLabPipeline(args, *plan);
  EXPECT_NE(yaml.find("'x.y=1 2'"), std::string::npos) << yaml;
  EXPECT_NE(yaml.find("\"$PIPELINE_BIN/bridge\" --state"), std::string::npos) << yaml;
}

// Every job keeps the folder of bridge's own files as its artifact, under --work-dir's directory
// where the run names one, and the jobs' states and logs inside it.
TEST(PlannedJobArgs, TheWorkDirectoryHoldsEveryJobsFiles) {
  auto plan = MakePlan(Graph({"a", "b"}, {{0, 1}}), {"build"}, false);
  ASSERT_TRUE(plan.has_value());
  const struct {
    std::vector<std::string> args;
    std::string bridgeDir;
    std::string artifact;  // as the GitLab file lists it
  } cases[] = {
      {{}, ".bridge", "- .bridge/\n"},
      {{"--work-dir", "."}, ".bridge", "- .bridge/\n"},
      {{"--work-dir", "w"}, "w/.bridge", "- w/.bridge/\n"},
      {{"--work-dir", "w//"}, "w/.bridge", "- w/.bridge/\n"},
      {{"--work-dir", "a b", "--work-dir", "c: d"}, "c: d/.bridge", "- 'c: d/.bridge/'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bridgeDir);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--stage", "build"});
    EXPECT_EQ(PlannedBridgeDir(args), c.bridgeDir);
    const std::vector<std::string> words = PlannedJobArgs(args, *plan, 1);
    EXPECT_THAT(words, testing::Contains(c.bridgeDir + "/jobs/a/bridge_state.json"));
    EXPECT_THAT(words, testing::Contains(c.bridgeDir + "/jobs/b/bridge.log"));
    const std::string yaml = GitLabPipeline(args, *plan);
    EXPECT_NE(yaml.find(c.artifact), std::string::npos) << yaml;
    const std::string workflow = GitHubWorkflow(args, *plan);
    EXPECT_NE(workflow.find("path: " + c.artifact.substr(2)), std::string::npos) << workflow;
  }
}

// A step cache in a directory of the checkout is kept by the CI service for every job that runs
// adapters, under a key of the job's own; an address or a directory elsewhere is left alone.
TEST(PlannedJobArgs, ALocalStepCacheIsKeptPerJob) {
  auto plan = MakePlan(Graph({"a", "b"}, {{0, 1}}), {"build"}, false);
  ASSERT_TRUE(plan.has_value());
  const struct {
    std::string cache;
    std::string kept;  // the path the jobs keep, or empty
  } cases[] = {
      {".bridge-cache", ".bridge-cache"}, {"c/", "c"},
      {"http://127.0.0.1:1/c", ""},       {"HTTPS://cache.example/c", ""},
      {"/var/cache/bridge", ""},          {"../shared", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cache);
    const std::vector<std::string> args = {"--stage", "build", "--cache", c.cache};
    const std::string gitlab = GitLabPipeline(args, *plan);
    const std::string github = GitHubWorkflow(args, *plan);
    if (c.kept.empty()) {
      EXPECT_EQ(gitlab.find("  cache:"), std::string::npos) << gitlab;
      EXPECT_EQ(github.find("actions/cache"), std::string::npos) << github;
      continue;
    }
    for (const char* job : {"a", "b"}) {
      EXPECT_NE(gitlab.find(fmt::format("  cache:\n    key: bridge-step-cache-{}\n    paths:\n"
                                        "      - {}/\n",
                                        job, c.kept)),
                std::string::npos)
          << gitlab;
      EXPECT_NE(
          github.find(fmt::format("path: {}\n          key: bridge-step-cache-{}-", c.kept, job)),
          std::string::npos)
          << github;
    }
    // Read only: the jobs restore and send nothing back.
    std::vector<std::string> readOnly = args;
    readOnly.push_back("--cache-read-only");
    const std::string pulled = GitLabPipeline(readOnly, *plan);
    EXPECT_NE(pulled.find(fmt::format("      - {}/\n    policy: pull\n", c.kept)),
              std::string::npos)
        << pulled;
    EXPECT_EQ(GitHubWorkflow(readOnly, *plan).find("uses: actions/cache@v4"), std::string::npos);
    EXPECT_NE(GitHubWorkflow(readOnly, *plan).find("uses: actions/cache/restore@v4"),
              std::string::npos);
    EXPECT_EQ(gitlab.find("policy:"), std::string::npos);
    // The last job restores nothing: it runs no adapter.
    EXPECT_EQ(gitlab.find("bridge-step-cache-pipeline"), std::string::npos);
    EXPECT_EQ(github.find("bridge-step-cache-pipeline"), std::string::npos);
  }
}

}  // namespace
}  // namespace bridge
