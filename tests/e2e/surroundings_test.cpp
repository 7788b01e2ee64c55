// Runs in hostile surroundings: tools that leave processes behind, a console that goes away or
// was never there, and signals that end the run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>

#include "e2e_support.h"

namespace e2e {
namespace {

using testing::HasSubstr;

/// True while the process `pid` exists (a zombie counts as gone).
bool IsAlive(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t end = line.rfind(')');
  return end != std::string::npos && end + 2 < line.size() && line[end + 2] != 'Z';
}

class SurroundingsTest : public E2ETest {
 protected:
  /// The number in the file `name`, 0 when there is none.
  long NumberIn(const std::string& name) const { return std::atol(Read(name).c_str()); }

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

}  // namespace
}  // namespace e2e
