// Runs in hostile surroundings: tools that leave processes behind, a console that goes away or
// was never there, and signals that end the run.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "e2e_support.h"

extern "C" char** environ;

namespace e2e {
namespace {

using testing::HasSubstr;

/// Waits until `done` holds, looking every 20 ms; false when it still does not after a minute,
/// which only a hang takes.
bool WaitUntil(const std::function<bool()>& done) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

/// True while the process `pid` exists (a zombie counts as gone).
bool IsAlive(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t end = line.rfind(')');
  return end != std::string::npos && end + 2 < line.size() && line[end + 2] != 'Z';
}

/// True when the main thread of `pid` blocks `signal`.
bool HoldsBack(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigBlk:")) {
      const unsigned long long mask = std::strtoull(line.c_str() + 7, nullptr, 16);
      return (mask >> (signal - 1)) & 1;
    }
  }
  return false;
}

class SurroundingsTest : public E2ETest {
 protected:
  /// The number in the file `name`, 0 when there is none.
  long NumberIn(const std::string& name) const { return std::atol(Read(name).c_str()); }

  /// Starts bridge with `args` as Bridge does, without waiting for it; its standard output and
  /// error go to the files console.out and console.err.
  pid_t StartBridge(const std::vector<std::string>& args) { return StartBridge(args, -1); }

  /// StartBridge with standard output the descriptor `stdoutFd` instead, when it is not -1.
  pid_t StartBridge(const std::vector<std::string>& args, int stdoutFd) {
    std::vector<std::string> words = EnvArgs(BRIDGE_PATH, args);
    words.insert(words.begin(), "/usr/bin/env");
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string out = Path("console.out");
    const std::string err = Path("console.err");
    if (stdoutFd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
    }
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0);
    return rc == 0 ? pid : -1;
  }

  /// The exit code of the bridge started as `pid`; -1 (and the process killed) when it has not
  /// ended within the hang guard, -2 when a signal ended it.
  static int WaitForExit(pid_t pid) {
    int status = 0;
    const bool ended = WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
  }

  /// Runs the sh script `body` in the test directory with "$B" naming the bridge program.
  RunResult Shell(const std::string& body) {
    return Run("/bin/sh", {"-c", "B=\"$1\"\n" + body, "sh", BRIDGE_PATH});
  }
};

TEST_F(SurroundingsTest, AToolThatLeavesAProcessHoldingItsOutputDoesNotHoldUpTheRun) {
  Script("daemon.sh", "sleep 60 & echo $! > leftover.pid\necho started\n");
  Write("adapters.json", "[" + ScriptAdapter("starter", "build", "daemon.sh") + "]");
  RunResult run = Bridge({"--adapters", "adapters.json", "--stage", "build"});
  const long leftover = NumberIn("leftover.pid");
  ASSERT_GT(leftover, 0);
  EXPECT_TRUE(IsAlive(leftover)) << "the run waited for the process the tool left behind";
  ::kill(static_cast<pid_t>(leftover), SIGKILL);

  EXPECT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_EQ(StatusOf("starter"), "done");
  const auto log = Log();
  EXPECT_TRUE(HasLine(log, "[starter] started")) << Read("bridge.log");
  EXPECT_TRUE(HasLine(log,
                      "[Bridge] WARNING: The command of adapter starter has ended, but a process "
                      "it started still holds its output open; the run goes on without reading "
                      "the rest of that output"))
      << Read("bridge.log");
}

TEST_F(SurroundingsTest, AConsoleWhoseReaderHasGoneDoesNotEndTheRun) {
  // The tool waits until the console's reader has gone, so that the lines that follow meet a
  // pipe without reader.
  Script("late.sh",
         "i=0\nwhile [ ! -e reader-gone ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
         "echo one\necho two\n");
  Write("adapters.json", "[" + ScriptAdapter("late", "build", "late.sh") + "]");
  RunResult run = Shell(
      "{ \"$B\" --adapters adapters.json --stage build; echo $? > code; } |"
      " { head -1 > first-line; touch reader-gone; }\n");
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_EQ(Read("code"), "0\n");
  EXPECT_THAT(Read("first-line"), HasSubstr("[Bridge] INFO: "));
  EXPECT_EQ(StatusOf("late"), "done");
  EXPECT_TRUE(HasLine(Log(), "[late] two")) << Read("bridge.log");
  EXPECT_TRUE(Exists(".bridge/schema.json"));
}

TEST_F(SurroundingsTest, ClosedStandardStreamsDoNotSendConsoleLinesIntoTheLog) {
  for (const char* closing : {">&-", "2>&-", ">&- 2>&- <&-"}) {
    SCOPED_TRACE(closing);
    RunResult run = Shell(std::string("\"$B\" ") + closing + "\necho $? > code\n");
    EXPECT_EQ(Read("code"), "0\n") << run.err;
    const auto log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "[Bridge] WARNING: No adapters to run"), 1)
        << Read("bridge.log");
    EXPECT_EQ(ReadJson("bridge_state.json")["adapters"], nullptr);
  }
}

TEST_F(SurroundingsTest, AStopSignalEndsTheToolsAndTheRunInOrder) {
  // The tool leaves a process of its own group behind and waits; it tells where its exchange
  // directory is once it has started.
  Script("wait.sh",
         "sleep 60 &\necho $! > grandchild.pid\ndirname \"$1\" > exchange.dir\n"
         "echo $$ > tool.pid.tmp && mv tool.pid.tmp tool.pid\nwait\n");
  Write("adapters.json", "[" + ScriptAdapter("waiter", "build", "wait.sh") + "]");
  struct Case {
    int signal;
    const char* name;
  };
  for (const Case& c : {Case{SIGTERM, "SIGTERM"}, Case{SIGINT, "SIGINT"}, Case{SIGHUP, "SIGHUP"}}) {
    SCOPED_TRACE(c.name);
    for (const char* file : {"tool.pid", "grandchild.pid", "exchange.dir", "bridge_state.json"}) {
      std::filesystem::remove(Path(file));
    }
    const pid_t bridge = StartBridge({"--adapters", "adapters.json", "--stage", "build"});
    ASSERT_GT(bridge, 0);
    ASSERT_TRUE(WaitUntil([&] { return NumberIn("tool.pid") > 0; }));
    const long tool = NumberIn("tool.pid");
    const long grandchild = NumberIn("grandchild.pid");
    std::string exchange = Read("exchange.dir");
    if (!exchange.empty()) exchange.pop_back();
    ASSERT_TRUE(std::filesystem::exists(exchange)) << exchange;
    ::kill(bridge, c.signal);
    const int code = WaitForExit(bridge);

    EXPECT_EQ(code, 128 + c.signal) << Read("console.out") << Read("console.err");
    EXPECT_TRUE(WaitUntil([&] { return !IsAlive(tool) && !IsAlive(grandchild); }))
        << "the tool's process group was left running";
    EXPECT_FALSE(std::filesystem::exists(exchange)) << "the exchange directory was left behind";
    EXPECT_EQ(StatusOf("waiter"), "failed");
    EXPECT_TRUE(Exists(".bridge/schema.json"));
    const std::string received = std::string("[Bridge] ERROR: Received ") + c.name +
                                 ": ending the tools that are running, then writing the state "
                                 "document";
    EXPECT_TRUE(HasLine(Log(), received)) << Read("bridge.log");
    EXPECT_TRUE(HasLine(EventLines(Read("console.out")), received));
    const auto log = Log();
    EXPECT_LT(LineIndex(log, received), LineIndex(log,
                                                  "[waiter] ERROR: Adapter failed: "
                                                  "signal: Terminated"))
        << Read("bridge.log");
  }
}

// A stalled log shipper: standard output is a pipe that nobody reads. A tool's flood of lines
// fills it, so the console listener blocks and the recorder holds the tool's task back; a stop
// signal still ends the other tool and the run, with every line in bridge.log.
TEST_F(SurroundingsTest, AStopSignalEndsTheRunWhileNobodyReadsTheConsole) {
  constexpr int kLines = 200000;
  Script("flood.sh", "seq 1 " + std::to_string(kLines) + "\ntouch flood.done\n");
  Script("wait.sh", "echo $$ > tool.pid.tmp && mv tool.pid.tmp tool.pid\nexec sleep 600\n");
  Write("adapters.json", "[" + ScriptAdapter("flood", "build", "flood.sh") + "," +
                             ScriptAdapter("waiter", "build", "wait.sh") + "]");
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t bridge = StartBridge(
      {"--adapters", "adapters.json", "--stage", "build", "--progress=never"}, pipeFds[1]);
  ::close(pipeFds[1]);
  ASSERT_GT(bridge, 0);
  ASSERT_TRUE(WaitUntil([&] { return NumberIn("tool.pid") > 0 && Exists("flood.done"); }));
  // The flood's lines are being recorded: far more than the pipe takes.
  ASSERT_TRUE(WaitUntil([&] { return Read("bridge.log").size() > 1000000; }));
  const long tool = NumberIn("tool.pid");
  ::kill(bridge, SIGTERM);
  const int code = WaitForExit(bridge);
  ::close(pipeFds[0]);

  EXPECT_EQ(code, 128 + SIGTERM) << Read("console.err");
  EXPECT_TRUE(WaitUntil([&] { return !IsAlive(tool); })) << "the waiting tool was left running";
  EXPECT_EQ(StatusOf("waiter"), "failed");
  EXPECT_EQ(StatusOf("flood"), "done");
  const auto log = Log();
  EXPECT_TRUE(HasLine(log,
                      "[Bridge] ERROR: Received SIGTERM: ending the tools that are running, then "
                      "writing the state document"));
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& line) {
                            return line.starts_with("[flood] ") &&
                                   line.find_first_not_of("0123456789", 8) == std::string::npos;
                          }),
            kLines);
  EXPECT_TRUE(HasLine(log, "[flood] " + std::to_string(kLines)));
}

TEST_F(SurroundingsTest, ASecondStopSignalEndsTheRunAtOnce) {
  // Reading a FIFO that no one writes holds the start-up, so the first signal cannot end the
  // run in order.
  ASSERT_EQ(::mkfifo(Path("never.json").c_str(), 0600), 0);
  const pid_t bridge = StartBridge({"--state", "never.json"});
  ASSERT_GT(bridge, 0);
  // Once bridge holds the stop signals back, a signal no longer ends it by default.
  ASSERT_TRUE(WaitUntil([&] { return HoldsBack(bridge, SIGTERM); }));
  ::kill(bridge, SIGTERM);
  ASSERT_TRUE(WaitUntil([&] {
    return Read("console.out").find("Received SIGTERM") != std::string::npos;
  })) << Read("console.out");
  ::kill(bridge, SIGINT);
  EXPECT_EQ(WaitForExit(bridge), 128 + SIGINT);
}

TEST_F(SurroundingsTest, AnExchangeFileSwappedForSomethingElseIsRefused) {
  // A FIFO would be waited for without end, /dev/zero read without end.
  struct Case {
    const char* name;
    const char* swap;
  };
  for (const Case& c : {Case{"fifo", "rm \"$1\"\nmkfifo \"$1\"\n"},
                        Case{"zero", "rm \"$1\"\nln -s /dev/zero \"$1\"\n"}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(Path("bridge_state.json"));
    Script("swap.sh", c.swap);
    Write("adapters.json", "[" + ScriptAdapter("swapper", "build", "swap.sh") + "]");
    const pid_t bridge = StartBridge({"--adapters", "adapters.json", "--stage", "build"});
    ASSERT_GT(bridge, 0);
    EXPECT_EQ(WaitForExit(bridge), 2) << Read("console.out") << Read("console.err");
    EXPECT_EQ(StatusOf("swapper"), "failed");
    EXPECT_THAT(Read("bridge.log"),
                HasSubstr("[swapper] ERROR: Adapter failed: error loading resources from state "
                          "file: "));
    EXPECT_THAT(Read("bridge.log"), HasSubstr("/data.json is not a regular file"));
  }
}

TEST_F(SurroundingsTest, AStateFileIsReadOnlyFromARegularFileOrAPipe) {
  // A device is refused through the option's own failure.
  RunResult zero = Bridge({"--state", "/dev/zero"});
  EXPECT_EQ(zero.code, 9) << zero.out << zero.err;
  EXPECT_THAT(zero.out, HasSubstr("/dev/zero is not a regular file"));

  // A pipe is read up to its first value: the run ends while the writer still holds it open.
  Write("model.json", SchemaDocument(R"({"project.name":{"type":"string"}})"));
  RunResult piped = Shell(
      "{ echo '{\"data\":{\"project\":{\"name\":\"piped\"}}}'\n"
      "  i=0; while [ ! -e bridge_state.json ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
      "  [ -e bridge_state.json ] && touch writer-saw-the-state; } |"
      " \"$B\" --model model.json --state /dev/stdin\n");
  EXPECT_EQ(piped.code, 0) << piped.out << piped.err;
  EXPECT_TRUE(Exists("writer-saw-the-state")) << "the run waited for the end of the pipe";
  EXPECT_EQ(ReadJson("bridge_state.json")["data"]["project"]["name"], "piped");
}

TEST_F(SurroundingsTest, ParseErrorsNameNoBytesOfTheDocument) {
  Write("model.json", SchemaDocument(R"({"deploy.token":{"type":"string","isSensitive":true}})"));
  // A tool cut short while writing a secret.
  Script("cut.sh", "printf '{\"deploy\":{\"token\":\"tok-SECRET-1\\n' > \"$1\"\n");
  Write("adapters.json", "[" + ScriptAdapter("cutter", "build", "cut.sh", {"deploy.token"}) + "]");
  RunResult run =
      Bridge({"--model", "model.json", "--adapters", "adapters.json", "--stage", "build"});
  EXPECT_EQ(run.code, 2) << run.out << run.err;
  EXPECT_THAT(Read("bridge.log"), HasSubstr("parse error at line"));
  // And a state file with a broken secret.
  Write("state.json", "{\"data\":{\"deploy\":{\"token\":\"tok-SECRET-2\x01\"}}}");
  RunResult state = Bridge({"--model", "model.json", "--state", "state.json"});
  EXPECT_EQ(state.code, 9) << state.out << state.err;
  EXPECT_THAT(state.out, HasSubstr("parse error at line"));
  for (const std::string& text : {Read("bridge.log"), run.out, run.err, state.out, state.err}) {
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
  }
}

TEST_F(SurroundingsTest, ManyToolsAtOnceFitInALowLimitOfOpenFiles) {
  // Each running tool takes several descriptors of bridge (pipes, log files); 40 at once need
  // far more than 64. Each waits until all have started, so that they all run at once.
  constexpr int kTools = 40;
  Script("together.sh",
         "touch \"started.$$\"\ni=0\n"
         "while [ $(ls started.* | wc -l) -lt " +
             std::to_string(kTools) + " ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n");
  std::string adapters = "[";
  for (int i = 0; i < kTools; ++i) {
    adapters += (i ? "," : "") + ScriptAdapter("tool" + std::to_string(i), "build", "together.sh");
  }
  Write("adapters.json", adapters + "]");
  RunResult run = Shell("ulimit -S -n 64\n\"$B\" --adapters adapters.json --stage build\n");
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  for (int i = 0; i < kTools; ++i) EXPECT_EQ(StatusOf("tool" + std::to_string(i)), "done") << i;
}

/// True where a test can run bridge as the user nobody, for whom file modes matter.
bool CanRunAsNobody() {
  return ::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) == 0;
}

class OutputsTest : public SurroundingsTest {
 protected:
  /// Runs bridge as the user nobody in the test directory. The user runs a copy of the program
  /// in a directory of its own that it can reach: the build may lie below a directory only its
  /// owner may enter (a clone in what mktemp -d made).
  RunResult BridgeAsNobody(const std::vector<std::string>& args) {
    namespace fs = std::filesystem;
    if (!program_) {
      auto dir = platform::MakeTempDir("bridge-nobody-");
      EXPECT_TRUE(dir.has_value()) << dir.error().Text();
      if (!dir) return {-1, "", ""};
      program_ = std::move(*dir);
      fs::permissions(program_->Path(), fs::perms::owner_all | fs::perms::group_read |
                                            fs::perms::group_exec | fs::perms::others_read |
                                            fs::perms::others_exec);
      fs::copy_file(BRIDGE_PATH, fs::path(program_->Path()) / "bridge");
    }
    std::vector<std::string> words = {"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                      (fs::path(program_->Path()) / "bridge").string()};
    words.insert(words.end(), args.begin(), args.end());
    return Run("/usr/bin/setpriv", words);
  }

  static void Mode(const std::string& path, std::filesystem::perms perms) {
    std::filesystem::permissions(path, perms);
  }

 private:
  std::optional<platform::TempDir> program_;
};

TEST_F(OutputsTest, OutputsInDirectoriesThatTakeNoNewFileAreWrittenInPlace) {
  if (!CanRunAsNobody()) GTEST_SKIP() << "needs root and setpriv to run as another user";
  namespace fs = std::filesystem;
  Write("model.json", SchemaDocument(R"({"project.name":{"type":"string"}})"));
  ASSERT_EQ(Bridge({"--model", "model.json", "project.name=old"}).code, 0);
  // Every output may be written, but neither directory takes a new file.
  for (const char* file : {"bridge_state.json", "bridge.log", ".bridge/schema.json"}) {
    Mode(Path(file), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                         fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
  }
  const auto readOnly = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec;
  Write("model2.json", SchemaDocument(R"({"project.owner":{"type":"string"}})"));
  Mode(Path(".bridge"), readOnly);
  Mode(Path(""), readOnly);
  RunResult run =
      BridgeAsNobody({"--model", "model.json", "--model", "model2.json", "project.name=new"});
  Mode(Path(""), fs::perms::owner_all);

  EXPECT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_EQ(ReadJson("bridge_state.json")["data"]["project"]["name"], "new");
  EXPECT_TRUE(ReadJson(".bridge/schema.json")["schema"].contains("project.owner"));
}

TEST_F(OutputsTest, ASchemaFileOfEarlierRunsThatCannotBeReadEndsTheRun) {
  if (!CanRunAsNobody()) GTEST_SKIP() << "needs root and setpriv to run as another user";
  namespace fs = std::filesystem;
  Write("model.json", SchemaDocument(R"({"project.name":{"type":"string"}})"));
  ASSERT_EQ(Bridge({"--model", "model.json"}).code, 0);
  const std::string before = Read(".bridge/schema.json");
  Mode(Path(""), fs::perms::all);
  Mode(Path(".bridge"), fs::perms::all);
  Mode(Path(".bridge/schema.json"),
       fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write);
  RunResult run = BridgeAsNobody({});
  EXPECT_EQ(run.code, 9) << run.out << run.err;
  EXPECT_THAT(run.err, HasSubstr("cannot read the schema file " + Path(".bridge/schema.json")));
  EXPECT_EQ(Read(".bridge/schema.json"), before) << "the declarations of earlier runs were lost";
}

TEST_F(OutputsTest, AReadOnlyCheckoutKeepsItsFilesInTheWorkDirectory) {
  if (!CanRunAsNobody()) GTEST_SKIP() << "needs root and setpriv to run as another user";
  namespace fs = std::filesystem;
  Write("model.json", SchemaDocument(R"({"project.name":{"type":"string"}})"));
  Script("name.sh", R"(printf '{"project":{"name":"checked"}}' > "$1")"
                    "\n");
  Write("adapters.json", "[" + ScriptAdapter("name", "build", "name.sh", {"project.name"}) + "]");
  MakeDir("work");
  Mode(Path("work"), fs::perms::all);
  // The checkout takes no new file; only "work" does.
  Mode(Path(""), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                     fs::perms::others_read | fs::perms::others_exec);
  const std::vector<std::string> pipeline = {"--model",       "model.json", "--adapters",
                                             "adapters.json", "--stage",    "build"};
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), pipeline.begin(), pipeline.end());
    return BridgeAsNobody(more);
  };

  RunResult plain = with({});
  EXPECT_EQ(plain.code, 1) << plain.out << plain.err;
  EXPECT_THAT(plain.err,
              HasSubstr("open bridge.log: Permission denied\n"
                        "cannot write the log file bridge.log: name another with --log "
                        "FILE, or move all of bridge's own files with --work-dir DIR\n"));

  // Only the log moved: each output that cannot be written names itself and the way out.
  RunResult logMoved = with({"--log", "work/run.log"});
  EXPECT_EQ(logMoved.code, 2) << logMoved.out << logMoved.err;
  EXPECT_TRUE(HasLine(EventLines(Read("work/run.log")),
                      "[Bridge] ERROR: write the state document elsewhere with --out FILE, or "
                      "move all of bridge's own files with --work-dir DIR"))
      << Read("work/run.log");
  EXPECT_THAT(Read("work/run.log"),
              HasSubstr("[name] ERROR: cannot make the log files of the tool in " +
                        Path(".bridge/name") + ": "));
  EXPECT_THAT(Read("work/run.log"), HasSubstr("; move .bridge/ to a directory that takes files "
                                              "with --work-dir DIR\n"));

  RunResult stateMoved = with({"--log", "work/run2.log", "--out", "work/state.json"});
  EXPECT_EQ(stateMoved.code, 2) << stateMoved.out << stateMoved.err;
  EXPECT_TRUE(HasLine(EventLines(Read("work/run2.log")),
                      "[Bridge] ERROR: move .bridge/ to a directory that takes files with "
                      "--work-dir DIR"))
      << Read("work/run2.log");

  RunResult moved = with({"--work-dir", "work", "--strict"});
  EXPECT_EQ(moved.code, 0) << moved.out << moved.err;
  EXPECT_EQ(ReadJson("work/bridge_state.json")["data"]["project"]["name"], "checked");
  EXPECT_TRUE(HasLine(Log("work/bridge.log"), "[name] INFO: Adapter finished"));
  EXPECT_TRUE(ReadJson("work/.bridge/schema.json")["schema"].contains("project.name"));
  EXPECT_FALSE(fs::is_empty(Path("work/.bridge/name")));
  EXPECT_TRUE(Exists("work/.bridge/runs/local.json")) << "the run record lies beside the logs";
  EXPECT_THAT(moved.out + moved.err, Not(HasSubstr("run record")));
  // The next run in the same work directory starts from the schema the first one left there.
  RunResult next = BridgeAsNobody({"--work-dir", "work", "project.name=again"});
  EXPECT_EQ(next.code, 0) << next.out << next.err;
  EXPECT_EQ(ReadJson("work/bridge_state.json")["data"]["project"]["name"], "again");
  Mode(Path(""), fs::perms::owner_all);
  EXPECT_FALSE(Exists(".bridge") || Exists("bridge.log") || Exists("bridge_state.json"));
}

TEST_F(OutputsTest, ARunThatDeclaredAsManyResourcesAsAllowedDoesNotBlockTheNext) {
  std::string entries = "{";
  for (int i = 0; i < 2048; ++i) {
    entries +=
        (i ? ",\"" : "\"") + std::string("many.r") + std::to_string(i) + "\":{\"type\":\"string\"}";
  }
  Write("model.json", SchemaDocument(entries + "}"));
  RunResult first = Bridge({"--model", "model.json"});
  ASSERT_EQ(first.code, 0) << first.out << first.err;
  EXPECT_EQ(ReadJson(".bridge/schema.json")["schema"].size(), 2049u);
  RunResult second = Bridge({});
  EXPECT_EQ(second.code, 0) << second.out << second.err;
  EXPECT_EQ(ReadJson(".bridge/schema.json")["schema"].size(), 2049u);
}

}  // namespace
}  // namespace e2e
