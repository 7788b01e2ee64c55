#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/system.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = MakeTempDir("processTest");
    ASSERT_TRUE(dir.has_value()) << dir.error().Text();
    dir_ = std::move(*dir);
  }

  /// Writes an executable /bin/sh script named `name` into the test's directory.
  std::string Script(const std::string& name, const std::string& body) {
    std::string path = dir_.Path() + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  TempDir dir_;
};

/// A sink that keeps what it receives.
Sink Collect(std::string& into) {
  return [&into](std::string_view chunk) -> base::Status {
    into.append(chunk);
    return {};
  };
}

int OpenFdCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

/// True when this process has a child that nobody has waited for.
bool HasUnwaitedChild() {
  errno = 0;
  pid_t pid = ::waitpid(-1, nullptr, WNOHANG);
  return !(pid < 0 && errno == ECHILD);
}

TEST_F(ProcessTest, ExitCodesAndTheirErrors) {
  struct Case {
    std::string body;
    int exitCode;
    int signal;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"exit 0", 0, 0, std::nullopt},
      {"exit 3", 3, 0, "exit status 3"},
      {"exit 255", 255, 0, "exit status 255"},
      {"kill -9 $$", -1, 9, "signal: Killed"},
      {"kill -TERM $$", -1, 15, "signal: Terminated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    ProcessResult r = RunProcess({.program = Script("child", c.body)});
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.signal, c.signal);
    if (c.error) {
      ASSERT_FALSE(r.status.has_value());
      EXPECT_EQ(r.status.error().Text(), *c.error);
    } else {
      EXPECT_TRUE(r.status.has_value()) << r.status.error().Text();
    }
  }
  EXPECT_FALSE(HasUnwaitedChild());
}

TEST_F(ProcessTest, ProgramThatCannotBeStarted) {
  std::string plainFile = dir_.Path() + "/plain";
  std::ofstream(plainFile) << "not a program\n";
  fs::permissions(plainFile, fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    std::string program;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no-such-program-here", "cannot start \"no-such-program-here\": program not found in PATH"},
      {dir_.Path() + "/missing",
       "cannot start \"" + dir_.Path() + "/missing\": No such file or directory"},
      {plainFile, "cannot start \"" + plainFile + "\": Permission denied"},
      {"", "cannot start \"\": empty program name"},
  };
  const int fdsBefore = OpenFdCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    std::string sinkGot;
    ProcessResult r = RunProcess({.program = c.program, .stdoutSink = Collect(sinkGot)});
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.exitCode, -1);
    ASSERT_FALSE(r.status.has_value());
    EXPECT_EQ(r.status.error().Text(), c.error);
    EXPECT_EQ(r.stdoutText, "");
    EXPECT_EQ(sinkGot, "");
  }
  EXPECT_EQ(OpenFdCount(), fdsBefore);
  EXPECT_FALSE(HasUnwaitedChild());
}

TEST_F(ProcessTest, ProgramIsFoundOnThePathAndArgumentsPassUnchanged) {
  Script("path-tool", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done");
  const std::string oldPath = GetEnv("PATH");
  ASSERT_TRUE(SetEnv("PATH", dir_.Path() + kPathListSeparator + oldPath));

  const std::vector<std::string> args = {"two words", "",     "\"quoted\"",  "it's", "$HOME",
                                         "*",         "a\\b", "line\nbreak", ";",    "|"};
  ProcessResult r = RunProcess({.program = "path-tool", .args = args});
  ASSERT_TRUE(SetEnv("PATH", oldPath));

  ASSERT_TRUE(r.status.has_value()) << r.status.error().Text();
  std::string expected;
  for (const std::string& a : args) expected += "[" + a + "]\n";
  EXPECT_EQ(r.stdoutText, expected);
  EXPECT_EQ(r.stderrText, "");
}

// The search path is looked up as exec would: a file that may not be run, or a directory of
// that name, is passed over; a program found once and then removed is looked up again, and a
// name found nowhere fails with the usual error.
TEST_F(ProcessTest, SearchPathSkipsWhatCannotRunAndForgetsWhatIsGone) {
  const std::string first = dir_.Path() + "/first", second = dir_.Path() + "/second",
                    third = dir_.Path() + "/third";
  for (const std::string& d : {first, second, third}) fs::create_directory(d);
  std::ofstream(first + "/which-tool") << "#!/bin/sh\necho first\n";  // not executable
  fs::create_directory(second + "/which-tool");                       // a directory
  auto script = [](const std::string& path, const std::string& word) {
    std::ofstream(path) << "#!/bin/sh\necho " << word << "\n";
    fs::permissions(path, fs::perms::owner_all);
  };
  script(third + "/which-tool", "third");
  const std::string oldPath = GetEnv("PATH");
  ASSERT_TRUE(SetEnv("PATH", first + ":" + second + ":" + third + ":" + dir_.Path()));
  ProcessResult once = RunProcess({.program = "which-tool"});
  fs::remove(third + "/which-tool");
  script(dir_.Path() + "/which-tool", "fourth");
  ProcessResult moved = RunProcess({.program = "which-tool"});
  fs::remove(dir_.Path() + "/which-tool");
  ProcessResult gone = RunProcess({.program = "which-tool"});
  ASSERT_TRUE(SetEnv("PATH", oldPath));

  ASSERT_TRUE(once.status.has_value()) << once.status.error().Text();
  EXPECT_EQ(once.stdoutText, "third\n");
  ASSERT_TRUE(moved.status.has_value()) << moved.status.error().Text();
  EXPECT_EQ(moved.stdoutText, "fourth\n");
  ASSERT_FALSE(gone.status.has_value());
  EXPECT_FALSE(gone.started);
  EXPECT_NE(gone.status.error().Text().find("which-tool"), std::string::npos);
}

TEST_F(ProcessTest, StandardInputIsEmpty) {
  // cat ends at once only when its input is at its end; an inherited terminal or pipe would
  // keep it waiting.
  ProcessResult r = RunProcess({.program = "cat"});
  ASSERT_TRUE(r.status.has_value()) << r.status.error().Text();
  EXPECT_EQ(r.stdoutText, "");
}

TEST_F(ProcessTest, LargeOutputOnOneStreamDoesNotBlockTheOther) {
  const size_t mib = 1024 * 1024;
  struct Case {
    std::string name;
    std::string body;
    size_t stdoutSize;
    size_t stderrSize;
  };
  // Far more than a pipe holds goes to one stream before anything goes to the other.
  const std::vector<Case> cases = {
      {"stderr first", "head -c 1048576 /dev/zero | tr '\\0' e >&2\necho out", 4, mib},
      {"stdout first", "head -c 1048576 /dev/zero | tr '\\0' o\necho err >&2", mib, 4},
      {"alternating",
       "i=0; while [ $i -lt 64 ]; do head -c 65536 /dev/zero >&2; head -c 65536 /dev/zero; "
       "i=$((i+1)); done",
       4 * mib, 4 * mib},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string outSink;
    std::string errSink;
    ProcessResult r = RunProcess({.program = Script("chatty", c.body),
                                  .stdoutSink = Collect(outSink),
                                  .stderrSink = Collect(errSink)});
    ASSERT_TRUE(r.status.has_value()) << r.status.error().Text();
    EXPECT_EQ(r.stdoutText.size(), c.stdoutSize);
    EXPECT_EQ(r.stderrText.size(), c.stderrSize);
    EXPECT_TRUE(outSink == r.stdoutText);
    EXPECT_TRUE(errSink == r.stderrText);
  }
}

TEST_F(ProcessTest, OutputOfAFailingChildIsKept) {
  std::string errSink;
  ProcessResult r =
      RunProcess({.program = Script("fails", "echo partial; echo 'went wrong' >&2; exit 3"),
                  .stderrSink = Collect(errSink)});
  ASSERT_FALSE(r.status.has_value());
  EXPECT_EQ(r.status.error().Text(), "exit status 3");
  EXPECT_EQ(r.stdoutText, "partial\n");
  EXPECT_EQ(r.stderrText, "went wrong\n");
  EXPECT_EQ(errSink, "went wrong\n");
}

TEST_F(ProcessTest, FailingSinkIsReportedAndTheStreamStillRead) {
  int calls = 0;
  Sink failing = [&calls](std::string_view) -> base::Status {
    ++calls;
    return base::Fail("disk full");
  };
  const std::string body = "head -c 1048576 /dev/zero";
  ProcessResult ok = RunProcess({.program = Script("writer", body), .stdoutSink = failing});
  ASSERT_FALSE(ok.status.has_value());
  EXPECT_EQ(ok.status.error().Text(), "disk full");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ok.stdoutText.size(), 1024u * 1024u);
  EXPECT_EQ(ok.exitCode, 0);

  // The child's own failure wins over the sink's.
  ProcessResult failed =
      RunProcess({.program = Script("writer2", body + "; exit 4"), .stdoutSink = failing});
  ASSERT_FALSE(failed.status.has_value());
  EXPECT_EQ(failed.status.error().Text(), "exit status 4");
}

TEST_F(ProcessTest, ChildGetsOnlyItsStandardStreams) {
  // A descriptor of this process without close-on-exec, as a plain std::ofstream leaves it.
  int inheritable = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(inheritable, 0);
  int high = ::dup2(inheritable, 57);
  ASSERT_EQ(high, 57);
  ::close(inheritable);

  // The first run makes what every later run shares (the pipe that stops them all).
  (void)RunProcess({.program = "true"});
  const int fdsBefore = OpenFdCount();
  ProcessResult r = RunProcess({.program = Script("fds",
                                                  "[ -e /proc/$$/fd/57 ] && echo inherited 57\n"
                                                  "readlink /proc/$$/fd/0\n"
                                                  "[ -p /proc/$$/fd/1 ] && [ -p /proc/$$/fd/2 ] "
                                                  "&& echo pipes")});
  const int fdsAfter = OpenFdCount();
  ::close(high);
  ASSERT_TRUE(r.status.has_value()) << r.status.error().Text();
  EXPECT_EQ(r.stdoutText, "/dev/null\npipes\n");
  EXPECT_EQ(fdsAfter, fdsBefore);
  EXPECT_FALSE(HasUnwaitedChild());
}

TEST_F(ProcessTest, ChildStartsWithDefaultSignalHandling) {
  // An ignored SIGPIPE would be inherited across exec and change how a child's pipeline ends.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction oldPipe {};
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &oldPipe), 0);
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigset_t oldMask;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr1, &oldMask), 0);

  ProcessResult r =
      RunProcess({.program = Script("signals", "exec grep -E '^Sig(Ign|Blk):' /proc/self/status")});
  ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  ::sigaction(SIGPIPE, &oldPipe, nullptr);

  ASSERT_TRUE(r.status.has_value()) << r.status.error().Text();
  unsigned long long blocked = 1;
  unsigned long long ignored = 1;
  ASSERT_EQ(std::sscanf(r.stdoutText.c_str(), "SigBlk: %llx SigIgn: %llx", &blocked, &ignored), 2)
      << r.stdoutText;
  EXPECT_EQ(blocked, 0u);
  // glibc's spawn leaves its own two internal signals ignored; every ordinary one is default.
  const unsigned long long ordinary = (1ull << 31) - 1;
  EXPECT_EQ(ignored & ordinary, 0u) << r.stdoutText;
}

TEST_F(ProcessTest, ManyThreadsStartChildrenAtOnce) {
  // Each child must see only its own pipes: a pipe end leaked into a sibling would mix outputs
  // or keep a stream open until the sibling ends.
  const std::string script = Script("echo-arg", "printf '%s' \"$1\"; printf '%s' \"$1\" >&2");
  constexpr int kThreads = 8;
  constexpr int kRuns = 16;
  std::vector<std::vector<std::string>> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRuns; ++i) {
        std::string word = "t" + std::to_string(t) + "-" + std::to_string(i);
        ProcessResult r = RunProcess({.program = script, .args = {word}});
        if (!r.status || r.stdoutText != word || r.stderrText != word) {
          failures[t].push_back(word + ": " + r.stdoutText + " / " + r.stderrText);
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(failures[t].empty()) << failures[t].front();
  EXPECT_FALSE(HasUnwaitedChild());
}

/// True while the process `pid` exists (a zombie counts as gone).
bool IsAlive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t end = line.rfind(')');
  return end != std::string::npos && end + 2 < line.size() && line[end + 2] != 'Z';
}

TEST_F(ProcessTest, AProcessLeftBehindHoldingTheOutputIsNotWaitedFor) {
  // Each script starts a process that outlives it holding one or both output streams, and
  // prints that process's id first. The run must end while the process is still there.
  struct Case {
    const char* name;
    const char* body;
    int exitCode;
    int signal;
  };
  const Case cases[] = {
      {"both streams", "sleep 60 & echo $!\necho hi >&2\n", 0, 0},
      {"standard error only", "sleep 60 >/dev/null & echo $!\n", 0, 0},
      {"failing command", "sleep 60 2>/dev/null & echo $!\nexit 4\n", 4, 0},
      {"killed command", "sleep 60 & echo $!\nkill -9 $$\n", -1, SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult r = RunProcess({.program = Script("leaves-child", c.body)});
    const pid_t leftover = static_cast<pid_t>(std::atol(r.stdoutText.c_str()));
    ASSERT_GT(leftover, 0) << r.stdoutText;
    EXPECT_TRUE(IsAlive(leftover)) << "the run waited for the process left behind";
    ::kill(leftover, SIGKILL);
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.outputHeld);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.signal, c.signal);
    EXPECT_EQ(r.status.has_value(), c.exitCode == 0 && c.signal == 0);
    EXPECT_FALSE(HasUnwaitedChild());
  }
  // A child whose streams close with it is not reported.
  ProcessResult plain = RunProcess({.program = Script("plain", "echo hi")});
  EXPECT_FALSE(plain.outputHeld);
  EXPECT_EQ(plain.stdoutText, "hi\n");
}

TEST_F(ProcessTest, ChildLeadsAProcessGroupOfItsOwn) {
  // Field 5 of /proc/PID/stat is the process group; a shell's name holds no blank.
  ProcessResult r = RunProcess({.program = Script("group",
                                                  "echo $$ $(cut -d' ' -f5 /proc/$$/stat)\n"
                                                  "sh -c 'cut -d\" \" -f5 /proc/$$/stat'\n")});
  ASSERT_TRUE(r.status.has_value()) << r.status.error().Text();
  long pid = 0, group = 0, childGroup = 0;
  ASSERT_EQ(std::sscanf(r.stdoutText.c_str(), "%ld %ld %ld", &pid, &group, &childGroup), 3)
      << r.stdoutText;
  EXPECT_EQ(group, pid);
  EXPECT_EQ(childGroup, pid) << "the processes it starts share its group";
  EXPECT_NE(group, static_cast<long>(::getpgrp()));
}

// Stopping is for good and for the whole process, so it is tried in a process of its own.
TEST_F(ProcessTest, StoppingEndsTheRunningGroupsAndRefusesNewChildren) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child ignores SIGTERM (and so does what it starts), so only the SIGKILL after the grace
  // ends its group; it tells when it is ready by writing its id.
  const std::string ready = dir_.Path() + "/ready";
  const std::string script =
      Script("stubborn", "trap '' TERM\nsleep 60 &\necho $$ > " + ready + "\nwait\n");
  auto stopAndCheck = [&] {
    std::thread stopper([&] {
      while (!fs::exists(ready)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      StopAllProcesses();
    });
    ProcessResult r = RunProcess({.program = script});
    stopper.join();
    if (r.signal != SIGKILL || r.status.has_value()) std::_Exit(1);
    ProcessResult later = RunProcess({.program = "true"});
    if (later.started || !ProcessesStopped()) std::_Exit(2);
    if (later.status.error().Text().find("being stopped") == std::string::npos) std::_Exit(3);
    std::_Exit(0);
  };
  EXPECT_EXIT(stopAndCheck(), testing::ExitedWithCode(0), "");
}

TEST(CommandLineTextTest, JoinsWithSingleBlanks) {
  EXPECT_EQ(CommandLineText("lint-tool", {"/tmp/tempDir1/data.json"}),
            "lint-tool /tmp/tempDir1/data.json");
  EXPECT_EQ(CommandLineText("tool", {"a b", "", "c"}), "tool a b  c");
  EXPECT_EQ(CommandLineText("tool", {}), "tool");
}

}  // namespace
}  // namespace platform
