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

// "_" joins words as "." does. A results file that holds a name with "_" in one member is
// told the nested form, and that form is taken.
TEST_F(MistakesTest, AnUnderscoreInAResultMemberIsAnsweredWithTheNestedFormThatIsTaken) {
  Write("model.json", SchemaDocument(R"({"build.warning_kinds":{"type":"[]string"},)"
                                     R"("build.warnings_max":{"type":"int"}})"));
  Write("adapters.json", "[" +
                             ScriptAdapter("build", "build", "build.sh",
                                           {"build.warning_kinds", "build.warnings_max"}) +
                             "]");
  const std::vector<std::string> args = {"--model",       "model.json", "--adapters",
                                         "adapters.json", "--stage",    "build"};
  Script("build.sh", R"(printf '{"build":{"warning_kinds":["unused"],"warnings_max":3}}' > "$1")"
                     "\n");
  RunResult run = Bridge(args);
  EXPECT_EQ(run.code, 0) << run.out;
  const auto lines = EventLines(run.out);
  const std::string prefix = R"([build] WARNING: Dropped result member "build.warning_kinds": )";
  const std::string lead = R"("_" in the member "warning_kinds" joins words as "." does, and a )"
                           R"(results file holds each word as an object of its own; this nested )"
                           R"(form would have been taken: )";
  EXPECT_TRUE(HasLine(lines, prefix + lead + R"({"build":{"warning":{"kinds":"..."}}})"))
      << run.out;
  EXPECT_TRUE(HasLine(
      lines, R"([build] WARNING: Dropped result member "build.warnings_max": "_" in the member )"
             R"("warnings_max" joins words as "." does, and a results file holds each word as an )"
             R"(object of its own; this nested form would have been taken: )"
             R"({"build":{"warnings":{"max":3}}})"))
      << run.out;
  // Both keys are in produce: nothing says otherwise.
  EXPECT_THAT(run.out, Not(HasSubstr("not among the adapter's produce patterns")));

  // The form the warning gives, written as it stands, is taken without a word.
  Script("build.sh",
         R"(printf '{"build":{"warning":{"kinds":["unused"]},"warnings":{"max":3}}}' > "$1")"
         "\n");
  RunResult nested = Bridge(args);
  EXPECT_EQ(nested.code, 0) << nested.out;
  EXPECT_THAT(nested.out, Not(HasSubstr("Dropped result member")));
  const json::Document state = ReadJson("bridge_state.json");
  EXPECT_EQ(state["data"]["build"]["warning"]["kinds"], json::Document::parse(R"(["unused"])"));
  EXPECT_EQ(state["data"]["build"]["warnings"]["max"], 3);
}

// A name whose "_" puts it below another resource is refused as the store refuses it, and the
// line after says how it was read and a spelling that is taken: from a schema file and from an
// adapter's model alike, in either order of declaration.
TEST_F(MistakesTest, AnUnderscoreThatPutsANameBelowAnotherIsExplained) {
  const std::string advice =
      R"([Bridge] ERROR: "_" joins words as "." does: build.warnings_limit is read as )"
      R"(build.warnings.limit, which lies below the resource build.warnings, and a resource that )"
      R"(holds a value has none below it; spell build.warnings_limit as build.warningsLimit, for )"
      R"(instance)";
  struct Case {
    const char* what;
    std::string model;     // --model file
    std::string adapters;  // --adapters file
    std::string refusal;   // the store's line
  };
  const std::string conflict =
      "[Bridge] ERROR: the resource namespace 'build.warnings_limit' has a conflict/collision "
      "with existing resource namespace 'build.warnings', cannot initialize it";
  for (const Case& c : {
           Case{"one schema file",
                SchemaDocument(R"({"build.warnings":{"type":"int"},)"
                               R"("build.warnings_limit":{"type":"int"}})"),
                "[]", conflict},
           Case{"an adapter's model below the schema file's resource",
                SchemaDocument(R"({"build.warnings":{"type":"int"}})"),
                "[" +
                    ScriptAdapter("build", "build", "ok.sh", {}, {},
                                  R"({"build.warnings_limit":{"type":"int"}})") +
                    "]",
                "[Bridge] ERROR: processing of model configured with adapter build failed with "
                "error: " +
                    conflict.substr(std::string("[Bridge] ERROR: ").size())},
           Case{"the shorter name declared after the longer",
                SchemaDocument(R"({"build.warnings_limit":{"type":"int"}})"),
                "[" +
                    ScriptAdapter("build", "build", "ok.sh", {}, {},
                                  R"({"build.warnings":{"type":"int"}})") +
                    "]",
                "[Bridge] ERROR: processing of model configured with adapter build failed with "
                "error: the resource namespace 'build.warnings' has a conflict/collision with "
                "existing resource namespace 'build.warnings.limit', cannot initialize it"},
       }) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Path(".bridge"));
    Script("ok.sh", "exit 0\n");
    Write("model.json", c.model);
    Write("adapters.json", c.adapters);
    RunResult run =
        Bridge({"--model", "model.json", "--adapters", "adapters.json", "--stage", "build"});
    EXPECT_EQ(run.code, 1) << run.out;
    const auto lines = EventLines(run.out);
    const int refused = LineIndex(lines, c.refusal);
    ASSERT_NE(refused, -1) << run.out;
    ASSERT_LT(refused + 1, static_cast<int>(lines.size())) << run.out;
    EXPECT_EQ(lines[refused + 1], advice) << run.out;

    // The spelling it gives is taken.
    std::string model = c.model, adapters = c.adapters;
    for (std::string* text : {&model, &adapters}) {
      if (auto at = text->find("build.warnings_limit"); at != std::string::npos) {
        text->replace(at, std::string("build.warnings_limit").size(), "build.warningsLimit");
      }
    }
    Write("model.json", model);
    Write("adapters.json", adapters);
    RunResult spelled =
        Bridge({"--model", "model.json", "--adapters", "adapters.json", "--stage", "build"});
    EXPECT_EQ(spelled.code, 0) << spelled.out;
  }
  // An extensions file's schema: the advice follows the loading error.
  std::filesystem::remove_all(Path(".bridge"));
  Write("model.json", SchemaDocument(R"({"build.warnings":{"type":"int"}})"));
  Write("ext/defs.json", R"({"schema":{"build.warnings_limit":{"type":"int"}}})");
  RunResult extension = Bridge({"--model", "model.json"}, {"BRIDGE_EXTENSIONS=ext"});
  EXPECT_EQ(extension.code, 9) << extension.out;
  const auto extensionLines = EventLines(extension.out);
  const int loading =
      LineIndex(extensionLines, "[Bridge] ERROR: Error loading extensions " +
                                    conflict.substr(std::string("[Bridge] ERROR: ").size()));
  ASSERT_NE(loading, -1) << extension.out;
  ASSERT_LT(loading + 1, static_cast<int>(extensionLines.size()));
  EXPECT_EQ(extensionLines[loading + 1], advice) << extension.out;
  std::filesystem::remove_all(Path("ext"));

  // --check reports the refusal with its advice on the finding's one line.
  std::filesystem::remove_all(Path(".bridge"));
  Write("model.json", SchemaDocument(R"({"build.warnings":{"type":"int"},)"
                                     R"("build.warnings_limit":{"type":"int"}})"));
  RunResult check = Bridge({"--model", "model.json", "--check"});
  EXPECT_EQ(check.code, 9);
  EXPECT_EQ(check.out,
            "schema file model.json: " + conflict.substr(std::string("[Bridge] ERROR: ").size()) +
                "; " + advice.substr(std::string("[Bridge] ERROR: ").size()) + "\n");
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
