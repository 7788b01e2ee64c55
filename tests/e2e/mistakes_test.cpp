// Mistakes in a pipeline's definitions end the run red and say how to fix them: refused
// cycles fail the run, and an adapter listed twice runs once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace e2e {
namespace {

using testing::HasSubstr;
using testing::Not;

class MistakesTest : public E2ETest {
 protected:
  /// How many times the adapter `name` started, by the log.
  int Starts(const std::string& name) {
    const auto log = Log();
    return static_cast<int>(
        std::count(log.begin(), log.end(), "[" + name + "] INFO: Starting Adapter"));
  }
};

TEST_F(MistakesTest, ARefusedCycleFailsTheRun) {
  // b uses what a makes and a uses what b makes; both only optionally, so nothing else fails.
  Write("model.json", SchemaDocument(R"({"k.a":{"type":"int"},"k.b":{"type":"int"}})"));
  Script("ok.sh", "exit 0\n");
  Write("adapters.json", R"([
    {"name":"a","type":"ConfiguredExecutable","stage":"build",
     "config":{"command":["sh","ok.sh"],"produce":["k.a"],"optional":["k.b"]}},
    {"name":"b","type":"ConfiguredExecutable","stage":"build",
     "config":{"command":["sh","ok.sh"],"produce":["k.b"],"optional":["k.a"]}}])");
  RunResult run =
      Bridge({"--model", "model.json", "--adapters", "adapters.json", "--stage", "build"});
  EXPECT_EQ(run.code, 2) << run.out;
  EXPECT_TRUE(HasLine(EventLines(run.out),
                      "[Bridge] ERROR: Found adapter dependency cycle: b already in [b a]"))
      << run.out;
  EXPECT_EQ(StatusOf("a"), "failed");
}

TEST_F(MistakesTest, AnAdapterListedTwiceRunsOnce) {
  Script("ok.sh", "exit 0\n");
  const std::string once = ScriptAdapter("once", "build", "ok.sh");
  Write("adapters.json", "[" + once + "]");
  // As an earlier job leaves them: adapters of another stage still "loaded".
  auto saved = [](std::string adapter) {
    return R"({"data":{},"adapters":[)" + adapter.insert(1, R"("status":"loaded",)") + "]}";
  };
  Write("same.json", saved(once));
  Write("other.json", saved(ScriptAdapter("once", "test", "ok.sh")));
  const std::string warning =
      "[Bridge] WARNING: an adapter named once already exists. Adapter name must be unique";
  struct Case {
    std::vector<std::string> args;
    bool warned;
  };
  const std::vector<Case> cases = {
      {{"--state", "same.json", "--adapters", "adapters.json"}, false},
      {{"--adapters", "adapters.json", "--state", "same.json"}, false},
      {{"--adapters", "adapters.json", "--adapters", "adapters.json"}, false},
      {{"--adapters", "adapters.json", "--state", "other.json"}, true},
      {{"--state", "other.json", "--state", "same.json", "--stage", "test"}, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--stage", "build"});
    RunResult run = Bridge(args);
    const std::string what = testing::PrintToString(c.args);
    EXPECT_EQ(run.code, 0) << what << run.out;
    EXPECT_EQ(Starts("once"), 1) << what << Read("bridge.log");
    EXPECT_EQ(HasLine(EventLines(run.out), warning), c.warned) << what << run.out;
  }
}

TEST_F(MistakesTest, EveryDroppedResultMemberIsNamedWithItsFix) {
  Write("model.json",
        SchemaDocument(R"({"tests.passed":{"type":"int"},"tests.failed":{"type":"int"},
                                         "ci.run":{"type":"int"},"ci.token":{"type":"string"}})"));
  Script(
      "unit.sh",
      R"(printf '{"tests.passed":5,"tests":{"failed":1,"extra":2},"ci":{"run":3},"tests_passed":"s3cr3t"}' > "$1")"
      "\n");
  Write("adapters.json", "[" + ScriptAdapter("unit", "test", "unit.sh", {"tests.*"}) + "]");
  RunResult run =
      Bridge({"--model", "model.json", "--adapters", "adapters.json", "--stage", "test"});
  EXPECT_EQ(run.code, 0) << run.out;
  const auto lines = EventLines(run.out);
  for (
      const std::string line : {
          R"([unit] WARNING: Dropped result member "tests.passed": written flat; write nested objects: {"tests":{"passed":5}})",
          R"([unit] WARNING: Dropped result member "tests.extra": no schema declares tests.extra; declare it with --model)",
          R"([unit] WARNING: Dropped result member "ci.run": ci.run is not among the adapter's produce patterns; add it to produce)",
          R"([unit] WARNING: Dropped result member "tests_passed": written flat; write nested objects: {"tests":{"passed":"..."}})",
      }) {
    EXPECT_TRUE(HasLine(lines, line)) << line << "\n" << run.out;
  }
  // What was taken is not warned about.
  EXPECT_THAT(run.out, Not(HasSubstr("\"tests.failed\"")));
  EXPECT_EQ(ReadJson("bridge_state.json")["data"]["tests"]["failed"], 1);

  RunResult strict = Bridge(
      {"--model", "model.json", "--adapters", "adapters.json", "--stage", "test", "--strict"});
  EXPECT_EQ(strict.code, 2) << strict.out;
  EXPECT_THAT(strict.out, HasSubstr("[unit] ERROR: Adapter failed: failing under --strict: "
                                    "Dropped result member \"tests.passed\""));
}

TEST_F(MistakesTest, UnknownDefinitionMembersGetTheClosestName) {
  Script("ok.sh", "exit 0\n");
  Write("adapters.json", R"([
    {"name":"lint","type":"ConfiguredExecutable","stage":"build","stgae":"x",
     "config":{"command":["sh","ok.sh"],"requires":["project.name"]}},
    {"name":"limit","type":"default","stage":"build","produce":["a.b"],
     "config":{"set":{"key":"lint.limit","valeu":5}}}])");
  RunResult run = Bridge({"--adapters", "adapters.json"});
  EXPECT_EQ(run.code, 0) << run.out;
  const auto lines = EventLines(run.out);
  for (
      const std::string line : {
          R"([Bridge] WARNING: Unknown member "stgae" in the definition of adapter lint (adapters.json): did you mean "stage"?)",
          R"([Bridge] WARNING: Unknown member "requires" in the config of adapter lint (adapters.json): did you mean "require"?)",
          R"([Bridge] WARNING: Unknown member "produce" in the definition of adapter limit (adapters.json): known members are name, type, stage, status, model, config)",
          R"([Bridge] WARNING: Unknown member "valeu" in the config's set of adapter limit (adapters.json): did you mean "value"?)",
      }) {
    EXPECT_TRUE(HasLine(lines, line)) << line << "\n" << run.out;
  }
  EXPECT_EQ(Bridge({"--adapters", "adapters.json", "--strict"}).code, 1);
}

TEST_F(MistakesTest, EveryMemberTheCommandAdapterReadsIsKnown) {
  Script("ok.sh", "exit 0\n");
  Write("adapters.json", R"([
    {"name":"tool","type":"ConfiguredExecutable","stage":"build",
     "config":{"command":["sh","ok.sh"],"require":[],"optional":[],"produce":[],
               "exchangeVariable":"TOOL_DATA","timeout":60}}])");
  RunResult run = Bridge({"--adapters", "adapters.json", "--strict"});
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_EQ(run.out.find("Unknown member"), std::string::npos) << run.out;
}

TEST_F(MistakesTest, MistypedOptionsAndStagesSayWhatWasMeant) {
  Script("ok.sh", "exit 0\n");
  Write("adapters.json", "[" + ScriptAdapter("unit", "test", "ok.sh") + "," +
                             ScriptAdapter("pack", "build", "ok.sh") + "]");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {{"--stgae", "test"},
       9,
       {"[Bridge] ERROR: unknown option: --stgae",
        "[Bridge] ERROR: did you mean --stage? Run bridge --help for every option"}},
      {{"--stage=test"},
       9,
       {"[Bridge] ERROR: The keys '--stage' have invalid format, Keys should be alphanumeric and "
        "can contain . or _",
        "[Bridge] ERROR: options take their argument as the next word: write --stage test "
        "instead of --stage=test"}},
      {{"--adapters", "adapters.json", "--stage", "tset"},
       0,
       {"[Bridge] WARNING: no adapters queued for stage tset",
        "[Bridge] WARNING: did you mean --stage test? Stages with adapters: build, test",
        "[Bridge] WARNING: No adapters to run"}},
  };
  for (const Case& c : cases) {
    RunResult run = Bridge(c.args);
    const std::string what = testing::PrintToString(c.args);
    EXPECT_EQ(run.code, c.code) << what << run.out;
    const auto lines = EventLines(run.out);
    int at = LineIndex(lines, c.lines.empty() ? "" : c.lines.front());
    for (size_t i = 0; i < c.lines.size(); ++i) {
      EXPECT_EQ(LineIndex(lines, c.lines[i]), at + static_cast<int>(i)) << what << run.out;
    }
  }
}

TEST_F(MistakesTest, StrictEndsTheStartUpRed) {
  Script("ok.sh", "exit 0\n");
  Write("adapters.json", "[" + ScriptAdapter("unit", "test", "ok.sh") + "]");
  Write("object.json", R"({"adapters":[]})");
  Write(
      "typo.json",
      R"([{"name":"x","type":"ConfiguredExecutable","stag":"test","config":{"command":["true"]}}])");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int code;     // with --strict
    int lenient;  // without
    std::string line;
  };
  const std::vector<Case> cases = {
      {{"--adapters", "adapters.json", "--stage", "tset"},
       {},
       9,
       0,
       "[Bridge] ERROR: --strict: a requested stage has no adapters"},
      {{"--adapters", "object.json"},
       {},
       1,
       0,
       R"([Bridge] ERROR: object.json must hold a JSON array of adapter definitions: [{"name": ...}, ...])"},
      {{}, {"BRIDGE_ADAPTERS=object.json"}, 1, 0, ""},
      {{"--adapters", "typo.json"},
       {},
       1,
       0,
       "[Bridge] ERROR: --strict: 1 warning about the adapter definitions; fix them or run "
       "without --strict"},
      {{"--adapters", "adapters.json", "--stage", "test"}, {}, 0, 0, ""},
  };
  for (const Case& c : cases) {
    const std::string what = testing::PrintToString(c.args) + testing::PrintToString(c.env);
    EXPECT_EQ(Bridge(c.args, c.env).code, c.lenient) << what;
    std::vector<std::string> args = c.args;
    args.push_back("--strict");
    RunResult run = Bridge(args, c.env);
    EXPECT_EQ(run.code, c.code) << what << run.out;
    if (!c.line.empty()) {
      EXPECT_TRUE(HasLine(EventLines(run.out), c.line)) << what << run.out;
    }
  }
}

}  // namespace
}  // namespace e2e
