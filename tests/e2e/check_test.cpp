// --check and --graph on the shipped example and on a broken copy of it: the findings a user
// acts on, and a graph that Graphviz renders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e_support.h"

namespace e2e {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

class CheckTest : public E2ETest {
 protected:
  void SetUp() override {
    E2ETest::SetUp();
    for (const char* name : {"schema.json", "adapters.json", "scripts", "src", "VERSION"}) {
      std::filesystem::copy(std::filesystem::path(EXAMPLES_DIR) / name, Path(name),
                            std::filesystem::copy_options::recursive);
    }
  }

  const std::vector<std::string> example = {"--model", "schema.json", "--adapters", "adapters.json",
                                            "--stage", "build",       "--stage",    "report"};

  std::vector<std::string> Args(std::vector<std::string> more) const {
    std::vector<std::string> args = example;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
};

TEST_F(CheckTest, TheExampleHasNoFindingsAndWritesNothing) {
  RunResult run = Bridge(Args({"--check"}));
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(run.err, HasSubstr("[Bridge] INFO: --check: no findings"));
  EXPECT_TRUE(NothingWritten());
}

TEST_F(CheckTest, ABrokenCopyShowsEveryKindOfFinding) {
  Write("more.json", SchemaDocument(R"({"release.url":{"type":"string"},
                                        "lint.spare":{"type":"int"},
                                        "k.a":{"type":"int"},"k.b":{"type":"int"}})"));
  Write("broken.json", R"([
    {"name":"publish","type":"ConfiguredExecutable","stage":"build",
     "config":{"command":["true"],"require":["release.url"],"requires":["x"]}},
    {"name":"upload","type":"ConfiguredExecutable","stage":"deploy",
     "config":{"command":["true"],"produce":["release.url"]}},
    {"name":"a","type":"ConfiguredExecutable","stage":"build",
     "config":{"command":["true"],"produce":["k.a","lint.count"],"optional":["k.b"]}},
    {"name":"b","type":"ConfiguredExecutable","stage":"build",
     "config":{"command":["true"],"produce":["k.b"],"optional":["k.a"]}},
    {"name":"lint","type":"ConfiguredExecutable","stage":"test","config":{"command":["true"]}},
    {"name":"spare","type":"default","stage":"build",
     "config":{"set":{"key":"lint.spare","value":1}}}])");
  RunResult run = Bridge(
      Args({"--model", "more.json", "--adapters", "broken.json", "--stage", "deplyo", "--check"}));
  EXPECT_EQ(run.code, 9) << run.err;
  EXPECT_THAT(
      EventLines(run.out),
      ElementsAre(
          "Unknown member \"requires\" in the config of adapter publish (broken.json): did you "
          "mean \"require\"?",
          "adapter a produces lint.count, which no schema declares; declare it with --model",
          "an adapter named lint already exists. Adapter name must be unique",
          "default adapter spare serves lint.spare, which no adapter consumes",
          "dependency cycle: a -[k.a]-> b -[k.b]-> a; remove one of these keys from its consumer",
          "required key release.url of adapter publish is produced by no adapter of the requested "
          "stages and served by no default adapter; it is produced by upload (stage deploy)",
          "stage deplyo has no adapters; did you mean --stage deploy?; stages with adapters: "
          "build, deploy, report"))
      << run.out;
  EXPECT_THAT(run.err, HasSubstr("[Bridge] ERROR: --check: 7 findings"));
  EXPECT_TRUE(NothingWritten());
}

TEST_F(CheckTest, TheExampleGraphIsTheCommittedOneAndGraphvizRendersIt) {
  RunResult run = Bridge(Args({"--graph"}));
  EXPECT_EQ(run.code, 0) << run.err;
  std::ifstream committed(std::filesystem::path(EXAMPLES_DIR) / "graph.dot", std::ios::binary);
  EXPECT_EQ(run.out, std::string((std::istreambuf_iterator<char>(committed)),
                                 std::istreambuf_iterator<char>()))
      << "examples/graph.dot is what --graph prints for the example";
  EXPECT_THAT(run.out,
              HasSubstr("\"lint-limit\" -> \"report\" [label=\"lint.limit\", style=dashed];"));
  EXPECT_TRUE(NothingWritten());

  Write("graph.dot", run.out);
  platform::ProcessResult dot =
      platform::RunProcess({"dot", {"-Tsvg", Path("graph.dot"), "-o", Path("graph.svg")}});
  ASSERT_TRUE(dot.started) << "Graphviz's dot is installed by scripts/setup test";
  EXPECT_EQ(dot.exitCode, 0) << dot.stderrText;
  EXPECT_THAT(Read("graph.svg"), HasSubstr("<svg"));
  EXPECT_THAT(Read("graph.svg"), HasSubstr("environment.scan.pull"));
}

TEST_F(CheckTest, UnservedKeysAreRedNodes) {
  Write("more.json", SchemaDocument(R"({"release.url":{"type":"string"}})"));
  Write("broken.json", R"([{"name":"publish","type":"ConfiguredExecutable","stage":"build",
     "config":{"command":["true"],"require":["release.url"]}}])");
  RunResult run = Bridge(Args({"--model", "more.json", "--adapters", "broken.json", "--graph"}));
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_THAT(run.out,
              HasSubstr("\"unserved release.url\" [label=\"release.url\\nunserved\", "
                        "shape=ellipse, color=red, fontcolor=red];\n"
                        "  \"unserved release.url\" -> \"publish\" [label=\"release.url\", "
                        "color=red, fontcolor=red];"));
  // A value given on the command line serves it.
  RunResult served = Bridge(
      Args({"--model", "more.json", "--adapters", "broken.json", "--graph", "release.url=x"}));
  EXPECT_THAT(served.out, testing::Not(HasSubstr("unserved")));
}

}  // namespace
}  // namespace e2e
