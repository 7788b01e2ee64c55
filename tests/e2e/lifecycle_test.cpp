// The run from start to exit code: which files each outcome leaves, the exit-code table with
// its precedence, and the order of the start-up work.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "e2e_support.h"

namespace e2e {
namespace {

using testing::HasSubstr;
using testing::Not;

constexpr std::string_view kBreakWarning =
    "[Bridge] WARNING: Breaking the build as 'bridge.break' has been set to true";

class LifecycleTest : public E2ETest {
 protected:
  /// adapters.json holding one adapter of stage build that exits with code 3.
  void FailingAdapter() {
    Script("fail.sh", "echo 'it broke' >&2\nexit 3\n");
    Write("adapters.json", "[" + ScriptAdapter("breaker", "build", "fail.sh") + "]");
  }
};

TEST_F(LifecycleTest, NoArgumentsWritesAllThreeFilesAndExitsZero) {
  RunResult run = Bridge({});
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(Read("bridge_state.json"), "{\n  \"data\": {},\n  \"adapters\": null\n}\n");
  EXPECT_TRUE(Exists(".bridge/schema.json"));
  auto schema = ReadJson(".bridge/schema.json");
  EXPECT_EQ(schema["version"], "0.0.1");
  EXPECT_TRUE(schema["schema"].contains("bridge.break"));
  EXPECT_TRUE(HasLine(Log(), "[Bridge] WARNING: No adapters to run")) << Read("bridge.log");
  EXPECT_TRUE(HasLine(EventLines(run.out), "[Bridge] WARNING: No adapters to run")) << run.out;
}

TEST_F(LifecycleTest, ASuccessfulAdapterRunExitsZeroAndRecordsItsStatus) {
  Write("model.json", SchemaDocument(R"({"project.name":{"type":"string"}})"));
  Script("produce.sh", "printf '{\"project\":{\"name\":\"made\"}}' > \"$1\"\n");
  Write("adapters.json",
        "[" + ScriptAdapter("maker", "build", "produce.sh", {"project.name"}) + "]");
  RunResult run =
      Bridge({"--model", "model.json", "--adapters", "adapters.json", "--stage", "build"});
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_EQ(ReadJson("bridge_state.json")["data"]["project"]["name"], "made");
  EXPECT_EQ(StatusOf("maker"), "done");
  const auto log = Log();
  EXPECT_TRUE(HasLine(log, "[Bridge] INFO: Starting adapters for stage build"));
  EXPECT_TRUE(HasLine(log, "[maker] INFO: Starting Adapter"));
  EXPECT_TRUE(HasLine(log, "[maker] INFO: Adapter finished"));
  // The declarations of the run stay for the next run in this directory.
  EXPECT_TRUE(ReadJson(".bridge/schema.json")["schema"].contains("project.name"));
}

TEST_F(LifecycleTest, AFailedAdapterExitsTwoAndBothFilesAreStillWritten) {
  FailingAdapter();
  Script("ok.sh", "exit 0\n");
  Write("adapters.json", "[" + ScriptAdapter("breaker", "build", "fail.sh") + "," +
                             ScriptAdapter("fine", "build", "ok.sh") + "]");
  RunResult run = Bridge({"--adapters", "adapters.json", "--stage", "build"});
  EXPECT_EQ(run.code, 2) << run.out << run.err;
  EXPECT_EQ(StatusOf("breaker"), "failed");
  EXPECT_EQ(StatusOf("fine"), "done") << "one failure does not stop the others";
  EXPECT_TRUE(Exists(".bridge/schema.json"));
  EXPECT_TRUE(HasLine(Log(), "[breaker] ERROR: Adapter failed: it broke"));
  EXPECT_TRUE(HasLine(Log(), ": exit status 3")) << Read("bridge.log");
}

TEST_F(LifecycleTest, AnUnwritableStateDocumentExitsThreeWithoutSchemaFile) {
  RunResult run = Bridge({"--out", "missing/dir/state.json"});
  EXPECT_EQ(run.code, 3) << run.out << run.err;
  EXPECT_FALSE(Exists(".bridge"));
  EXPECT_TRUE(Exists("bridge.log"));
  EXPECT_TRUE(HasLine(EventLines(run.out),
                      "[Bridge] ERROR: Unable to write the state document missing/dir/state.json: "
                      "open missing/dir/state.json: No such file or directory"))
      << run.out;
}

TEST_F(LifecycleTest, AnUnwritableSchemaFileExitsThreeAfterTheStateDocument) {
  Write(".bridge", "a file where the directory should be");
  RunResult run = Bridge({});
  EXPECT_EQ(run.code, 3) << run.out << run.err;
  EXPECT_TRUE(Exists("bridge_state.json"));
  EXPECT_EQ(Read(".bridge"), "a file where the directory should be");
  EXPECT_THAT(run.out, HasSubstr("[Bridge] ERROR: Unable to write the schema file " +
                                 Path(".bridge") + ": "));
}

TEST_F(LifecycleTest, ASchemaFileIsRewrittenOnlyWhenItsDeclarationsChange) {
  namespace fs = std::filesystem;
  ASSERT_EQ(Bridge({}).code, 0);
  const std::string before = Read(".bridge/schema.json");
  const auto past = fs::file_time_type::clock::now() - std::chrono::hours(48);
  fs::last_write_time(Path(".bridge/schema.json"), past);

  ASSERT_EQ(Bridge({}).code, 0);
  EXPECT_EQ(Read(".bridge/schema.json"), before);
  EXPECT_EQ(fs::last_write_time(Path(".bridge/schema.json")), past) << "unchanged: left alone";

  Write("model.json", SchemaDocument(R"({"project.name":{"type":"string"}})"));
  RunResult run = Bridge({"--model", "model.json"});
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_TRUE(ReadJson(".bridge/schema.json")["schema"].contains("project.name"));
  EXPECT_NE(fs::last_write_time(Path(".bridge/schema.json")), past);
}

TEST_F(LifecycleTest, AnAdapterFailureWinsOverUnwritableOutputs) {
  FailingAdapter();
  RunResult run = Bridge(
      {"--adapters", "adapters.json", "--stage", "build", "--out", "missing/dir/state.json"});
  EXPECT_EQ(run.code, 2) << run.out << run.err;
  EXPECT_FALSE(Exists(".bridge/schema.json"));
}

TEST_F(LifecycleTest, BridgeBreakFromTheEnvironmentReplacesEveryLaterFailure) {
  FailingAdapter();
  struct Case {
    std::string what;
    std::vector<std::string> args;
    int codeWithoutBreak;
  };
  const std::vector<Case> cases = {
      {"nothing fails", {}, 0},
      {"log file", {"--log", "missing/run.log"}, 1},
      {"adapter", {"--adapters", "adapters.json", "--stage", "build"}, 2},
      {"state document", {"--out", "missing/state.json"}, 3},
      {"leftover", {"not-a-key-value"}, 9},
      {"state file", {"--state", "missing.json"}, 9},
      {"adapters file", {"--adapters", "missing.json"}, 1},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(Path(".bridge"));
    RunResult plain = Bridge(c.args);
    EXPECT_EQ(plain.code, c.codeWithoutBreak) << c.what << "\n" << plain.out << plain.err;
    RunResult broken = Bridge(c.args, {"BRIDGE_BRIDGE_BREAK=true"});
    EXPECT_EQ(broken.code, 8) << c.what << "\n" << broken.out << broken.err;
    EXPECT_TRUE(HasLine(EventLines(broken.out), std::string(kBreakWarning))) << c.what << "\n"
                                                                             << broken.out;
  }
}

TEST_F(LifecycleTest, BridgeBreakCountsOnlyOnceTheEnvironmentWasRead) {
  // --model runs in the first pass, before the environment is read.
  RunResult run = Bridge({"--model", "missing.json"}, {"BRIDGE_BRIDGE_BREAK=true"});
  EXPECT_EQ(run.code, 1) << run.out << run.err;
  EXPECT_THAT(run.out, Not(HasSubstr("Breaking the build")));
}

TEST_F(LifecycleTest, BridgeBreakFromTheCommandLine) {
  RunResult broken = Bridge({"bridge.break=true"});
  EXPECT_EQ(broken.code, 8) << broken.out << broken.err;
  EXPECT_EQ(ReadJson("bridge_state.json")["data"]["bridge"]["break"], true);
  EXPECT_TRUE(HasLine(Log(), std::string(kBreakWarning)));
  EXPECT_EQ(Bridge({"bridge.break=false"}).code, 0);
}

TEST_F(LifecycleTest, AShortcutEndsTheRunBeforeAnythingQueuedRuns) {
  RunResult run = Bridge({"--stage", "build", "--out", "x.json", "--help"});
  EXPECT_EQ(run.code, 0);
  EXPECT_TRUE(run.out.starts_with("\nNorvane Bridge\n")) << run.out;
  EXPECT_TRUE(NothingWritten());
  EXPECT_FALSE(Exists("x.json"));
}

TEST_F(LifecycleTest, ALogFileThatCannotBeCreatedExitsOneAfterTheStartUp) {
  MakeDir("logdir");
  Write("model.json", SchemaDocument(R"({"project.name":{"type":"string"}})"));
  RunResult run = Bridge({"--log", "logdir", "--model", "model.json", "project.name=x"});
  EXPECT_EQ(run.code, 1) << run.out << run.err;
  EXPECT_THAT(run.err, HasSubstr("logdir"));
  EXPECT_FALSE(Exists("bridge_state.json"));
  EXPECT_FALSE(Exists(".bridge"));
  // The start-up ran: its events reached the console.
  EXPECT_TRUE(HasLine(EventLines(run.out), "[Bridge] INFO: Writing logs to logdir")) << run.out;

  RunResult missing = Bridge({"--log", "no/such/dir/run.log"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_FALSE(Exists("no"));
}

TEST_F(LifecycleTest, ABrokenSchemaFileOfAnEarlierRunEndsWithNine) {
  Write(".bridge/schema.json", "{not json");
  RunResult run = Bridge({});
  EXPECT_EQ(run.code, 9) << run.out << run.err;
  EXPECT_NE(run.err, "");
  EXPECT_TRUE(run.err.ends_with("\n"));
  EXPECT_FALSE(Exists("bridge_state.json"));
  EXPECT_FALSE(Exists("bridge.log"));
  EXPECT_EQ(Read(".bridge/schema.json"), "{not json");
}

TEST_F(LifecycleTest, TooFewWordsAfterAnOptionEndWithNine) {
  for (const char* option : {"--out", "--stage", "--log", "--state", "--adapters", "--model"}) {
    RunResult run = Bridge({option});
    EXPECT_EQ(run.code, 9) << option;
    EXPECT_TRUE(HasLine(EventLines(run.out),
                        std::string("[Bridge] ERROR: The ") + option +
                            " option takes 1 arguments. Please run the --help option for usage "
                            "information"))
        << run.out;
    EXPECT_TRUE(NothingWritten()) << option;
  }
}

TEST_F(LifecycleTest, TheWordsOfAnOptionAreTakenAsTheyStand) {
  Write("model.json", SchemaDocument(R"({"project.name":{"type":"string"}})"));
  RunResult run = Bridge({"--out", "--verbose", "--model", "model.json", "project.name=x"});
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_TRUE(Exists("--verbose"));
  EXPECT_FALSE(Exists("bridge_state.json"));
  // Verbose mode is off: the set stays off the console.
  EXPECT_THAT(run.out, Not(HasSubstr("Provided value for resource")));
}

TEST_F(LifecycleTest, TheLastOutWins) {
  RunResult run = Bridge({"--out", "a.json", "--out", "b.json"});
  EXPECT_EQ(run.code, 0);
  EXPECT_FALSE(Exists("a.json"));
  EXPECT_TRUE(Exists("b.json"));
}

TEST_F(LifecycleTest, OptionWordsAreMatchedExactly) {
  RunResult run = Bridge({"--OUT", "x.json"});
  EXPECT_EQ(run.code, 9);
  EXPECT_TRUE(HasLine(EventLines(run.out), "[Bridge] ERROR: unknown option: --OUT")) << run.out;
  EXPECT_TRUE(NothingWritten());
}

TEST_F(LifecycleTest, StartUpWorkRunsByPriorityThenTheEnvironmentThenTheWords) {
  Write(
      "model.json",
      SchemaDocument(R"({"project.name":{"type":"string"},"project.version":{"type":"string"}})"));
  Write("ext/tools.json",
        R"({"schema":{"ext.value":{"type":"string"}},"adapters":[{"name":"fromext",)"
        R"("type":"ConfiguredExecutable","stage":"none","config":{"command":["true"]}}]})");
  Write("state.json", R"({"data":{"project":{"version":"1.2"}}})");
  Script("noop.sh", "exit 0\n");
  Write("cmdline.json", "[" + ScriptAdapter("fromcmdline", "none", "noop.sh") + "]");
  Write("env.json", "[" + ScriptAdapter("fromenv", "none", "noop.sh") + "]");

  // On the command line the order is nearly the reverse of the run order.
  RunResult run = Bridge({"project.name=words", "--adapters", "cmdline.json", "--state",
                          "state.json", "--log", "run.log", "--model", "model.json"},
                         {"BRIDGE_PROJECT_NAME=env", "BRIDGE_EXT_VALUE=set",
                          "BRIDGE_EXTENSIONS=" + Path("ext"), "BRIDGE_ADAPTERS=env.json"});
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  const auto log = Log("run.log");
  const std::vector<std::string> order = {
      "[Bridge] INFO: Writing logs to run.log",
      "[Bridge] INFO: New adapter loaded: fromext",
      "[Environment Variable] INFO: Provided value for resource 'PROJECT.NAME'",
      "[Bridge] INFO: New adapter loaded: fromcmdline",
      "[--state argument] INFO: Provided value for resource 'project.version'",
      "[Bridge] INFO: New adapter loaded: fromenv",
      "[Command line argument] WARNING: Resource 'project.name' has been overwritten",
  };
  int previous = -1;
  for (const std::string& line : order) {
    const int index = LineIndex(log, line);
    EXPECT_GT(index, previous) << line << "\n" << JoinLines(log);
    previous = index;
  }
  // Extensions are loaded before the environment is read: their declarations are there.
  const int extValue =
      LineIndex(log, "[Environment Variable] INFO: Provided value for resource 'EXT.VALUE'");
  EXPECT_GT(extValue, LineIndex(log, "[Bridge] INFO: New adapter loaded: fromext"));
  EXPECT_LT(extValue, LineIndex(log, "[Bridge] INFO: New adapter loaded: fromcmdline"));
  EXPECT_EQ(ReadJson("bridge_state.json")["data"]["project"]["name"], "words");
  EXPECT_THAT(Read("run.log"), Not(HasSubstr("Error setting resource")));
  EXPECT_FALSE(Exists("bridge.log"));
}

TEST_F(LifecycleTest, ExtensionsThatFailToLoadEndWithNine) {
  Write("ext/a.json", "{\"adapters\": [");
  RunResult run = Bridge({}, {"BRIDGE_EXTENSIONS=" + Path("ext")});
  EXPECT_EQ(run.code, 9) << run.out << run.err;
  bool reported = false;
  for (const std::string& line : EventLines(run.out)) {
    reported |= line.starts_with("[Bridge] ERROR: Error loading extensions ");
  }
  EXPECT_TRUE(reported) << run.out;
  EXPECT_TRUE(NothingWritten());

  // A directory that does not exist loads nothing and is no error.
  EXPECT_EQ(Bridge({}, {"BRIDGE_EXTENSIONS=" + Path("nowhere")}).code, 0);
}

}  // namespace
}  // namespace e2e
