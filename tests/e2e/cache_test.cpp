// The step cache end to end: the shipped example restored whole on its second run, exactly the
// dependents of a changed input run again, and the ways a store can fail a run (it never does).
#include <gmock/gmock.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "e2e_support.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;

class CacheTest : public E2ETest {
 protected:
  std::string tollgatePath() const {
    return "PATH=" + fs::path(TOLLGATE_PATH).parent_path().string() + ":/usr/bin:/bin";
  }

  void copyExample() {
    for (const char* name : {"schema.json", "adapters.json", "scripts", "src", "VERSION"}) {
      fs::copy(fs::path(EXAMPLES_DIR) / name, Path(name), fs::copy_options::recursive);
    }
  }

  RunResult runExample(const std::vector<std::string>& more = {},
                       std::vector<std::string> env = {}) {
    std::vector<std::string> args = {"--model", "schema.json", "--adapters", "adapters.json",
                                     "--stage", "build",       "--stage",    "report",
                                     "--cache", Path("store"), "--strict",   "--verbose"};
    args.insert(args.end(), more.begin(), more.end());
    env.push_back(tollgatePath());
    return Bridge(args, env);
  }

  // The adapters the run restored, and those it ran, by the events of bridge.log.
  std::vector<std::string> restored() const { return reporters("INFO: Restored from cache (key "); }
  std::vector<std::string> missed() const { return reporters("INFO: Not in the step cache (key "); }
  std::vector<std::string> reporters(const std::string& text) const {
    std::vector<std::string> names;
    for (const std::string& line : Log()) {
      const std::size_t at = line.find("] " + text);
      if (line.starts_with("[") && at != std::string::npos) names.push_back(line.substr(1, at - 1));
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string missLine(const std::string& adapter) const {
    for (const std::string& line : Log()) {
      if (line.starts_with("[" + adapter + "] INFO: Not in the step cache")) return line;
    }
    return "";
  }
  // Two bridge processes with 8 adapters each fill `store` at once; then each restores all 8.
  void twoProcessesFillOneStore(const std::string& store);

  // How many entries the store holds (the adapters' last-entry notes included).
  std::size_t entries() const {
    if (!Exists("store/ac")) return 0;
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(Path("store/ac")), fs::directory_iterator()));
  }
};

const std::vector<std::string> kCacheable = {"lint", "project-info", "report", "trigger-check"};

TEST_F(CacheTest, TheExampleRunTwiceIsRestoredWhole) {
  copyExample();
  RunResult first = runExample();
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(missed(), kCacheable);
  EXPECT_TRUE(restored().empty());
  const json::Document firstState = ReadJson("bridge_state.json");
  const std::string firstSummary = Read("summary.txt");
  ASSERT_THAT(firstSummary, HasSubstr("example-app 1.4.2: 3 of at most 5 findings"));
  fs::remove(Path("summary.txt"));

  RunResult second = runExample({"--junit", "junit.xml", "--trace", "trace.json"});
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(restored(), kCacheable);
  EXPECT_TRUE(missed().empty());
  const json::Document secondState = ReadJson("bridge_state.json");
  EXPECT_EQ(secondState["data"], firstState["data"]);
  EXPECT_EQ(Read("summary.txt"), firstSummary) << "the output file is restored";
  for (const std::string& name : kCacheable) EXPECT_EQ(StatusOf(name), "done") << name;
  // The restored output reaches the console and the logs as a run's output does.
  EXPECT_THAT(second.out, HasSubstr("[lint] linted example-app: 3 findings in src"));
  EXPECT_THAT(second.err, testing::ContainsRegex("  lint .* done \\(cached, saved [0-9.]+ s\\)"));
  EXPECT_THAT(second.err, HasSubstr("  5 adapters: 5 done (4 cached, "));
  EXPECT_THAT(Read("junit.xml"), HasSubstr("<system-out>restored from the step cache, saved "));
  EXPECT_THAT(Read("trace.json"), HasSubstr("\"cached\":true"));
}

// One input changed at a time: the adapter that reads it runs again, and so do the adapters
// whose inputs it then changes; every other one is restored. The miss says what changed.
TEST_F(CacheTest, AChangedInputRerunsExactlyItsDependents) {
  struct Case {
    std::string what;
    // The file written (appended to with `append`), or none.
    std::string file, content;
    bool append;
    std::vector<std::string> env;
    std::vector<std::string> reran;
    std::string adapter, said;
  };
  const Case cases[] = {
      // Same number of findings: report's inputs do not change.
      {"a file lint reads",
       "src/util.c",
       "/* TODO: one still */\n",
       false,
       {},
       {"lint"},
       "lint",
       "file src/util.c changed"},
      {"a new file",
       "src/extra.c",
       "/* TODO */\n",
       false,
       {},
       {"lint", "report"},
       "lint",
       "file src/extra.c is new"},
      // project.version goes to report, which may use project.*; lint needs project.name only.
      {"a value",
       "VERSION",
       "2.0.0\n",
       false,
       {},
       {"project-info", "report"},
       "report",
       "value project.version changed"},
      {"a variable",
       "",
       "",
       false,
       {"CI_PIPELINE_SOURCE=push"},
       {"trigger-check"},
       "trigger-check",
       "variable CI_PIPELINE_SOURCE set"},
      {"the tool",
       "scripts/report.sh",
       "# changed\n",
       true,
       {},
       {"report"},
       "report",
       "file scripts/report.sh changed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* name : {"scripts", "src", "VERSION", "adapters.json", "schema.json"}) {
      fs::remove_all(Path(name));
    }
    copyExample();
    ASSERT_EQ(runExample().code, 0);
    if (!c.file.empty()) Write(c.file, (c.append ? Read(c.file) : "") + c.content);
    RunResult run = runExample({}, c.env);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(missed(), c.reran);
    EXPECT_THAT(missLine(c.adapter), HasSubstr(c.said));
  }
}

TEST_F(CacheTest, TheProgramFileIsPartOfTheKey) {
  Script("tool", "echo one\n");
  fs::permissions(Path("tool"), fs::perms::owner_all);
  Write("adapters.json", R"([{"name":"t","type":"ConfiguredExecutable","stage":"s",)"
                         R"("config":{"command":["./tool"],"cache":{}}}])");
  auto run = [&] {
    return Bridge({"--adapters", "adapters.json", "--stage", "s", "--cache", "store", "--verbose"});
  };
  ASSERT_EQ(run().code, 0);
  ASSERT_EQ(run().code, 0);
  EXPECT_EQ(restored(), std::vector<std::string>{"t"});
  Script("tool", "echo two\n");
  RunResult changed = run();
  ASSERT_EQ(changed.code, 0);
  EXPECT_TRUE(restored().empty());
  EXPECT_THAT(missLine("t"), HasSubstr("program ./tool changed"));
  EXPECT_THAT(changed.out, HasSubstr("[t] two"));
}

// Output files come back whole, with their modes; a failed run keeps nothing; read-only keeps
// nothing; without --verbose a miss is in the log only.
TEST_F(CacheTest, OutputsFailuresAndReadOnly) {
  Script("make.sh",
         "mkdir -p out\nprintf 'bin' > out/app\nchmod 755 out/app\n"
         "[ -f fail ] && { echo broken >&2; exit 3; }\nexit 0\n");
  Write("adapters.json", R"([{"name":"make","type":"ConfiguredExecutable","stage":"s",)"
                         R"("config":{"command":["sh","make.sh"],)"
                         R"("cache":{"files":["make.sh","fail"],"outputs":["out/*"]}}}])");
  auto run = [&](std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--adapters", "adapters.json", "--stage",
                                     "s",          "--cache",       "store"};
    args.insert(args.end(), more.begin(), more.end());
    return Bridge(args);
  };
  Write("fail", "");
  EXPECT_EQ(run().code, 2);
  EXPECT_EQ(entries(), 0u) << "a failed run is not kept";
  EXPECT_EQ(run({"--cache-read-only"}).code, 2);
  fs::remove(Path("fail"));
  ASSERT_EQ(run({"--cache-read-only"}).code, 0);
  EXPECT_EQ(entries(), 0u) << "read-only keeps nothing";
  RunResult quiet = run();
  ASSERT_EQ(quiet.code, 0);
  EXPECT_THAT(quiet.err, Not(HasSubstr("Not in the step cache")));
  EXPECT_FALSE(missLine("make").empty());
  fs::remove_all(Path("out"));
  ASSERT_EQ(run().code, 0);
  EXPECT_EQ(restored(), std::vector<std::string>{"make"});
  EXPECT_EQ(Read("out/app"), "bin");
  EXPECT_EQ(fs::status(Path("out/app")).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                fs::perms::others_read | fs::perms::others_exec);
}

TEST_F(CacheTest, ASensitiveResourcePreventsCaching) {
  Write("schema.json",
        SchemaDocument(R"({"deploy.token":{"description":"t","type":"string","isSensitive":true},)"
                       R"("deploy.done":{"description":"d","type":"bool"}})"));
  Script("reads.sh", "echo reading\n");
  Script("makes.sh",
         "for last; do :; done\nprintf '{\"deploy\":{\"token\":\"s3cr3t-value\"}}' > \"$last\"\n");
  Write(
      "adapters.json",
      R"([{"name":"reads","type":"ConfiguredExecutable","stage":"s","config":{"command":["sh","reads.sh"],)"
      R"("require":["deploy.token"],"cache":{}}},)"
      R"({"name":"makes","type":"ConfiguredExecutable","stage":"t","config":{"command":["sh","makes.sh"],)"
      R"("produce":["deploy.token"],"cache":{}}}])");
  RunResult reads = Bridge({"--model", "schema.json", "--adapters", "adapters.json", "--stage", "s",
                            "--cache", "store", "deploy.token=abcdef"});
  ASSERT_EQ(reads.code, 0) << reads.err;
  EXPECT_THAT(reads.out, HasSubstr("WARNING: Adapter reads is not cached: it reads the sensitive "
                                   "resource 'deploy.token'"));
  RunResult makes = Bridge({"--model", "schema.json", "--adapters", "adapters.json", "--stage", "t",
                            "--cache", "store"});
  ASSERT_EQ(makes.code, 0) << makes.err;
  EXPECT_THAT(makes.out, HasSubstr("WARNING: Adapter makes is not cached: it produces the "
                                   "sensitive resource 'deploy.token'"));
  EXPECT_EQ(entries(), 0u);
}

// A damaged entry and a store that is gone are misses with a warning; the run succeeds.
TEST_F(CacheTest, DamagedEntryAndGoneStoreAreMissesWithAWarning) {
  Script("tool.sh", "echo ran\n");
  Write("adapters.json",
        R"([{"name":"t","type":"ConfiguredExecutable","stage":"s",)"
        R"("config":{"command":["sh","tool.sh"],"cache":{"files":["tool.sh"]}}}])");
  auto run = [&](const std::string& store) {
    return Bridge({"--adapters", "adapters.json", "--stage", "s", "--cache", store, "--strict"});
  };
  ASSERT_EQ(run("store").code, 0);
  // Every blob changed by one byte.
  for (const auto& blob : fs::directory_iterator(Path("store/cas"))) {
    std::string bytes = Read("store/cas/" + blob.path().filename().string());
    std::ofstream(blob.path(), std::ios::binary | std::ios::trunc) << bytes << "x";
  }
  RunResult damaged = run("store");
  EXPECT_EQ(damaged.code, 0) << damaged.err;
  EXPECT_THAT(damaged.out, HasSubstr("is damaged and is not used: its blob "));
  EXPECT_THAT(damaged.out, HasSubstr("[t] ran"));
  RunResult after = run("store");
  EXPECT_EQ(restored(), std::vector<std::string>{"t"}) << "the run put a good entry back";

  Write("not-a-dir", "x");
  RunResult gone = run(Path("not-a-dir"));
  EXPECT_EQ(gone.code, 0) << gone.err;
  EXPECT_THAT(gone.out, HasSubstr("cannot be used; this run goes on without it"));
  EXPECT_THAT(gone.out, HasSubstr("[t] ran"));
}

// The two-job hand-off (--state) and --jobs: each job restores its own stages the second time.
TEST_F(CacheTest, TheHandOffAndJobsRestoreAsOneRunDoes) {
  copyExample();
  auto job = [&](const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--model",  "schema.json", "--cache", Path("store"),
                                    "--strict", "--jobs",      "2",       "--verbose"};
    all.insert(all.end(), args.begin(), args.end());
    return Bridge(all, {tollgatePath()});
  };
  const std::vector<std::string> build = {"--adapters", "adapters.json", "--stage", "build"};
  const std::vector<std::string> report = {"--state",       "bridge_state.json", "--adapters",
                                           "adapters.json", "--stage",           "report"};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    RunResult first = job(build);
    ASSERT_EQ(first.code, 0) << first.err;
    EXPECT_EQ(restored().size(), round == 0 ? 0u : 3u);
    RunResult second = job(report);
    ASSERT_EQ(second.code, 0) << second.err;
    EXPECT_EQ(restored(),
              round == 0 ? std::vector<std::string>{} : std::vector<std::string>{"report"});
    EXPECT_EQ(ReadJson("bridge_state.json")["data"]["report"]["summary"],
              "example-app 1.4.2: 3 of at most 5 findings, pull request: false");
  }
}

// A step cache on an HTTP server: Debian's nginx with its WebDAV module taking PUT, started on
// 127.0.0.1 by tests/http/cache_server.sh (scripts/setup test installs it).
class RemoteCacheTest : public CacheTest {
 protected:
  void SetUp() override {
    CacheTest::SetUp();
    server_ = Path("server");
    port_ = serverScript("start");
    ASSERT_FALSE(port_.empty());
  }
  void TearDown() override {
    if (!port_.empty()) serverScript("stop");
  }
  // Runs the server script; its standard output, or the test fails with what it said.
  std::string serverScript(const std::string& action) {
    const std::string command =
        "bash '" CACHE_SERVER_SCRIPT "' " + action + " '" + server_ + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "";
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    EXPECT_EQ(pclose(pipe), 0) << out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  std::string url(const std::string& path, const std::string& user = "") const {
    return "http://" + user + "127.0.0.1:" + port_ + path;
  }
  // The requests the server took, as "METHOD URI STATUS".
  std::vector<std::string> requests() const {
    std::ifstream log(server_ + "/access.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
  }
  std::size_t puts() const {
    const std::vector<std::string> all = requests();
    return static_cast<std::size_t>(std::count_if(
        all.begin(), all.end(), [](const std::string& line) { return line.starts_with("PUT "); }));
  }
  // Every file under the test directory but the server's own that holds `text`.
  std::vector<std::string> filesHolding(const std::string& text) const {
    std::vector<std::string> found;
    for (const auto& file : fs::recursive_directory_iterator(Path(""))) {
      if (!file.is_regular_file() || file.path().string().starts_with(server_)) continue;
      std::ifstream in(file.path(), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
      if (bytes.find(text) != std::string::npos) found.push_back(file.path().string());
    }
    return found;
  }

  std::string server_;
  std::string port_;
};

TEST_F(RemoteCacheTest, TheExampleRunTwiceIsRestoredFromTheServer) {
  copyExample();
  // Two tools at once: their tasks send requests at the same time.
  const std::vector<std::string> remote = {"--cache", url("/ci/main"), "--jobs", "2"};
  RunResult first = runExample(remote);
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(missed(), kCacheable);
  EXPECT_THAT(first.out, Not(HasSubstr("WARNING")));
  EXPECT_TRUE(fs::is_directory(server_ + "/root/ci/main/ac"));
  EXPECT_TRUE(fs::is_directory(server_ + "/root/ci/main/cas"));
  const json::Document firstState = ReadJson("bridge_state.json");
  const std::string firstSummary = Read("summary.txt");
  fs::remove(Path("summary.txt"));

  RunResult second = runExample(remote);
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(restored(), kCacheable);
  EXPECT_THAT(second.out, Not(HasSubstr("WARNING")));
  EXPECT_EQ(ReadJson("bridge_state.json")["data"], firstState["data"]);
  EXPECT_EQ(Read("summary.txt"), firstSummary);

  // Read-only: a changed input misses and runs, and nothing is sent.
  Write("src/extra.c", "int extra;\n");
  const std::size_t before = puts();
  std::vector<std::string> readOnly = remote;
  readOnly.insert(readOnly.end(), {"--cache-read-only", "--cache-max-size", "1M"});
  RunResult third = runExample(readOnly);
  ASSERT_EQ(third.code, 0) << third.err;
  EXPECT_THAT(missed(), testing::Contains("lint"));
  EXPECT_EQ(puts(), before);
  EXPECT_THAT(third.out, HasSubstr("WARNING: --cache-max-size does nothing for a step cache on an "
                                   "HTTP server"));
}

// The server goes away between two steps of one run: the first step was kept, the step after
// it misses with one warning and runs; the run succeeds under --strict.
TEST_F(RemoteCacheTest, TheServerStoppedMidRunIsAMissWithOneWarning) {
  Write("schema.json", SchemaDocument(R"({"mid.a":{"description":"a","type":"string"},)"
                                      R"("mid.b":{"description":"b","type":"string"}})"));
  Script("first.sh", "for last; do :; done\nprintf '{\"mid\":{\"a\":\"1\"}}' > \"$last\"\n");
  // `first` hands mid.a on before it keeps its entry (the step's entry, then the adapter's
  // last-entry note): the server is stopped only once both are there, so that the next get is
  // the first request to find the server gone.
  Script("stop.sh", "i=0; until [ \"$(grep -c 'PUT /ci/ac/' '" + server_ +
                        "/access.log')\" -ge 2 ] || [ $i -ge 1200 ]; do sleep 0.05; "
                        "i=$((i+1)); done\n"
                        "bash '" CACHE_SERVER_SCRIPT "' stop '" +
                        server_ +
                        "'\nfor last; do :; done\nprintf '{\"mid\":{\"b\":\"2\"}}' > \"$last\"\n");
  Script("last.sh", "echo last ran\n");
  Write("adapters.json",
        R"([{"name":"first","type":"ConfiguredExecutable","stage":"s",)"
        R"("config":{"command":["sh","first.sh"],"produce":["mid.a"],"cache":{}}},)"
        R"({"name":"stop","type":"ConfiguredExecutable","stage":"s",)"
        R"("config":{"command":["sh","stop.sh"],"require":["mid.a"],"produce":["mid.b"]}},)"
        R"({"name":"last","type":"ConfiguredExecutable","stage":"s",)"
        R"("config":{"command":["sh","last.sh"],"require":["mid.b"],"cache":{}}}])");
  const std::string store = url("/ci");
  RunResult run = Bridge({"--model", "schema.json", "--adapters", "adapters.json", "--stage", "s",
                          "--cache", store, "--strict"});
  port_.clear();  // stopped by the run
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_THAT(requests(), testing::Contains(HasSubstr("PUT /ci/ac/")));
  std::size_t warnings = 0;
  for (const std::string& line : Log()) warnings += line.find("WARNING") != std::string::npos;
  EXPECT_EQ(warnings, 1u) << run.out;
  EXPECT_THAT(run.out, HasSubstr("WARNING: The step cache " + store +
                                 " cannot be used; this run goes on without it: GET ac/"));
  EXPECT_THAT(run.out, HasSubstr("[last] last ran"));
  EXPECT_EQ(StatusOf("last"), "done");
}

// A user and password in the address, or a header from STEP_CACHE_HEADER, reach the server;
// no message, log or file of the run shows them.
TEST_F(RemoteCacheTest, CredentialsReachTheServerAndAreNeverShown) {
  Script("tool.sh", "echo ran\n");
  Write("adapters.json",
        R"([{"name":"t","type":"ConfiguredExecutable","stage":"s",)"
        R"("config":{"command":["sh","tool.sh"],"cache":{"files":["tool.sh"]}}}])");
  auto run = [&](const std::string& store, std::vector<std::string> env = {}) {
    return Bridge({"--adapters", "adapters.json", "--stage", "s", "--cache", store, "--verbose"},
                  env);
  };
  struct Access {
    std::string name;
    std::string store;
    std::vector<std::string> env;
    std::string secret;
    bool allowed;
  };
  const std::vector<Access> cases = {
      {"password", url("/locked/c", "runner:s3cret-pass@"), {}, "s3cret-pass", true},
      {"wrong password", url("/locked/c", "runner:wr0ng-pass@"), {}, "wr0ng-pass", false},
      {"header",
       url("/token/c"),
       {"STEP_CACHE_HEADER=Authorization: Bearer t0ken-value"},
       "t0ken-value",
       true},
      {"wrong header",
       url("/token/c"),
       {"STEP_CACHE_HEADER=Authorization: Bearer n0t-it"},
       "n0t-it",
       false},
      {"no header form", url("/token/c"), {"STEP_CACHE_HEADER=Bearer-n0-colon"}, "n0-colon", false},
  };
  for (const Access& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Path(".bridge"));
    RunResult first = run(c.store, c.env);
    RunResult second = run(c.store, c.env);
    ASSERT_EQ(second.code, 0) << second.err;
    EXPECT_EQ(restored(), c.allowed ? std::vector<std::string>{"t"} : std::vector<std::string>{});
    if (!c.allowed) {
      EXPECT_THAT(second.out, HasSubstr("cannot be used; this run goes on without it"));
    }
    for (const RunResult* result : {&first, &second}) {
      EXPECT_THAT(result->out + result->err, Not(HasSubstr(c.secret)));
    }
    EXPECT_THAT(filesHolding(c.secret), testing::IsEmpty());
  }
  RunResult masked = run(url("/locked/c", "runner:wr0ng-pass@"));
  EXPECT_THAT(masked.out, HasSubstr("WARNING: The step cache " + url("/locked/c", "***@")));
  EXPECT_THAT(masked.out, HasSubstr("HTTP 401"));
}

// Two bridge processes filling one store at once, each in a directory of its own: afterwards
// every entry is whole, and a third run of each restores everything without a warning.
void CacheTest::twoProcessesFillOneStore(const std::string& store) {
  std::string adapters = "[";
  for (int i = 0; i < 8; ++i) {
    Script("a/tool" + std::to_string(i) + ".sh",
           "mkdir -p out && head -c 200000 /dev/zero > out/f" + std::to_string(i) + "\n");
    adapters += (i ? "," : "") + std::string(R"({"name":"t)") + std::to_string(i) +
                R"(","type":"ConfiguredExecutable","stage":"s","config":{"command":["sh","tool)" +
                std::to_string(i) + R"(.sh"],"cache":{"files":["tool)" + std::to_string(i) +
                R"(.sh"],"outputs":["out/*)" + std::to_string(i) + R"("]}}})";
  }
  Write("a/adapters.json", adapters + "]");
  fs::copy(Path("a"), Path("b"), fs::copy_options::recursive);
  auto args = [&](const std::string& dir) {
    return EnvArgs(BRIDGE_PATH, {"-C", Path(dir), "--adapters", "adapters.json", "--stage", "s",
                                 "--cache", store});
  };
  // env(1) runs each in its own directory.
  auto inDir = [&](const std::string& dir) {
    std::vector<std::string> envArgs = args(dir);
    envArgs.erase(envArgs.begin(), envArgs.begin() + 2);  // the fixture's -C
    const auto program = std::find(envArgs.begin(), envArgs.end(), std::string(BRIDGE_PATH));
    envArgs.erase(program + 1, program + 3);  // and bridge's own -C
    envArgs.insert(envArgs.begin(), {"-C", Path(dir)});
    return envArgs;
  };
  platform::ProcessResult first, second;
  std::thread a([&] { first = platform::RunProcess({"/usr/bin/env", inDir("a")}); });
  std::thread b([&] { second = platform::RunProcess({"/usr/bin/env", inDir("b")}); });
  a.join();
  b.join();
  ASSERT_EQ(first.exitCode, 0) << first.stderrText;
  ASSERT_EQ(second.exitCode, 0) << second.stderrText;
  for (const char* dir : {"a", "b"}) {
    fs::remove_all(Path(std::string(dir) + "/out"));
    platform::ProcessResult again = platform::RunProcess({"/usr/bin/env", inDir(dir)});
    ASSERT_EQ(again.exitCode, 0) << again.stderrText;
    EXPECT_THAT(again.stderrText, Not(HasSubstr("WARNING")));
    EXPECT_THAT(again.stderrText, HasSubstr("8 done (8 cached"));
    EXPECT_EQ(fs::file_size(Path(std::string(dir) + "/out/f7")), 200000u);
  }
}

TEST_F(CacheTest, TwoProcessesFillingOneStoreLeaveWholeEntries) {
  twoProcessesFillOneStore(Path("store"));
}

TEST_F(RemoteCacheTest, TwoProcessesFillingOneServerLeaveWholeEntries) {
  twoProcessesFillOneStore(url("/shared"));
}

}  // namespace
}  // namespace e2e
