// What a tool leaves in its exchange file: the inputs it left alone are no results, a producer
// that wrote nothing is told so, and --strict fails a tool in its own words.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e_support.h"

namespace e2e {
namespace {

using testing::HasSubstr;
using testing::Not;

class ResultsTest : public E2ETest {
 protected:
  void SetUp() override {
    E2ETest::SetUp();
    Write("model.json", SchemaDocument(R"({"app.version":{"type":"string"},
                                           "app.jobs":{"type":"int"},
                                           "lint.count":{"type":"int"},
                                           "lint.extra":{"type":"int"}})"));
  }

  /// An adapter running `sh -c script`, handed the exchange file in $TOOL_DATA when `variable`.
  static std::string ShellAdapter(const std::string& name, const std::string& script, bool variable,
                                  const std::vector<std::string>& produce = {},
                                  const std::vector<std::string>& require = {"app.version",
                                                                             "app.jobs"}) {
    json::Document config = {
        {"command", {"sh", "-c", script, "tool"}}, {"produce", produce}, {"require", require}};
    if (variable) config["exchangeVariable"] = "TOOL_DATA";
    json::Document adapter = {
        {"name", name}, {"type", "ConfiguredExecutable"}, {"stage", "build"}, {"config", config}};
    return adapter.dump();
  }

  RunResult RunWith(const std::vector<std::string>& adapters, std::vector<std::string> more = {}) {
    std::string list;
    for (const std::string& adapter : adapters) list += (list.empty() ? "" : ",") + adapter;
    Write("adapters.json", "[" + list + "]");
    std::vector<std::string> args = {"--model", "model.json", "--adapters",      "adapters.json",
                                     "--stage", "build",      "app.version=1.2", "app.jobs=4"};
    args.insert(args.end(), more.begin(), more.end());
    return Bridge(args);
  }
};

TEST_F(ResultsTest, ToolsThatOnlyReadTheirInputsAreGreenUnderStrict) {
  struct Case {
    std::string what;
    std::string adapter;
  };
  const std::vector<Case> cases = {
      {"reads the file named by its last argument",
       ShellAdapter("reader", R"(grep -q '"version": "1.2"' "$1")", false)},
      {"reads the file named by its variable",
       ShellAdapter("reader", R"(grep -q '"version": "1.2"' "$TOOL_DATA")", true)},
      // The same values written again in another layout are still the inputs.
      {"rewrites its inputs compactly",
       ShellAdapter("reader", R"(printf '{"app":{"jobs":4,"version":"1.2"}}' > "$TOOL_DATA")",
                    true)},
      {"writes its result beside its inputs",
       ShellAdapter("reader",
                    R"(printf '{"app":{"version":"1.2","jobs":4},"lint":{"count":2}}' > "$1")",
                    false, {"lint.count"})},
  };
  for (const Case& c : cases) {
    RunResult run = RunWith({c.adapter}, {"--strict"});
    EXPECT_EQ(run.code, 0) << c.what << "\n" << run.out << run.err;
    EXPECT_THAT(run.out, Not(HasSubstr("WARNING"))) << c.what;
    EXPECT_EQ(StatusOf("reader"), "done") << c.what;
  }
}

TEST_F(ResultsTest, WhatAToolAddedOrChangedOutsideProduceIsStillReported) {
  const std::string changer = ShellAdapter(
      "changer",
      R"(printf '{"app":{"version":"9.9","jobs":4},"lint":{"count":1,"extra":4}}' > "$1")", false,
      {"lint.count"});
  RunResult run = RunWith({changer});
  EXPECT_EQ(run.code, 0) << run.out;
  const auto lines = EventLines(run.out);
  for (
      const std::string line : {
          R"([changer] WARNING: Dropped result member "app.version": app.version is not among the adapter's produce patterns; add it to produce)",
          R"([changer] WARNING: Dropped result member "lint.extra": lint.extra is not among the adapter's produce patterns; add it to produce)",
      }) {
    EXPECT_TRUE(HasLine(lines, line)) << line << "\n" << run.out;
  }
  // The number it handed back unchanged are an input.
  EXPECT_THAT(run.out, Not(HasSubstr("\"app.jobs\"")));
  EXPECT_EQ(ReadJson("bridge_state.json")["data"]["lint"]["count"], 1);

  RunResult strict = RunWith({changer}, {"--strict"});
  EXPECT_EQ(strict.code, 2) << strict.out;
  EXPECT_THAT(strict.out, HasSubstr("[changer] ERROR: Adapter failed: failing under --strict: "
                                    "Dropped result member \"app.version\""));
}

TEST_F(ResultsTest, UnderStrictAFailedToolFailsInItsOwnWords) {
  struct Case {
    std::string name;
    std::string script;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"exits", "exit 3", "exit status 3"},
      {"complains", "echo broken >&2; exit 4", "broken\n: exit status 4"},
      {"signalled", "kill -9 $$", "signal: Killed"},
  };
  std::vector<std::string> adapters;
  for (const Case& c : cases)
    adapters.push_back(ShellAdapter(c.name, c.script, false, {"lint.count"}));
  json::Document slow = json::Document::parse(ShellAdapter("slow", "sleep 30", true));
  slow["config"]["timeout"] = 0.5;
  adapters.push_back(slow.dump());
  RunResult run = RunWith(adapters, {"--strict"});
  EXPECT_EQ(run.code, 2) << run.out;
  EXPECT_THAT(run.out, Not(HasSubstr("failing under --strict"))) << run.out;
  for (const Case& c : cases) {
    EXPECT_THAT(run.out, HasSubstr("[" + c.name + "] ERROR: Adapter failed: " + c.failure + "\n"))
        << run.out;
  }
  EXPECT_THAT(run.out, HasSubstr("[slow] ERROR: Adapter failed: timed out after 0.5 s\n"));
}

TEST_F(ResultsTest, AProducerThatWroteNothingIsWarnedAndNamedByItsConsumer) {
  struct Case {
    bool variable;
    std::string where;
  };
  for (const Case& c : std::vector<Case>{
           {false, "the file named by its last argument"},
           {true, "the file named by the environment variable TOOL_DATA"},
       }) {
    // The result printed on standard output instead of into the file.
    const std::vector<std::string> adapters = {
        ShellAdapter("count", R"(echo '{"lint":{"count":3}}')", c.variable, {"lint.count"}),
        ShellAdapter("gate", "exit 0", false, {}, {"lint.count"})};
    RunResult run = RunWith(adapters);
    EXPECT_EQ(run.code, 2) << run.out;
    const auto lines = EventLines(run.out);
    const std::string warning =
        "[count] WARNING: the tool wrote no results into its exchange file; produce lists "
        "lint.count (a tool writes them as JSON into " +
        c.where + ")";
    EXPECT_TRUE(HasLine(lines, warning)) << run.out;
    EXPECT_EQ(StatusOf("count"), "done");
    // The consumer's failure keeps its words; the line after it names the producer.
    const int failed =
        LineIndex(lines,
                  "[gate] ERROR: Adapter failed: error occurred when loading required "
                  "resources: no value available for lint.count");
    ASSERT_GE(failed, 0) << run.out;
    ASSERT_LT(failed + 1, static_cast<int>(lines.size()));
    EXPECT_EQ(lines[failed + 1],
              "[gate] ERROR: no value available for lint.count: its producer count (done) ended "
              "without setting it");

    RunResult strict = RunWith(adapters, {"--strict"});
    EXPECT_EQ(strict.code, 2) << strict.out;
    EXPECT_EQ(StatusOf("count"), "failed");
    EXPECT_THAT(strict.out,
                HasSubstr("[count] ERROR: Adapter failed: failing under --strict: the tool wrote "
                          "no results into its exchange file"));
  }
  // A producer whose tool failed before writing is named with its status.
  RunResult crashed = RunWith({ShellAdapter("count", "exit 3", false, {"lint.count"}),
                               ShellAdapter("gate", "exit 0", false, {}, {"lint.count"})});
  EXPECT_TRUE(HasLine(EventLines(crashed.out),
                      "[gate] ERROR: no value available for lint.count: its producer count "
                      "(failed) ended without setting it"))
      << crashed.out;
}

TEST_F(ResultsTest, TheShippedExampleIsGreenUnderStrict) {
  for (const char* name : {"schema.json", "adapters.json", "scripts", "src", "VERSION"}) {
    std::filesystem::copy(std::filesystem::path(EXAMPLES_DIR) / name, Path(name),
                          std::filesystem::copy_options::recursive);
  }
  const std::string tollgateDir = std::filesystem::path(TOLLGATE_PATH).parent_path().string();
  RunResult run = Bridge({"--model", "schema.json", "--adapters", "adapters.json", "--stage",
                          "build", "--stage", "report", "--strict"},
                         {"PATH=" + tollgateDir + ":/usr/bin:/bin"});
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, Not(HasSubstr("WARNING"))) << run.out;
}

}  // namespace
}  // namespace e2e
