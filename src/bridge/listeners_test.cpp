#include "bridge/listeners.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "bridge/test_support.h"

namespace bridge {
namespace {

TEST(ConsoleShows, FollowsTheDecisionTable) {
  using Modes = std::vector<std::string>;
  const Modes none;
  const Modes verbose = {"verbose"};
  const Modes debug = {"debug"};
  const Modes both = {"verbose", "debug"};
  struct Case {
    Modes modes;
    std::string level;
    std::string type;
    bool shown;
  };
  const std::vector<Case> cases = {
      // No mode: resource traffic, illegal gets and debug events are hidden.
      {none, "INFO", "ResourceSet", false},
      {none, "WARNING", "ResourceOverwritten", false},
      {none, "INFO", "Append", false},
      {none, "ERROR", "IllegalGet", false},
      {none, "DEBUG", "DebugResourceSet", false},
      {none, "DEBUG", "Message", false},
      {none, "INFO", "Message", true},
      {none, "OUTPUT", "Message", true},
      {none, "INFO", "AdapterStarted", true},
      {none, "ERROR", "AdapterFailed", true},
      // verbose: everything but the debug level.
      {verbose, "INFO", "ResourceSet", true},
      {verbose, "ERROR", "IllegalGet", true},
      {verbose, "INFO", "Append", true},
      {verbose, "DEBUG", "DebugResourceSet", false},
      {verbose, "DEBUG", "DebugResourceAppend", false},
      // debug, alone or with verbose: everything but the plain set and overwrite.
      {debug, "INFO", "ResourceSet", false},
      {debug, "WARNING", "ResourceOverwritten", false},
      {debug, "DEBUG", "DebugResourceSet", true},
      {debug, "DEBUG", "DebugResourceOverwritten", true},
      {debug, "INFO", "Append", true},
      {debug, "DEBUG", "DebugResourceAppend", true},
      {debug, "ERROR", "IllegalGet", true},
      {both, "INFO", "ResourceSet", false},
      {both, "DEBUG", "DebugResourceSet", true},
      // Names compare exactly.
      {none, "INFO", "resourceset", true},
      {{"Verbose"}, "INFO", "Message", false},
      {none, "debug", "Message", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(consoleShows(c.modes, c.level, c.type), c.shown)
        << testing::PrintToString(c.modes) << " " << c.level << " " << c.type;
  }
}

class ListenerTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    MakeManager();
  }
  void Record(std::string_view type, std::string_view level, std::string message) {
    recorder_->Record(auditing::NewEvent("Test", type, level, std::move(message)));
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  /// Ends the recorder and takes each listener's completion signal.
  void Finish() {
    recorder_->Reset();
    for (const auto& done : run.done) {
      EXPECT_TRUE(donesignal::WaitForDone(*done, std::chrono::minutes(5)).has_value());
    }
  }
};

TEST_F(ListenerTest, ConsoleFiltersByTheModesOfTheMomentAndFileTakesEverything) {
  Record("Message", "INFO", "before");
  run.done.push_back(writeToConsoleListener(run));
  Record("ResourceSet", "INFO", "set quietly");
  auto file = writeToFileListener(run);
  ASSERT_TRUE(file.has_value()) << file.error().Text();
  run.done.push_back(*file);
  Record("Message", "INFO", "with 100% and\ttab");
  Finish();

  const std::string fileText = Read("bridge.log");
  for (const char* message : {"before", "set quietly", "with 100% and\ttab"}) {
    EXPECT_NE(fileText.find(std::string("[Test] INFO: ") + message + "\n"), std::string::npos)
        << fileText;
  }
  EXPECT_EQ(std::count(fileText.begin(), fileText.end(), '\n'), 3);
  EXPECT_NE(out.find("[Test] INFO: before\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[Test] INFO: with 100% and\ttab\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("set quietly"), std::string::npos) << out;
}

TEST_F(ListenerTest, VerboseModeShowsResourceEventsOnTheConsole) {
  recorder_->AddLogMode("verbose");
  run.done.push_back(writeToConsoleListener(run));
  Record("ResourceSet", "INFO", "set loudly");
  Record("DebugResourceSet", "DEBUG", "set with value");
  Finish();
  EXPECT_NE(out.find("set loudly"), std::string::npos) << out;
  EXPECT_EQ(out.find("set with value"), std::string::npos) << out;
}

TEST_F(ListenerTest, AModeAddedWhileTheConsoleListensAppliesToLaterEvents) {
  run.done.push_back(writeToConsoleListener(run));
  Record("Message", "INFO", "first");
  Record("ResourceSet", "INFO", "set before the mode");
  recorder_->AddLogMode("verbose");
  Record("ResourceSet", "INFO", "set after the mode");
  Record("DebugResourceSet", "DEBUG", "set with value");
  Finish();
  // The event recorded before the mode may have been read before or after it came.
  EXPECT_NE(out.find("first"), std::string::npos) << out;
  EXPECT_NE(out.find("set after the mode"), std::string::npos) << out;
  EXPECT_EQ(out.find("set with value"), std::string::npos) << out;
}

TEST_F(ListenerTest, AMessageWithItsOwnLineFeedLeavesAnEmptyLine) {
  auto file = writeToFileListener(run);
  ASSERT_TRUE(file.has_value());
  run.done.push_back(*file);
  Record("Message", "ERROR", "first\n");
  Record("Message", "INFO", "second");
  Finish();
  const std::string text = Read("bridge.log");
  EXPECT_NE(text.find("first\n\n"), std::string::npos) << text;
}

TEST_F(ListenerTest, TheLogFileIsTruncatedAndAMissingDirectoryIsAnError) {
  WriteFile("bridge.log", std::string(10000, 'x'));
  auto file = writeToFileListener(run);
  ASSERT_TRUE(file.has_value());
  run.done.push_back(*file);
  Record("Message", "INFO", "fresh");
  Finish();
  const std::string text = Read("bridge.log");
  EXPECT_EQ(text.find('x'), std::string::npos);
  EXPECT_NE(text.find("fresh"), std::string::npos);

  run.logFile = "missing/dir/run.log";
  EXPECT_FALSE(writeToFileListener(run).has_value());
  EXPECT_FALSE(Exists("missing"));
}

#ifndef _WIN32
TEST_F(ListenerTest, ALogFileThatTakesNoWriteIsSaidOnceOnStandardError) {
  run.logFile = "/dev/full";  // every write fails: no space left
  auto file = writeToFileListener(run);
  ASSERT_TRUE(file.has_value()) << file.error().Text();
  run.done.push_back(*file);
  // Far more than one batch of the file listener holds, so many writes fail.
  for (int i = 0; i < 20000; ++i) Record("Message", "OUTPUT", "line " + std::to_string(i));
  Finish();
  EXPECT_EQ(out, "") << "standard output is the reports' and the shortcuts'";
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("/dev/full"), std::string::npos) << err;
}
#endif

TEST_F(ListenerTest, ManyEventsAllReachTheFileInOrder) {
  auto file = writeToFileListener(run);
  ASSERT_TRUE(file.has_value());
  run.done.push_back(*file);
  constexpr int kCount = 20000;
  for (int i = 0; i < kCount; ++i) Record("Message", "OUTPUT", "line " + std::to_string(i));
  Finish();
  std::ifstream in("bridge.log");
  std::string line;
  int next = 0;
  while (std::getline(in, line)) {
    ASSERT_TRUE(line.ends_with("[Test] line " + std::to_string(next))) << line;
    ++next;
  }
  EXPECT_EQ(next, kCount);
}

}  // namespace
}  // namespace bridge
