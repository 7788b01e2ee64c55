// What the console shows under each log mode, against the unfiltered log file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace e2e {
namespace {

using testing::HasSubstr;
using testing::Not;

class ConsoleTest : public E2ETest {
 protected:
  void SetUp() override {
    E2ETest::SetUp();
    Write("model.json", SchemaDocument(R"({"project.name":{"type":"string"},)"
                                       R"("project.tags":{"type":"[]string"}})"));
    // The tags reach the empty list through appends.
    Write("state.json", R"({"data":{"project":{"tags":["a"]}}})");
  }
  RunResult RunWith(std::vector<std::string> modes) {
    std::vector<std::string> args = {"--model",    "model.json",         "--state",
                                     "state.json", "project.name=first", "project.name=second"};
    args.insert(args.end(), modes.begin(), modes.end());
    return Bridge(args);
  }
};

constexpr std::string_view kSet =
    "[Command line argument] INFO: Provided value for resource 'project.name'";
constexpr std::string_view kDebugSet =
    "[Command line argument] DEBUG: Provided value 'first' for resource 'project.name'";
constexpr std::string_view kOverwrite =
    "[Command line argument] WARNING: Resource 'project.name' has been overwritten";
constexpr std::string_view kDebugOverwrite =
    "[Command line argument] DEBUG: Resource 'project.name' has been overwritten with value "
    "'second'";
constexpr std::string_view kAppend =
    "[--state argument] INFO: Added entry to resource 'project.tags'";
constexpr std::string_view kDebugAppend =
    "[--state argument] DEBUG: Added entry 'a' to resource 'project.tags'";
constexpr std::string_view kOrdinary = "[Bridge] WARNING: No adapters to run";

TEST_F(ConsoleTest, TheLogFileHoldsEverythingWhateverTheMode) {
  for (const std::vector<std::string>& modes :
       {std::vector<std::string>{}, {"--verbose"}, {"--debug"}}) {
    RunResult run = RunWith(modes);
    ASSERT_EQ(run.code, 0) << run.out;
    const auto log = Log();
    for (std::string_view line :
         {kSet, kDebugSet, kOverwrite, kDebugOverwrite, kAppend, kDebugAppend, kOrdinary}) {
      EXPECT_TRUE(HasLine(log, std::string(line))) << line << "\n" << Read("bridge.log");
    }
  }
}

TEST_F(ConsoleTest, EachModeShowsItsShareOnTheConsole) {
  struct Case {
    std::vector<std::string> modes;
    std::vector<std::string_view> shown;
    std::vector<std::string_view> hidden;
  };
  const std::vector<Case> cases = {
      {{}, {kOrdinary}, {kSet, kDebugSet, kOverwrite, kDebugOverwrite, kAppend, kDebugAppend}},
      {{"--verbose"},
       {kOrdinary, kSet, kOverwrite, kAppend},
       {kDebugSet, kDebugOverwrite, kDebugAppend}},
      {{"--debug"},
       {kOrdinary, kDebugSet, kDebugOverwrite, kAppend, kDebugAppend},
       {kSet, kOverwrite}},
      {{"--verbose", "--debug"},
       {kOrdinary, kDebugSet, kDebugOverwrite, kAppend, kDebugAppend},
       {kSet, kOverwrite}},
  };
  for (const Case& c : cases) {
    RunResult run = RunWith(c.modes);
    ASSERT_EQ(run.code, 0) << run.out;
    const auto console = EventLines(run.out);
    for (std::string_view line : c.shown) {
      EXPECT_TRUE(HasLine(console, std::string(line)))
          << testing::PrintToString(c.modes) << " should show " << line << "\n"
          << run.out;
    }
    for (std::string_view line : c.hidden) {
      EXPECT_FALSE(HasLine(console, std::string(line)))
          << testing::PrintToString(c.modes) << " should hide " << line << "\n"
          << run.out;
    }
  }
}

TEST_F(ConsoleTest, AToolsOutputIsShownAndLoggedUnchanged) {
  Script("talk.sh", "echo 'built 100% of it'\necho\necho 'second line'\n");
  Write("adapters.json", "[" + ScriptAdapter("talker", "build", "talk.sh") + "]");
  RunResult run = Bridge({"--adapters", "adapters.json", "--stage", "build"});
  ASSERT_EQ(run.code, 0) << run.out;
  for (const auto& lines : {EventLines(run.out), Log()}) {
    const int first = LineIndex(lines, "[talker] built 100% of it");
    const int second = LineIndex(lines, "[talker] second line");
    EXPECT_GE(first, 0) << JoinLines(lines);
    EXPECT_EQ(second, first + 1) << "empty output lines are skipped";
  }
}

}  // namespace
}  // namespace e2e
