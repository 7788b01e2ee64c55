#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/quote.h"
#include "platform/process.h"
#include "platform/system.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

/// The child program, see process_win32_child.cpp.
const std::string kChild = fs::absolute(PLATFORM_CHILD_PATH).make_preferred().string();

Sink Collect(std::string& into) {
  return [&into](std::string_view chunk) -> base::Status {
    into.append(chunk);
    return {};
  };
}

/// Sets PATH for one test and restores it afterwards.
class PathOverride {
 public:
  explicit PathOverride(const std::string& value) : old_(LookupEnv("PATH")) {
    EXPECT_TRUE(SetEnv("PATH", value).has_value());
  }
  ~PathOverride() {
    if (old_) {
      (void)SetEnv("PATH", *old_);
    } else {
      (void)UnsetEnv("PATH");
    }
  }

 private:
  std::optional<std::string> old_;
};

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = MakeTempDir("processTest");
    ASSERT_TRUE(dir.has_value()) << dir.error().Text();
    dir_ = std::move(*dir);
  }

  std::string At(const std::string& name) const { return dir_.Path() + "\\" + name; }

  /// A copy of the child program under `name` in the test's directory.
  std::string CopyChild(const std::string& name) {
    const std::string path = At(name);
    fs::copy_file(kChild, path);
    return path;
  }

  /// A batch script `name` in the test's directory.
  std::string Script(const std::string& name, const std::string& body) {
    const std::string path = At(name);
    std::ofstream(path, std::ios::binary) << "@echo off\r\n" << body << "\r\n";
    return path;
  }

  TempDir dir_;
};

/// The lines the child's "args" mode prints for `args`, split both ways.
std::string ArgsOutput(const std::vector<std::string>& args) {
  std::string crt;
  std::string api;
  for (const std::string& a : args) {
    crt += "crt:[" + a + "]\n";
    api += "api:[" + a + "]\n";
  }
  return crt + api;
}

// Arguments the quoting must carry through: blanks, quotes, backslashes before quotes and at
// the end (where the closing quote follows), empty ones, and UTF-8 beyond ASCII.
const std::vector<std::string> kHardArguments = {
    "plain",
    "two words",
    "",
    "\"quoted\"",
    "a\\b",
    "trailing\\",
    "trailing two\\\\",
    "back\\\"q",
    "\\\\\"",
    "tab\there",
    "it's",
    "*",
    "a;b",
    "|&<>^",
    "%PATH%",
    "line\nbreak",
    "C:\\Program Files\\x\\",
    "\xc3\xa9t\xc3\xa9",
    "\"",
    "\\",
};

TEST_F(ProcessTest, ArgumentsReachTheChildUnchanged) {
  ProcessResult r =
      RunProcess({.program = kChild, .args = [] {
                    std::vector<std::string> args = {"args"};
                    args.insert(args.end(), kHardArguments.begin(), kHardArguments.end());
                    return args;
                  }()});
  ASSERT_TRUE(r.status.has_value()) << r.status.error().Text();
  EXPECT_EQ(r.stdoutText, ArgsOutput(kHardArguments));
  EXPECT_EQ(r.stderrText, "");
}

/// True under Wine, whose command interpreter reads % differently from Windows' own.
bool UnderWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST_F(ProcessTest, BatchScriptsPassArgumentsOnUnchanged) {
  // The script hands its arguments on to a program, as an adapter's wrapper script does.
  const std::string script = Script("wrapper.cmd", "\"" + kChild + "\" args %*");
  // A line break cannot reach a batch script; everything else must. A quote reaches it doubled
  // inside quotes, which the C runtime reads as one quote (CommandLineToArgvW does not always).
  std::vector<std::string> args;
  for (const std::string& a : kHardArguments) {
    if (a.find('\n') != std::string::npos) continue;
    if (a.find('%') != std::string::npos && UnderWine()) continue;
    args.push_back(a);
  }
  ProcessResult r = RunProcess({.program = script, .args = args});
  ASSERT_TRUE(r.status.has_value()) << r.status.error().Text();
  const std::string expected = ArgsOutput(args);
  EXPECT_EQ(r.stdoutText.substr(0, r.stdoutText.find("api:")),
            expected.substr(0, expected.find("api:")));

  ProcessResult lineBreak = RunProcess({.program = script, .args = {"a\nb"}});
  EXPECT_FALSE(lineBreak.started);
  ASSERT_FALSE(lineBreak.status.has_value());
  EXPECT_EQ(lineBreak.status.error().Text(),
            "cannot start " + base::QuoteMessage(script) +
                ": an argument holds a line break, which a batch script cannot receive");
}

TEST_F(ProcessTest, BatchScriptSeesItsArgumentsAndExitCode) {
  const std::string script =
      Script("tool.bat", "echo first=%~1\r\necho second=%~2\r\necho rest=%3\r\nexit /b 7");
  ProcessResult r =
      RunProcess({.program = script, .args = {"C:\\dir with blank\\data.json", "a=b,c;d", "x&y"}});
  ASSERT_FALSE(r.status.has_value());
  EXPECT_EQ(r.status.error().Text(), "exit status 7");
  EXPECT_EQ(r.exitCode, 7);
  EXPECT_EQ(r.stdoutText,
            "first=C:\\dir with blank\\data.json\r\nsecond=a=b,c;d\r\nrest=\"x&y\"\r\n");
}

TEST_F(ProcessTest, ExitCodesAndTheirErrors) {
  struct Case {
    std::string code;
    int exitCode;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"0", 0, std::nullopt},
      {"3", 3, "exit status 3"},
      {"255", 255, "exit status 255"},
      {"256", 256, "exit status 256"},
      // What a crash leaves: an NTSTATUS, shown as the unsigned number it is.
      {"3221225477", static_cast<int>(0xC0000005u), "exit status 3221225477"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    ProcessResult r = RunProcess({.program = kChild, .args = {"exit", c.code}});
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.signal, 0);
    if (c.error) {
      ASSERT_FALSE(r.status.has_value());
      EXPECT_EQ(r.status.error().Text(), *c.error);
    } else {
      EXPECT_TRUE(r.status.has_value()) << r.status.error().Text();
    }
  }
}

TEST_F(ProcessTest, ProgramIsFoundOnThePathWithItsExtensions) {
  CopyChild("path-tool.exe");
  Script("path-script.cmd", "echo script %1");
  // A file without a program extension is never what is started, even where it comes first.
  std::ofstream(At("path-tool"), std::ios::binary) << "not a program";
  fs::create_directory(At("later"));
  fs::copy_file(kChild, At("later\\later-tool.exe"));
  const PathOverride path("\"" + At("missing") + "\";;" + dir_.Path() + ";" + At("later"));

  struct Case {
    std::string program;
    std::string output;
  };
  const std::vector<Case> cases = {
      {"path-tool", "x"},
      {"path-tool.exe", "x"},
      {"PATH-TOOL.EXE", "x"},
      {"later-tool", "x"},
      {"path-script", "script x\r\n"},
      {"path-script.cmd", "script x\r\n"},
      // A name with a directory part is used as it stands, with or without its extension.
      {At("path-tool"), "x"},
      {At("later") + "/later-tool.exe", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const bool isScript = c.program.find("script") != std::string::npos;
    ProcessResult r = RunProcess(
        {.program = c.program,
         .args = isScript ? std::vector<std::string>{"x"} : std::vector<std::string>{"echo", "x"}});
    ASSERT_TRUE(r.status.has_value()) << r.status.error().Text();
    EXPECT_EQ(r.stdoutText, c.output);
  }
}

TEST_F(ProcessTest, ProgramThatCannotBeStarted) {
  const PathOverride path(dir_.Path());
  std::ofstream(At("plain.txt"), std::ios::binary) << "not a program\r\n";
  std::ofstream(At("fake.exe"), std::ios::binary) << "not a program either\r\n";
  fs::create_directory(At("dir.exe"));
  struct Case {
    std::string program;
    std::string error;
    bool exact;  ///< else `error` is the start, and the system's reason follows
  };
  const std::vector<Case> cases = {
      {"no-such-program-here", "cannot start \"no-such-program-here\": program not found in PATH",
       true},
      {"dir", "cannot start \"dir\": program not found in PATH", true},
      {"", "cannot start \"\": empty program name", true},
      {At("missing.exe"), "cannot start " + base::QuoteMessage(At("missing.exe")) + ": ", false},
      {At("missing"), "cannot start " + base::QuoteMessage(At("missing")) + ": ", false},
      {At("fake.exe"), "cannot start " + base::QuoteMessage(At("fake.exe")) + ": ", false},
      {At("plain.txt"), "cannot start " + base::QuoteMessage(At("plain.txt")) + ": ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    std::string sinkGot;
    ProcessResult r = RunProcess({.program = c.program, .stdoutSink = Collect(sinkGot)});
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.exitCode, -1);
    ASSERT_FALSE(r.status.has_value());
    const std::string text = r.status.error().Text();
    if (c.exact) {
      EXPECT_EQ(text, c.error);
    } else {
      EXPECT_TRUE(text.starts_with(c.error)) << text;
      EXPECT_GT(text.size(), c.error.size()) << text;
      EXPECT_EQ(text.find('%'), std::string::npos) << text;
    }
    EXPECT_EQ(r.stdoutText, "");
    EXPECT_EQ(sinkGot, "");
  }
  ProcessResult nul = RunProcess({.program = kChild, .args = {"args", std::string("a\0b", 3)}});
  EXPECT_FALSE(nul.started);
  ASSERT_FALSE(nul.status.has_value());
  EXPECT_EQ(nul.status.error().Text(),
            "cannot start " + base::QuoteMessage(kChild) +
                ": an argument holds a NUL character, which cannot be passed");
}

TEST_F(ProcessTest, StandardInputIsEmpty) {
  ProcessResult r = RunProcess({.program = kChild, .args = {"stdin"}});
  ASSERT_TRUE(r.status.has_value()) << r.status.error().Text();
  EXPECT_EQ(r.stdoutText, "0\n");
}

TEST_F(ProcessTest, LargeOutputOnOneStreamDoesNotBlockTheOther) {
  const size_t mib = 1024 * 1024;
  struct Case {
    std::vector<std::string> args;
    size_t stdoutSize;
    size_t stderrSize;
  };
  // Far more than a pipe holds goes to one stream before anything goes to the other.
  const std::vector<Case> cases = {
      {{"err", "1048576"}, 0, mib},
      {{"out", "1048576"}, mib, 0},
      {{"mixed", "64"}, 4 * mib, 4 * mib},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    std::string outSink;
    std::string errSink;
    ProcessResult r = RunProcess({.program = kChild,
                                  .args = c.args,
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
  const std::string script =
      Script("fails.cmd", "echo partial\r\necho went wrong 1>&2\r\nexit /b 3");
  std::string errSink;
  ProcessResult r = RunProcess({.program = script, .stderrSink = Collect(errSink)});
  ASSERT_FALSE(r.status.has_value());
  EXPECT_EQ(r.status.error().Text(), "exit status 3");
  EXPECT_EQ(r.stdoutText, "partial\r\n");
  EXPECT_EQ(r.stderrText, "went wrong \r\n");
  EXPECT_EQ(errSink, r.stderrText);
}

TEST_F(ProcessTest, FailingSinkIsReportedAndTheStreamStillRead) {
  int calls = 0;
  Sink failing = [&calls](std::string_view) -> base::Status {
    ++calls;
    return base::Fail("disk full");
  };
  ProcessResult ok =
      RunProcess({.program = kChild, .args = {"out", "1048576"}, .stdoutSink = failing});
  ASSERT_FALSE(ok.status.has_value());
  EXPECT_EQ(ok.status.error().Text(), "disk full");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ok.stdoutText.size(), 1024u * 1024u);
  EXPECT_EQ(ok.exitCode, 0);

  // The child's own failure wins over the sink's.
  const std::string script = Script("writer.cmd", "echo some output\r\nexit /b 4");
  ProcessResult failed = RunProcess({.program = script, .stdoutSink = failing});
  ASSERT_FALSE(failed.status.has_value());
  EXPECT_EQ(failed.status.error().Text(), "exit status 4");
}

TEST_F(ProcessTest, ChildDoesNotInheritOtherHandles) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE event = ::CreateEventW(&inherit, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  ASSERT_TRUE(::SetEvent(event));
  const std::string value = std::to_string(reinterpret_cast<uintptr_t>(event));
  ProcessResult r = RunProcess({.program = kChild, .args = {"handle", value}});
  ::CloseHandle(event);
  ASSERT_TRUE(r.status.has_value()) << r.status.error().Text();
  EXPECT_EQ(r.stdoutText, "none\n");
}

TEST_F(ProcessTest, AProcessLeftBehindHoldingTheOutputIsNotWaitedFor) {
  ProcessResult r = RunProcess({.program = kChild, .args = {"leave"}});
  const DWORD leftover = static_cast<DWORD>(std::strtoul(r.stdoutText.c_str(), nullptr, 10));
  ASSERT_NE(leftover, 0u) << r.stdoutText;
  HANDLE process = ::OpenProcess(
      PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE, leftover);
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(::WaitForSingleObject(process, 0), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the run waited for the process left behind";
  ::TerminateProcess(process, 1);
  ::CloseHandle(process);
  ASSERT_TRUE(r.status.has_value()) << r.status.error().Text();
  EXPECT_TRUE(r.outputHeld);

  ProcessResult plain = RunProcess({.program = kChild, .args = {"echo", "hi"}});
  EXPECT_FALSE(plain.outputHeld);
  EXPECT_EQ(plain.stdoutText, "hi");
}

TEST_F(ProcessTest, ManyThreadsStartChildrenAtOnce) {
  // Each child must see only its own pipes: a pipe end leaked into a sibling would mix outputs
  // or keep a stream open until the sibling ends.
  constexpr int kThreads = 8;
  constexpr int kRuns = 8;
  std::vector<std::vector<std::string>> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRuns; ++i) {
        std::string word = "t" + std::to_string(t) + "-" + std::to_string(i);
        ProcessResult r = RunProcess({.program = kChild, .args = {"echo", word}});
        if (!r.status || r.stdoutText != word || r.stderrText != word) {
          failures[t].push_back(word + ": " + r.stdoutText + " / " + r.stderrText);
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(failures[t].empty()) << failures[t].front();
}

}  // namespace
}  // namespace platform
