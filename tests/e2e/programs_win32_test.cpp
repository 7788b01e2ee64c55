// The Windows programs end to end: bridge.exe running tollgate.exe, .cmd scripts and a program
// of an extensions directory as its adapters, in fresh temporary directories.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "e2e_support.h"
#include "platform/process.h"
#include "platform/system.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

/// The programs, with their drive: the build names them from the root of the drive that is
/// current at the start ("/work/build/..."), and the tests change to a directory on another.
const std::string kBridge = fs::absolute(BRIDGE_PATH).make_preferred().string();
const std::string kTollgate = fs::absolute(TOLLGATE_PATH).make_preferred().string();
const std::string kChild = fs::absolute(PLATFORM_CHILD_PATH).make_preferred().string();

/// Runs the programs in the test's directory, with this process's environment less every
/// BRIDGE_ variable, plus the variables a test names. A Windows program needs more of its
/// environment than the POSIX tests keep (SystemRoot, TEMP, ...), so it is not emptied.
class WindowsE2ETest : public E2ETest {
 protected:
  RunResult RunHere(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& env = {}) {
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (const std::string& entry : platform::Environment()) {
      const std::string name = entry.substr(0, entry.find('='));
      if (name.starts_with("BRIDGE_")) {
        saved.emplace_back(name, platform::LookupEnv(name));
        EXPECT_TRUE(platform::UnsetEnv(name).has_value());
      }
    }
    for (const std::string& entry : env) {
      const size_t equals = entry.find('=');
      const std::string name = entry.substr(0, equals);
      saved.emplace_back(name, platform::LookupEnv(name));
      EXPECT_TRUE(platform::SetEnv(name, entry.substr(equals + 1)).has_value());
    }
    const fs::path oldDirectory = fs::current_path();
    fs::current_path(Dir());
    platform::ProcessResult result = platform::RunProcess({.program = program, .args = args});
    fs::current_path(oldDirectory);
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
      if (it->second) {
        EXPECT_TRUE(platform::SetEnv(it->first, *it->second).has_value());
      } else {
        EXPECT_TRUE(platform::UnsetEnv(it->first).has_value());
      }
    }
    EXPECT_TRUE(result.started) << result.status.error().Text();
    return {result.exitCode, std::move(result.stdoutText), std::move(result.stderrText)};
  }

  RunResult BridgeHere(const std::vector<std::string>& args,
                       const std::vector<std::string>& env = {}) {
    return RunHere(kBridge, args, env);
  }

  std::string Dir() const { return fs::path(Path("")).parent_path().string(); }

  /// One adapter configuration of type ConfiguredExecutable running `command`.
  static json::Document Adapter(const std::string& name, std::vector<std::string> command,
                                const std::vector<std::string>& produce = {},
                                const std::string& model = "{}") {
    json::Document config = {{"command", json::Document::array()},
                             {"produce", json::Document::array()}};
    for (std::string& word : command) config["command"].push_back(std::move(word));
    for (const std::string& key : produce) config["produce"].push_back(key);
    return {{"name", name},
            {"type", "ConfiguredExecutable"},
            {"stage", "build"},
            {"model", json::Document::parse(model)},
            {"config", config}};
  }

  static constexpr const char* kPullModel =
      R"({"environment.scan.pull": {"type": "bool", "description": "Started for a merge request"}})";
};

TEST_F(WindowsE2ETest, VersionIsPrintedWithAPlainLineFeed) {
  for (const char* word : {"--version", "-v", "version"}) {
    SCOPED_TRACE(word);
    RunResult run = BridgeHere({word});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "0.1.800\n");
    EXPECT_EQ(run.err, "");
  }
}

TEST_F(WindowsE2ETest, TollgateAsAnAdapter) {
  Write("adapters.json", json::Document::array({Adapter("tollgate", {kTollgate},
                                                        {"environment.scan.pull"}, kPullModel)})
                             .dump());
  RunResult run = BridgeHere({"--adapters", "adapters.json", "--stage", "build"},
                             {"CI_PIPELINE_SOURCE=merge_request_event"});
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_EQ(ReadJson("bridge_state.json")["data"]["environment"]["scan"]["pull"], true);
  EXPECT_EQ(StatusOf("tollgate"), "done");
  EXPECT_TRUE(HasLine(Log(), "[tollgate] Pipeline triggered for GitLab Merge request event"))
      << Read("bridge.log");
  // The documents are written with line feeds alone, as everywhere.
  EXPECT_EQ(Read("bridge_state.json").find('\r'), std::string::npos);
  EXPECT_EQ(Read("bridge.log").find('\r'), std::string::npos);

  RunResult get = BridgeHere({"--get", "environment.scan.pull"});
  EXPECT_EQ(get.code, 0) << get.err;
  EXPECT_EQ(get.out, "true");

  RunResult push = BridgeHere({"--adapters", "adapters.json", "--stage", "build"},
                              {"CI_PIPELINE_SOURCE=push", "GITHUB_EVENT_NAME=push"});
  ASSERT_EQ(push.code, 0) << push.out << push.err;
  EXPECT_EQ(ReadJson("bridge_state.json")["data"]["environment"]["scan"]["pull"], false);
}

TEST_F(WindowsE2ETest, CmdScriptsAsAdapters) {
  // The exchange file is the script's last argument; what the script echoes into it is read back.
  Write("produce.cmd",
        "@echo off\r\n"
        "echo writing %~nx1\r\n"
        ">\"%~1\" echo {\"project\": {\"name\": \"from cmd\"}}\r\n");
  Write("fail.cmd",
        "@echo off\r\n"
        "echo went wrong 1>&2\r\n"
        "exit /b 3\r\n");
  json::Document produce = Adapter("produce", {".\\produce.cmd"}, {"project.name"},
                                   R"({"project.name": {"type": "string"}})");
  Write("ok.json", json::Document::array({produce}).dump());
  RunResult ok = BridgeHere({"--adapters", "ok.json", "--stage", "build"});
  ASSERT_EQ(ok.code, 0) << ok.out << ok.err;
  EXPECT_EQ(ReadJson("bridge_state.json")["data"]["project"]["name"], "from cmd");
  EXPECT_EQ(StatusOf("produce"), "done");
  // A script's lines end in "\r\n"; the carriage return stays with its line.
  EXPECT_TRUE(HasLine(Log(), "[produce] writing data.json\r")) << Read("bridge.log");

  // Its per-run output logs begin with the command line.
  const fs::path logs = fs::path(Dir()) / ".bridge" / "produce";
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(logs)) {
    names.push_back(entry.path().filename().string());
  }
  ASSERT_EQ(names.size(), 2u);
  std::sort(names.begin(), names.end());
  EXPECT_TRUE(names[1].ends_with("-stdout")) << names[1];
  const std::string stdoutLog = Read(".bridge/produce/" + names[1]);
  EXPECT_TRUE(stdoutLog.starts_with(".\\produce.cmd ")) << stdoutLog;
  EXPECT_NE(stdoutLog.find("data.json\nwriting data.json\r\n"), std::string::npos) << stdoutLog;

  Write("bad.json", json::Document::array({Adapter("fail", {".\\fail.cmd"})}).dump());
  RunResult bad = BridgeHere({"--adapters", "bad.json", "--stage", "build"});
  EXPECT_EQ(bad.code, 2) << bad.out << bad.err;
  EXPECT_EQ(StatusOf("fail"), "failed");
  EXPECT_NE(Read("bridge.log").find("went wrong \r\n: exit status 3"), std::string::npos)
      << Read("bridge.log");
}

// The local step cache: the second run restores the step, its output file and its value; a
// changed input file runs it again.
TEST_F(WindowsE2ETest, StepCacheRestoresUnchangedSteps) {
  Write("input.txt", "one\r\n");
  Write("make.cmd",
        "@echo off\r\n"
        "echo making\r\n"
        "if not exist out mkdir out\r\n"
        "copy /y input.txt out\\made.txt >nul\r\n"
        ">\"%~1\" echo {\"project\": {\"name\": \"made\"}}\r\n");
  json::Document make =
      Adapter("make", {".\\make.cmd"}, {"project.name"}, R"({"project.name": {"type": "string"}})");
  make["config"]["cache"] = {{"files", {"make.cmd", "input.txt"}}, {"outputs", {"out/*"}}};
  Write("adapters.json", json::Document::array({make}).dump());
  auto run = [&] {
    return BridgeHere(
        {"--adapters", "adapters.json", "--stage", "build", "--cache", "store", "--verbose"});
  };
  RunResult first = run();
  ASSERT_EQ(first.code, 0) << first.out << first.err;
  fs::remove_all(fs::path(Dir()) / "out");
  RunResult second = run();
  ASSERT_EQ(second.code, 0) << second.out << second.err;
  EXPECT_NE(second.out.find("[make] INFO: Restored from cache (key "), std::string::npos)
      << second.out;
  EXPECT_EQ(Read("out/made.txt"), "one\r\n");
  EXPECT_EQ(ReadJson("bridge_state.json")["data"]["project"]["name"], "made");
  EXPECT_EQ(StatusOf("make"), "done");
  Write("input.txt", "two\r\n");
  RunResult third = run();
  ASSERT_EQ(third.code, 0) << third.out << third.err;
  EXPECT_NE(third.out.find("file input.txt changed"), std::string::npos) << third.out;
  EXPECT_EQ(Read("out/made.txt"), "two\r\n");
}

TEST_F(WindowsE2ETest, ASecretAScriptProducesIsMaskedInItsOwnOutput) {
  // The script writes the secret into its results and prints it, plainly and in base64, on both
  // streams, and fails: it shows nowhere, though it is known only once the
  // results are read back.
  Write("own.cmd",
        "@echo off\r\n"
        ">\"%~1\" echo {\"secret\": {\"produced\": \"own-s3cret-9\"}}\r\n"
        "echo plain own-s3cret-9\r\n"
        "echo b64 b3duLXMzY3JldC05\r\n"
        "echo err own-s3cret-9 1>&2\r\n"
        "exit /b 3\r\n");
  Write("own.json",
        json::Document::array(
            {Adapter("own", {".\\own.cmd"}, {"secret.produced"},
                     R"({"secret.produced": {"type": "string", "isSensitive": true}})")})
            .dump());
  RunResult run = BridgeHere({"--adapters", "own.json", "--stage", "build", "--debug"});
  EXPECT_EQ(run.code, 2) << run.out << run.err;
  std::vector<std::pair<std::string, std::string>> outputs = {
      {"stdout", run.out}, {"stderr", run.err}, {"bridge.log", Read("bridge.log")}};
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(Dir()) / ".bridge")) {
    if (!entry.is_regular_file()) continue;
    const std::string name = fs::relative(entry.path(), fs::path(Dir())).generic_string();
    outputs.emplace_back(name, Read(name));
  }
  EXPECT_GE(outputs.size(), 6u);
  for (const auto& [name, text] : outputs) {
    for (const char* form : {"own-s3cret-9", "b3duLXMzY3JldC05"}) {
      EXPECT_EQ(text.find(form), std::string::npos) << name << ": " << form << "\n" << text;
    }
  }
  EXPECT_TRUE(HasLine(Log(), "[own] plain [MASKED]\r")) << Read("bridge.log");
}

TEST_F(WindowsE2ETest, MistakesAreNamedCheckedAndDrawn) {
  Write("flat.cmd",
        "@echo off\r\n"
        ">\"%~1\" echo {\"project.name\": \"flat\"}\r\n");
  json::Document flat =
      Adapter("flat", {".\\flat.cmd"}, {"project.name"}, R"({"project.name": {"type": "string"}})");
  flat["config"]["requires"] = json::Document::array({"x.y"});
  Write("flat.json", json::Document::array({flat}).dump());

  RunResult run = BridgeHere({"--adapters", "flat.json", "--stage", "build"});
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_TRUE(HasLine(Log(),
                      "[flat] WARNING: Dropped result member \"project.name\": written "
                      "flat; write nested objects: {\"project\":{\"name\":\"...\"}}"))
      << Read("bridge.log");
  EXPECT_EQ(BridgeHere({"--adapters", "flat.json", "--stage", "build", "--strict"}).code, 1);

  RunResult check = BridgeHere({"--adapters", "flat.json", "--stage", "biuld", "--check"});
  EXPECT_EQ(check.code, 9) << check.out << check.err;
  EXPECT_EQ(
      check.out,
      "Unknown member \"requires\" in the config of adapter flat (flat.json): did you mean "
      "\"require\"?\n"
      "stage biuld has no adapters; did you mean --stage build?; stages with adapters: build\n");

  RunResult graph = BridgeHere({"--adapters", "flat.json", "--stage", "build", "--graph"});
  EXPECT_EQ(graph.code, 0) << graph.err;
  EXPECT_TRUE(graph.out.starts_with("digraph bridge {\n")) << graph.out;
  EXPECT_NE(graph.out.find("\"flat\" [label=\"flat\\nConfiguredExecutable, stage build\"];\n"),
            std::string::npos)
      << graph.out;
}

// The pipeline the POSIX build checks too (tests/e2e/broken): the same findings, the path of
// the adapters file as it was given, with Windows separators.
TEST_F(WindowsE2ETest, CheckGivesTheSameFindingsAsThePosixBuild) {
  const fs::path from(BROKEN_PIPELINE_DIR);
  for (const char* name : {"schema.json", "adapters.json"}) fs::copy(from / name, Path(name));
  MakeDir("defs");
  fs::copy(from / "more.json", Path("defs/more.json"));
  RunResult run = BridgeHere({"--model", "schema.json", "--adapters", "adapters.json", "--adapters",
                              "defs\\more.json", "--stage", "build", "--check"});
  EXPECT_EQ(run.code, 9) << run.err;
  std::ifstream file(from / "check.txt", std::ios::binary);
  std::string expected(std::istreambuf_iterator<char>(file), {});
  const std::string posixPath = "defs/more.json";
  expected.replace(expected.find(posixPath), posixPath.size(), "defs\\more.json");
  EXPECT_EQ(run.out, expected);
}

TEST_F(WindowsE2ETest, ToolsThatOnlyReadTheirInputsAreGreenUnderStrict) {
  // One finds the exchange file as its last argument, one in its variable; neither writes back.
  Write("read.cmd",
        "@echo off\r\n"
        "findstr /c:\"from word\" \"%~1\" >nul\r\n");
  Write("readvar.cmd",
        "@echo off\r\n"
        "findstr /c:\"from word\" \"%TOOL_DATA%\" >nul\r\n");
  const std::string model = R"({"project.name": {"type": "string"}})";
  json::Document reader = Adapter("reader", {".\\read.cmd"}, {}, model);
  reader["config"]["require"] = json::Document::array({"project.name"});
  json::Document variable = Adapter("variable", {".\\readvar.cmd"});
  variable["config"]["require"] = json::Document::array({"project.name"});
  variable["config"]["exchangeVariable"] = "TOOL_DATA";
  Write("readers.json", json::Document::array({reader, variable}).dump());
  RunResult run = BridgeHere(
      {"--adapters", "readers.json", "--stage", "build", "--strict", "project.name=from word"});
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_EQ(StatusOf("reader"), "done");
  EXPECT_EQ(StatusOf("variable"), "done");
  EXPECT_EQ(Read("bridge.log").find("WARNING"), std::string::npos) << Read("bridge.log");

  // A producer that leaves the file as it was is told so.
  Write("idle.cmd", "@echo off\r\n");
  Write("producer.json",
        json::Document::array({Adapter("producer", {".\\idle.cmd"}, {"project.name"}, model)})
            .dump());
  RunResult nothing = BridgeHere({"--adapters", "producer.json", "--stage", "build"});
  EXPECT_EQ(nothing.code, 0) << nothing.out << nothing.err;
  EXPECT_TRUE(HasLine(Log(),
                      "[producer] WARNING: the tool wrote no results into its exchange file; "
                      "produce lists project.name (a tool writes them as JSON into the file "
                      "named by its last argument)"))
      << Read("bridge.log");
}

TEST_F(WindowsE2ETest, AnEmptyListThatWasSetReachesTheNextJob) {
  Write("scan.cmd",
        "@echo off\r\n"
        ">\"%~1\" echo {\"build\": {\"tags\": []}}\r\n");
  Write("show.cmd",
        "@echo off\r\n"
        "type \"%~1\"\r\n");
  const std::string model = R"({"build.tags": {"type": "[]string"}})";
  Write("job1.json",
        json::Document::array({Adapter("scan", {".\\scan.cmd"}, {"build.tags"}, model)}).dump());
  RunResult job1 = BridgeHere({"--adapters", "job1.json", "--stage", "build", "--strict"});
  ASSERT_EQ(job1.code, 0) << job1.out << job1.err;
  EXPECT_EQ(ReadJson("bridge_state.json")["data"]["build"]["tags"], json::Document::array());

  json::Document show = Adapter("show", {".\\show.cmd"}, {}, model);
  show["stage"] = "report";
  show["config"]["require"] = json::Document::array({"build.tags"});
  Write("job2.json", json::Document::array({show}).dump());
  RunResult job2 = BridgeHere({"--state", "bridge_state.json", "--adapters", "job2.json", "--stage",
                               "report", "--strict", "--out", "job2-state.json"});
  ASSERT_EQ(job2.code, 0) << job2.out << job2.err;
  EXPECT_EQ(StatusOf("show", "job2-state.json"), "done");
  // The consumer's exchange file holds the list, empty as it was set.
  EXPECT_NE(Read("bridge.log").find("[show]     \"tags\": []"), std::string::npos)
      << Read("bridge.log");
  RunResult get = BridgeHere({"--get-json", "build.tags", "job2-state.json"});
  EXPECT_EQ(get.code, 0) << get.err;
  EXPECT_EQ(get.out, "[]");
}

// The schema file of earlier runs is named by the platform's path, in the advice after a
// refused declaration and in the finding about a key only it declares.
TEST_F(WindowsE2ETest, TheRememberedSchemaIsNamedByItsPath) {
  Write("model.json", SchemaDocument(R"({"k.a":{"type":"int","description":"first"}})"));
  ASSERT_EQ(BridgeHere({"--model", "model.json"}).code, 0);
  Write("model.json", SchemaDocument(R"({"k.a":{"type":"int","description":"second"}})"));
  RunResult described = BridgeHere({"--model", "model.json"});
  EXPECT_EQ(described.code, 0) << described.out;
  Write("model.json", SchemaDocument(R"({"k.a":{"type":"string","description":"second"}})"));
  RunResult retyped = BridgeHere({"--model", "model.json"});
  EXPECT_EQ(retyped.code, 1) << retyped.out;
  EXPECT_NE(retyped.out.find("by the schema file of earlier runs in this directory, "
                             ".bridge\\schema.json, and with type \"string\" now"),
            std::string::npos)
      << retyped.out;

  Write("read.cmd", "@echo off\r\n");
  json::Document reader = Adapter("read", {".\\read.cmd"});
  reader["config"]["require"] = json::Document::array({"k.a"});
  Write("adapters.json", json::Document::array({reader}).dump());
  Write("other.json", SchemaDocument(R"({"k.b":{"type":"int"}})"));
  RunResult check = BridgeHere(
      {"--model", "other.json", "--adapters", "adapters.json", "--stage", "build", "--check"});
  EXPECT_EQ(check.code, 9) << check.err;
  // Nothing produces k.a either, which is a finding of its own.
  EXPECT_NE(check.out.find("adapter read requires k.a, which only the schema file of earlier runs "
                           "in this directory (.bridge\\schema.json) declares: a fresh checkout "
                           "will not declare it; declare it in a schema file given with --model\n"),
            std::string::npos)
      << check.out;
}

TEST_F(WindowsE2ETest, ManyAdaptersEndEveryRunWithItsOwnOutcome) {
  // Every adapter runs on a thread of its own that ends with the run; per-thread state that is
  // torn down at thread exit must not take the process with it. Thirty scripts, twenty runs:
  // each run ends with its own exit code and writes its outputs.
  Write("step.cmd",
        "@echo off\r\n"
        "echo step %~n1\r\n"
        ">\"%~1\" echo {}\r\n");
  json::Document adapters = json::Document::array();
  for (int i = 0; i < 30; ++i)
    adapters.push_back(Adapter("step" + std::to_string(i), {".\\step.cmd"}));
  Write("ok.json", adapters.dump());
  adapters.push_back(Adapter("fail", {".\\missing-program.cmd"}));
  Write("bad.json", adapters.dump());
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const bool failing = run % 2 == 1;
    std::error_code ignored;
    fs::remove(fs::path(Dir()) / "bridge_state.json", ignored);
    fs::remove(fs::path(Dir()) / ".bridge" / "schema.json", ignored);
    RunResult result =
        BridgeHere({"--adapters", failing ? "bad.json" : "ok.json", "--stage", "build"});
    ASSERT_EQ(result.code, failing ? 2 : 0) << result.out << result.err;
    ASSERT_TRUE(fs::is_regular_file(fs::path(Dir()) / ".bridge" / "schema.json"));
    for (int i = 0; i < 30; ++i) ASSERT_EQ(StatusOf("step" + std::to_string(i)), "done");
    if (failing) {
      ASSERT_EQ(StatusOf("fail"), "failed");
    }
  }
}

// Device names, characters Windows forbids in file names, a blank at the end, bridge's own
// schema file and a name longer than a file name: each adapter runs, with a log folder of its
// own, and the schema file stays the schema file.
TEST_F(WindowsE2ETest, EveryAdapterNameRunsWithALogFolderOfItsOwn) {
  struct Case {
    std::string name;
    std::string folder;
  };
  const std::vector<Case> cases = {{"con", "co%6E"},           {"nul", "nu%6C"},
                                   {"aux.txt", "au%78.txt"},   {"COM1", "COM%31"},
                                   {"a*b", "a%2Ab"},           {"q\"t", "q%22t"},
                                   {"a:b", "a%3Ab"},           {"trailing ", "trailing%20"},
                                   {"dot.", "dot%2E"},         {"schema.json", "schem%61.json"},
                                   {std::string(300, 'n'), ""}};
  Write("hello.cmd", "@echo off\r\necho hello\r\n");
  json::Document adapters = json::Document::array();
  for (const Case& c : cases) adapters.push_back(Adapter(c.name, {".\\hello.cmd"}));
  Write("adapters.json", adapters.dump());
  RunResult run = BridgeHere({"--adapters", "adapters.json", "--stage", "build"});
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  for (const Case& c : cases) EXPECT_EQ(StatusOf(c.name), "done") << c.name;
  const fs::path bridgeDir = fs::path(Dir()) / ".bridge";
  EXPECT_TRUE(ReadJson(".bridge/schema.json").contains("schema"));
  for (const Case& c : cases) {
    if (c.folder.empty()) continue;
    const fs::path folder = bridgeDir / c.folder;
    ASSERT_TRUE(fs::is_directory(folder)) << c.folder;
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(folder)) files += entry.is_regular_file();
    EXPECT_EQ(files, 2u) << c.folder;
  }
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(bridgeDir)) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, cases.size() + 2);  // a folder per adapter, the schema file, the run records
}

// --only leaves the producer to another job and names the state to pass; --plan writes the same
// pipeline as on Linux (the example's committed plan), byte for byte.
TEST_F(WindowsE2ETest, OnlyAndPlanAsOnLinux) {
  Write("gen.cmd", "@echo off\r\necho {\"a\": {\"value\": \"x\"}} > %1\r\n");
  json::Document adapters = json::Document::array();
  adapters.push_back(Adapter("gen", {".\\gen.cmd"}, {"a.value"}));
  json::Document use = Adapter("use", {".\\gen.cmd"});
  use["config"]["require"] = {"a.value"};
  adapters.push_back(use);
  Write("adapters.json", adapters.dump());
  Write("model.json", SchemaDocument(R"({"a.value":{"type":"string"}})"));
  RunResult only = BridgeHere(
      {"--model", "model.json", "--adapters", "adapters.json", "--stage", "build", "--only", "u*"});
  EXPECT_EQ(only.code, 2) << only.out << only.err;
  EXPECT_NE(only.out.find("needs a.value from adapter gen, which this job does not run: pass "
                          "gen's state with --state"),
            std::string::npos)
      << only.out;
  EXPECT_EQ(StatusOf("gen"), "loaded");

  for (const char* name : {"schema.json", "adapters.json", "scripts", "src", "VERSION"}) {
    fs::remove_all(Path(name));
    fs::copy(fs::path(EXAMPLES_DIR) / name, Path(name), fs::copy_options::recursive);
  }
  RunResult plan =
      BridgeHere({"--model", "schema.json", "--adapters", "adapters.json", "--stage", "build",
                  "--stage", "report", "--strict", "--plan", "gitlab", "plan.yml"});
  ASSERT_EQ(plan.code, 0) << plan.out << plan.err;
  std::ifstream committed(fs::path(EXAMPLES_DIR) / "ci" / "gitlab-ci-child.yml", std::ios::binary);
  const std::string expected((std::istreambuf_iterator<char>(committed)),
                             std::istreambuf_iterator<char>());
  EXPECT_EQ(Read("plan.yml"), expected);
}

TEST_F(WindowsE2ETest, ArgumentsReachTheCommandUnchanged) {
  const std::vector<std::string> hard = {
      "two words",        "", "trailing\\", "say \"hi\"", "C:\\dir with blank\\", "a\\\\\"b",
      "\xc3\xa9t\xc3\xa9"};
  std::vector<std::string> command = {kChild, "args"};
  command.insert(command.end(), hard.begin(), hard.end());
  Write("adapters.json", json::Document::array({Adapter("args", command)}).dump());
  RunResult run = BridgeHere({"--adapters", "adapters.json", "--stage", "build"});
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  const std::vector<std::string> log = Log();
  // The child prints each argument as its C runtime and as CommandLineToArgvW split them; the
  // exchange file's path comes last.
  for (const char* parser : {"crt", "api"}) {
    int previous = -1;
    for (const std::string& arg : hard) {
      const int at = LineIndex(log, "[args] " + std::string(parser) + ":[" + arg + "]");
      EXPECT_GT(at, previous) << parser << " [" << arg << "]\n" << Read("bridge.log");
      previous = at;
    }
    const int last = previous + 1;
    ASSERT_LT(last, static_cast<int>(log.size()));
    EXPECT_TRUE(log[last].ends_with("\\data.json]")) << log[last];
  }
}

TEST_F(WindowsE2ETest, ExtensionsDirectoryHoldsItsOwnProgram) {
  // Named by BRIDGE_EXTENSIONS: its program is found by its bare name, extension left out. The
  // folder's name goes beyond ASCII, as a user's folder on Windows often does.
  const std::string ext = "ext-\xc3\xa9";
  const std::string dir = Dir() + "\\" + ext;
  fs::create_directory(platform::ToPath(dir));
  fs::copy_file(kTollgate, platform::ToPath(dir + "\\pull-check.exe"));
  json::Document doc = {
      {"adapters", json::Document::array(
                       {Adapter("check", {"pull-check"}, {"environment.scan.pull"}, kPullModel)})}};
  std::ofstream(platform::ToPath(dir + "\\check.json"), std::ios::binary) << doc.dump();
  RunResult run = BridgeHere({"--stage", "build"},
                             {"BRIDGE_EXTENSIONS=" + dir, "GITHUB_EVENT_NAME=pull_request"});
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_EQ(ReadJson("bridge_state.json")["data"]["environment"]["scan"]["pull"], true);
  EXPECT_EQ(StatusOf("check"), "done");
  EXPECT_TRUE(HasLine(Log(), "[check] Pipeline triggered for Github Pull request event"))
      << Read("bridge.log");
}

TEST_F(WindowsE2ETest, ExtensionsBesideTheExecutable) {
  // A folder "Extensions" in any letter case beside bridge.exe, holding a script of its own.
  MakeDir("app/Extensions");
  fs::copy_file(kBridge, fs::path(Dir()) / "app" / "bridge.exe");
  Write("app/Extensions/announce.cmd",
        "@echo off\r\n"
        ">\"%~1\" echo {\"project\": {\"name\": \"beside\"}}\r\n");
  json::Document doc = {
      {"adapters", json::Document::array({Adapter("announce", {"announce"}, {"project.name"},
                                                  R"({"project.name": {"type": "string"}})")})}};
  Write("app/Extensions/announce.json", doc.dump());
  RunResult run = RunHere((fs::path(Dir()) / "app" / "bridge.exe").string(), {"--stage", "build"});
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_EQ(ReadJson("bridge_state.json")["data"]["project"]["name"], "beside");
  EXPECT_EQ(StatusOf("announce"), "done");
}

}  // namespace
}  // namespace e2e
