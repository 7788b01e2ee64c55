#include "resources/dependency_graph.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "json/json.h"
#include "resources/test_support.h"
#include "wildcards/match.h"

namespace resources {
namespace {

using testing::ElementsAre;

// An executable adapter of `stage` with the given lists, as its config block says them.
common::AdapterPtr Executable(const std::string& name, const std::string& stage,
                              std::vector<std::string> produce, std::vector<std::string> require,
                              std::vector<std::string> optional = {}) {
  std::vector<std::string> consumes = optional;
  consumes.insert(consumes.end(), require.begin(), require.end());
  auto adapter = MakeAdapter({.name = name,
                              .produces = produce,
                              .consumes = consumes,
                              .stage = stage,
                              .type = "ConfiguredExecutable"});
  json::Document config = {
      {"command", {"true"}}, {"produce", produce}, {"require", require}, {"optional", optional}};
  adapter->SetConfig(config.dump());
  return adapter;
}

GraphInput Input(std::vector<common::AdapterPtr> adapters, std::vector<std::string> stages) {
  GraphInput input;
  input.adapters = std::move(adapters);
  input.stages = std::move(stages);
  input.declared = [](std::string_view) { return true; };
  input.hasValue = [](std::string_view key) { return key == "given.value"; };
  return input;
}

std::vector<std::string> EdgeTexts(const DependencyGraph& graph) {
  std::vector<std::string> texts;
  for (const GraphEdge& edge : graph.edges) {
    texts.push_back(graph.nodes[edge.from].name + " -" + edge.key + (edge.optional ? "?" : "") +
                    "-> " + graph.nodes[edge.to].name);
  }
  return texts;
}

TEST(DependencyGraphTest, OneEdgePerKeyWithPatternsOnEitherSide) {
  auto scan = Executable("scan", "build", {"scan.*"}, {});
  auto pull = Executable("pull", "build", {"scan.pull"}, {});
  auto user = Executable("user", "build", {}, {"scan.pull"}, {"scan.*"});
  DependencyGraph graph = BuildDependencyGraph(Input({scan, pull, user}, {"build"}));
  // The required use wins over the optional one of the same key; a pattern meeting a pattern
  // keeps the consumer's.
  EXPECT_THAT(EdgeTexts(graph), ElementsAre("scan -scan.*?-> user", "scan -scan.pull-> user",
                                            "pull -scan.pull-> user"));
  EXPECT_TRUE(graph.unserved.empty());
  EXPECT_TRUE(graph.cycles.empty());
}

// The edges are found through an index of the produced entries; every pair of texts must still
// meet exactly when the pattern match says so: letter case, "*" in any part, part counts, and
// letters outside ASCII that case folding joins to ASCII ones (KELVIN SIGN and "k", LONG S and
// "s").
TEST(DependencyGraphTest, EdgesJoinExactlyTheEntriesThatMatch) {
  const std::vector<std::string> texts = {
      "app.k1", "APP.K1",     "app.*",    "*.k1",       "*.*",         "app.k1.x",
      "app",    "app.k2",     "other.k1", "app.",       "app.\u212A1", "app.k*",
      "*",      "app.\u017F", "app.s",    "app.\u00E9", "APP.\u00C9"};
  std::vector<common::AdapterPtr> adapters;
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string text = json::Parse("\"" + texts[i] + "\"")->get<std::string>();
    adapters.push_back(Executable("p" + std::to_string(i), "build", {text}, {}));
    adapters.push_back(Executable("c" + std::to_string(i), "build", {}, {}, {text}));
  }
  DependencyGraph graph = BuildDependencyGraph(Input(adapters, {"build"}));
  std::set<std::pair<std::string, std::string>> found;
  for (const GraphEdge& edge : graph.edges) {
    found.emplace(graph.nodes[edge.from].name, graph.nodes[edge.to].name);
  }
  std::set<std::pair<std::string, std::string>> expected;
  for (const GraphNode& producer : graph.nodes) {
    for (const GraphNode& consumer : graph.nodes) {
      if (producer.produces.empty() || consumer.optional.empty()) continue;
      if (wildcards::MatchesPattern(producer.produces[0], consumer.optional[0])) {
        expected.emplace(producer.name, consumer.name);
      }
    }
  }
  EXPECT_GT(expected.size(), texts.size()) << "the table has matches beyond each text itself";
  EXPECT_EQ(found, expected);
}

TEST(DependencyGraphTest, UnservedKeysNameTheirProducersInOtherStages) {
  auto deploy = Executable("upload", "deploy", {"release.url"}, {});
  auto publish = Executable("publish", "build", {}, {"release.url", "given.value", "no.one"});
  DependencyGraph graph = BuildDependencyGraph(Input({deploy, publish}, {"build"}));
  ASSERT_EQ(graph.nodes.size(), 1u) << "only the requested stages are drawn";
  ASSERT_EQ(graph.unserved.size(), 2u) << "a given value serves its key";
  EXPECT_EQ(graph.unserved[0].key, "release.url");
  EXPECT_THAT(graph.unserved[0].elsewhere, ElementsAre("upload (stage deploy)"));
  EXPECT_EQ(graph.unserved[1].key, "no.one");
  EXPECT_TRUE(graph.unserved[1].elsewhere.empty());
}

TEST(DependencyGraphTest, CyclesAreFoundWithTheKeysThatCloseThem) {
  auto a = Executable("a", "build", {"k.a"}, {"k.c"});
  auto b = Executable("b", "build", {"k.b"}, {"k.a"});
  auto c = Executable("c", "build", {"k.c"}, {}, {"k.b"});
  auto self = Executable("self", "build", {"k.s"}, {"k.s"});
  auto free = Executable("free", "build", {}, {"k.a"});
  DependencyGraph graph = BuildDependencyGraph(Input({a, b, c, self, free}, {"build"}));
  std::vector<std::string> findings = GraphFindings(graph);
  EXPECT_THAT(findings,
              ElementsAre("dependency cycle: a -[k.a]-> b -[k.b]-> c -[k.c]-> a; remove one of "
                          "these keys from its consumer",
                          "dependency cycle: self -[k.s]-> self; remove one of these keys from "
                          "its consumer"));
}

TEST(DependencyGraphTest, DefaultAdaptersAreDashedAndTheirUnusedKeysFound) {
  auto limit = MakeAdapter({.name = "limit", .produces = {"lint.limit"}, .type = "default"});
  auto spare = MakeAdapter({.name = "spare", .produces = {"lint.spare"}, .type = "default"});
  auto user = Executable("user", "build", {}, {"lint.limit"});
  GraphInput input = Input({user}, {"build"});
  input.defaults = {limit, spare};
  DependencyGraph graph = BuildDependencyGraph(input);
  EXPECT_THAT(EdgeTexts(graph), ElementsAre("limit -lint.limit-> user"));
  EXPECT_THAT(GraphFindings(graph),
              ElementsAre("default adapter spare serves lint.spare, which no adapter consumes"));
  const std::string dot = GraphToDot(graph);
  EXPECT_THAT(dot, testing::HasSubstr(
                       "  \"limit\" [label=\"limit\\ndefault, stage build\", style=dashed];\n"));
  EXPECT_THAT(
      dot, testing::HasSubstr("  \"limit\" -> \"user\" [label=\"lint.limit\", style=dashed];\n"));
}

TEST(DependencyGraphTest, DotQuotesNames) {
  auto odd = Executable("say \"hi\"\\", "build", {}, {"x.y"});
  const std::string dot = GraphToDot(BuildDependencyGraph(Input({odd}, {"build"})));
  EXPECT_THAT(dot, testing::HasSubstr("\"say \\\"hi\\\"\\\\\" [label="));
}

}  // namespace
}  // namespace resources

namespace resources {
namespace {

TEST(MatchesOnlyTest, NamesAndStarPatterns) {
  struct Case {
    std::vector<std::string> patterns;
    std::string name;
    bool matches;
  };
  const std::vector<Case> cases = {
      {{"lint"}, "lint", true},          {{"lint"}, "lint-limit", false},
      {{"Lint"}, "lint", false},  // letter case counts, as in adapter names
      {{"test-*"}, "test-", true},       {{"test-*"}, "test-unit.fast", true},
      {{"test-*"}, "tests", false},      {{"*-shard-*"}, "test-shard-3", true},
      {{"*-shard-*"}, "shard-3", false}, {{"a*b*c"}, "aXbYbZc", true},
      {{"a*b*c"}, "aXcYb", false},       {{"*"}, "", true},
      {{"x", "d-*"}, "d-2", true},       {{}, "lint", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesOnly(c.patterns, c.name), c.matches) << c.name;
  }
}

}  // namespace
}  // namespace resources
