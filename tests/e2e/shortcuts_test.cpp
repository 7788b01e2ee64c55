// help, version and --get, run as a user runs them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace e2e {
namespace {

using testing::HasSubstr;

// The help text line by line; "\t" is one tab, and trailing blanks belong to their lines.
const std::vector<std::string> kHelpLines = {
    "",
    "Norvane Bridge",
    "",
    "Usage:",
    "",
    "\tbridge [OPTIONS] [RESOURCES]",
    "",
    "OPTIONS:",
    " -h | --help | help             : Print this help message and exit.",
    " -v | --version | version       : Print version information and exit.",
    " --schema                       : Print the resources schema and exit.",
    " --adapters <adapterFile>       : Load adapter configurations from a json file.",
    " --state <stateFile>            : Load state resources from a json file.",
    " --stage <stageName>            : Execute the adapters of specified stage.",
    " --out <outFile>                : File to save the final state resources to.",
    " --log <logFile>                : File to save all logs of Bridge execution.",
    " --verbose                      : Print verbose logs.",
    " --model <schemaFile|schemaDir> : Load external schema from a json schema file or a directory "
    "of json schema files.",
    // Options beyond the original set, after its lines.
    " --check                        : Check the adapter definitions without running them; exit 9 "
    "on any finding.",
    " --graph                        : Print the dependency graph of the stages in Graphviz DOT "
    "and exit.",
    " --strict                       : Fail on warnings about adapter definitions and results (use "
    "it in CI).",
    " --progress=auto|always|never   : Show live progress on standard error (auto: a line on a "
    "terminal, heartbeats elsewhere).",
    " --no-summary                   : Print no summary of the adapters at the end of the run.",
    " --junit <junitFile>            : Write a JUnit XML report of the adapters to a file.",
    " --trace <traceFile>            : Write a trace of the run (trace-event JSON) to a file.",
    " --report <reportFile>          : Write a self-contained HTML report of the run to a file.",
    " --export <format> <file>       : Write the resource values for a CI service (dotenv or "
    "github) at the end of the run; as the first word, from a state file: --export <format> "
    "<file> [<statefile>].",
    " --export-keys <pattern>        : Export only the resources that match (repeatable, \"*\" "
    "allowed).",
    " --get-json <resource>          : Print one resource value of a state file as JSON and exit: "
    "--get-json <resource> [<statefile>].",
    " --jobs <count>                 : Run at most count tools at once.",
    " --only <adapter|pattern>       : Run only these adapters of the stages (repeatable, \"*\" "
    "allowed); the others' values come from --state.",
    " --plan gitlab|github <file>    : Write the stages as a CI pipeline of one job per adapter "
    "instead of running them.",
    " --plan-jobs adapter|stage      : With --plan: one job per adapter (the default) or per "
    "stage.",
    " --collect                      : The last job of a planned pipeline: merge the jobs' states "
    "and run records, report the whole pipeline.",
    " --cache <dir|url>              : Restore adapters whose inputs did not change from the step "
    "cache in dir (or on the HTTP server at url), and keep the runs of the others there.",
    " --cache-max-size <size>        : Trim the step cache to size (such as 500M) at the end of "
    "the run, least recently used first.",
    " --cache-read-only              : Restore from the step cache, but keep nothing there.",
    " --work-dir <dir>               : Keep .bridge/, bridge.log and bridge_state.json in dir "
    "instead of the current directory.",
    "",
    "Get Resource Value:",
    "    --get <resource> [<statefile>]",
    "Bridge can also be used to retrieve a single resource value. If no",
    "statefile option is provided, it will look for bridge_state.json in the",
    "current directory and use that. If no state file is available, or the",
    "requested value is not present in the state datastore, no value will",
    "be returned and a non-zero exit code will be provided. No other ",
    "command line options are allowed when running in this mode.",
    "",
    "",
    "RESOURCES:",
    " Individual resources may be initialized as command line options using",
    " the format KEY=VALUE, where KEY is the resource name and VALUE is the",
    " desired value to set.",
    "",
    "Example:",
    "",
    "\tbridge Project.Name=\"My Project\"",
    "",
    "This will set the Project.Name resource to the value \"My Project\". A",
    "full list of resource names and descriptions can be produced using the",
    "--schema option. ",
    "",
    "You can also set resources using environment variables by prefixing",
    "them with the string \"BRIDGE_\". The Resource name may be separated with \"_\"",
    "characters, as some operating systems don't allow the \".\" character in",
    "their environment variable names. Resource Names are case-insensitive.",
    "For example, you can set the project.name resource using the ",
    "BRIDGE_PROJECT_NAME environment variable.",
    "\t",
};

class ShortcutsTest : public E2ETest {};

TEST_F(ShortcutsTest, HelpPrintsTheTextByteForByte) {
  ASSERT_EQ(kHelpLines.size(), 69u);
  const std::string expected = JoinLines(kHelpLines);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"help"},
                                               {"-h"},
                                               {"--help"},
                                               {"--verbose", "--help"},
                                               {"bad-word", "--help", "--whatever"}}) {
    RunResult run = Bridge(args);
    EXPECT_EQ(run.code, 0) << args[0];
    EXPECT_EQ(run.out, expected) << args[0];
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(NothingWritten());
  }
}

TEST_F(ShortcutsTest, VersionPrintsTheBuildVersion) {
  for (const char* word : {"version", "-v", "--version"}) {
    RunResult run = Bridge({word});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "0.1.800\n");
    EXPECT_TRUE(NothingWritten());
  }
}

// The version and the help start no manager when nothing else would be seen; a schema file
// that the full start reads still decides the outcome.
TEST_F(ShortcutsTest, VersionAndHelpMeetTheSchemaFileAsAFullStartDoes) {
  Write(".bridge/schema.json",
        R"({"version":"0.0.1","schema":{"project.name":{"type":"string"}}})");
  for (const char* word : {"--version", "help"}) {
    RunResult run = Bridge({word});
    EXPECT_EQ(run.code, 0) << word;
    EXPECT_EQ(run.err, "") << word;
    EXPECT_FALSE(run.out.empty()) << word;
  }
  Write(".bridge/schema.json", R"({"version":"0.0.1","schema":{)");
  const RunResult plain = Bridge({});
  ASSERT_NE(plain.code, 0);
  for (const char* word : {"--version", "help"}) {
    RunResult run = Bridge({word});
    EXPECT_EQ(run.code, plain.code) << word;
    EXPECT_EQ(run.err, plain.err) << word;
    EXPECT_EQ(run.out, "") << word;
  }
}

TEST_F(ShortcutsTest, GetWithTheWrongNumberOfWords) {
  const std::string usage =
      "invalid arguments provided for --get.\nPlease see --help for more information.\n";
  RunResult none = Bridge({"--get"});
  EXPECT_EQ(none.code, 9);
  EXPECT_EQ(none.err, usage + "[]\n");
  EXPECT_EQ(none.out, "");
  RunResult three = Bridge({"--get", "a", "b", "c"});
  EXPECT_EQ(three.code, 9);
  EXPECT_EQ(three.err, usage + "[a b c]\n");
  EXPECT_TRUE(NothingWritten());
}

TEST_F(ShortcutsTest, GetReadsTheStateFileOfTheWorkingDirectory) {
  Write("bridge_state.json", R"({"data":{"bridge":{"break":true}},"adapters":null})");
  for (const char* key : {"bridge.break", "BRIDGE_BREAK", "Bridge.Break"}) {
    RunResult run = Bridge({"--get", key});
    EXPECT_EQ(run.code, 0) << key << run.err;
    EXPECT_EQ(run.out, "true") << "no line feed, no log lines";
    EXPECT_EQ(run.err, "");
  }
  EXPECT_FALSE(Exists("bridge.log"));
  EXPECT_FALSE(Exists(".bridge"));
}

TEST_F(ShortcutsTest, GetFailures) {
  Write("bridge_state.json", R"({"data":{"project":{"name":"x"}}})");
  RunResult undeclared = Bridge({"--get", "project.name"});
  EXPECT_EQ(undeclared.code, 9);
  EXPECT_TRUE(undeclared.err.starts_with(
      "unable to retrieve resource project.name: no resource named project.name\n"
      "The state file holds a value for project.name, but no schema declares it here: run in the "
      "directory of the run that wrote the file, or carry that run's .bridge/ directory"))
      << undeclared.err;
  EXPECT_EQ(undeclared.out, "");

  RunResult noValue = Bridge({"--get", "bridge.break"});
  EXPECT_EQ(noValue.code, 9);
  EXPECT_EQ(noValue.err,
            "unable to retrieve resource bridge.break: no value available for bridge.break\n");

  RunResult missing = Bridge({"--get", "bridge.break", "other.json"});
  EXPECT_EQ(missing.code, 9);
  EXPECT_TRUE(missing.err.starts_with("Error loading state file: ")) << missing.err;
  EXPECT_THAT(missing.err, HasSubstr("other.json"));
  EXPECT_TRUE(missing.err.ends_with("\n"));
}

TEST_F(ShortcutsTest, GetKnowsWhatTheLastFullRunDeclared) {
  Write("model.json", SchemaDocument(R"({"project.name":{"type":"string"},)"
                                     R"("project.tags":{"type":"[]string"},)"
                                     R"("build.count":{"type":"int"},)"
                                     R"("build.ratio":{"type":"float"}})"));
  RunResult full = Bridge({"--model", "model.json", "--out", "saved.json", "project.name=100%",
                           "build.count=-3", "build.ratio=0.5"});
  ASSERT_EQ(full.code, 0) << full.out;
  Write("saved.json", R"({"data":{"project":{"name":"100%","tags":["a"]},)"
                      R"("build":{"count":-3,"ratio":0.5}}})");

  RunResult name = Bridge({"--get", "project.name", "saved.json"});
  EXPECT_EQ(name.code, 0) << name.err;
  EXPECT_EQ(name.out, "100%");
  RunResult count = Bridge({"--get", "Build_Count", "saved.json"});
  EXPECT_EQ(count.out, "-3");
  for (const char* key : {"project.tags", "build.ratio"}) {
    RunResult run = Bridge({"--get", key, "saved.json"});
    EXPECT_EQ(run.code, 9) << key;
    EXPECT_EQ(run.err, "unable to convert resource value for output\n") << key;
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
}  // namespace e2e
