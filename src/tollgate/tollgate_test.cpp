#include "tollgate/tollgate.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tollgate {
namespace {

constexpr const char* kGitLabLine = "Pipeline triggered for GitLab Merge request event";
constexpr const char* kGitHubLine = "Pipeline triggered for Github Pull request event";

void setVariable(const char* name, const std::optional<std::string>& value) {
#ifdef _WIN32
  _putenv_s(name, value ? value->c_str() : "");  // the empty text removes the variable
#else
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
#endif
}

// Replaces the program's steps with recorders and restores them, and the two variables,
// afterwards.
class CheckPullRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"CI_PIPELINE_SOURCE", "GITHUB_EVENT_NAME"}) {
      const char* value = getenv(name);
      savedVariables_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
    oldLog_ = log;
    oldSave_ = save;
    oldQuit_ = quit;
    log = [this](const std::string& text) { lines_.push_back(text); };
    save = [this](const StateData& data) -> sdk::Status {
      savedData_.push_back(data);
      return saveResult_;
    };
    quit = [](int code) { FAIL() << "quit(" << code << ") called"; };
  }
  void TearDown() override {
    log = oldLog_;
    save = oldSave_;
    quit = oldQuit_;
    setVariable("CI_PIPELINE_SOURCE", savedVariables_[0]);
    setVariable("GITHUB_EVENT_NAME", savedVariables_[1]);
  }

  std::vector<std::optional<std::string>> savedVariables_;
  std::function<void(const std::string&)> oldLog_;
  std::function<sdk::Status(const StateData&)> oldSave_;
  std::function<void(int)> oldQuit_;

  std::vector<std::string> lines_;
  std::vector<StateData> savedData_;
  sdk::Status saveResult_;
};

struct Case {
  std::optional<std::string> pipelineSource;
  std::optional<std::string> eventName;
  std::vector<std::string> lines;
  bool pull;
};

TEST_F(CheckPullRequestTest, DecidesFromTheTwoVariables) {
  const std::vector<Case> cases = {
      {"merge_request_event", "pull_request", {kGitLabLine}, true},
      {"merge_request_event", std::nullopt, {kGitLabLine}, true},
      {"merge_request_event", "push", {kGitLabLine}, true},
      {std::nullopt, "pull_request", {kGitHubLine}, true},
      {"push", "pull_request", {kGitHubLine}, true},
      {"", "pull_request", {kGitHubLine}, true},
      {std::nullopt, "pull_request_target", {}, false},
      {"Merge_Request_Event", std::nullopt, {}, false},
      {std::nullopt, "Pull_Request", {}, false},
      {"merge_request_event ", " pull_request", {}, false},
      {"", "", {}, false},
      {std::nullopt, std::nullopt, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "CI_PIPELINE_SOURCE=" << c.pipelineSource.value_or("<unset>")
                                    << " GITHUB_EVENT_NAME=" << c.eventName.value_or("<unset>"));
    setVariable("CI_PIPELINE_SOURCE", c.pipelineSource);
    setVariable("GITHUB_EVENT_NAME", c.eventName);
    lines_.clear();
    savedData_.clear();

    EXPECT_EQ(checkPullRequest(), 0);
    EXPECT_EQ(lines_, c.lines);
    ASSERT_EQ(savedData_.size(), 1u);
    EXPECT_EQ(savedData_[0].Environment.Scan.Pull, c.pull);
  }
}

TEST_F(CheckPullRequestTest, SaveErrorIsLoggedAndGivesExitCode3) {
  saveResult_ = std::unexpected(sdk::Error{"open /x/data.json: No such file or directory"});
  setVariable("CI_PIPELINE_SOURCE", "merge_request_event");
  setVariable("GITHUB_EVENT_NAME", std::nullopt);
  EXPECT_EQ(checkPullRequest(), 3);
  EXPECT_EQ(lines_, (std::vector<std::string>{kGitLabLine,
                                              "open /x/data.json: No such file or directory"}));

  lines_.clear();
  setVariable("CI_PIPELINE_SOURCE", std::nullopt);
  EXPECT_EQ(checkPullRequest(), 3);
  EXPECT_EQ(lines_, (std::vector<std::string>{"open /x/data.json: No such file or directory"}));
}

TEST_F(CheckPullRequestTest, DefaultSaveWritesTheSevenLineDocument) {
  save = oldSave_;
  const std::filesystem::path target = std::filesystem::temp_directory_path() /
                                       ("tollgate_test_" + std::to_string(::getpid()) + ".json");
  sdk::SetArguments({"tollgate", target.string()});
  setVariable("CI_PIPELINE_SOURCE", std::nullopt);
  setVariable("GITHUB_EVENT_NAME", "pull_request");

  EXPECT_EQ(checkPullRequest(), 0);
  sdk::SetArguments({});
  std::ostringstream text;
  text << std::ifstream(target, std::ios::binary).rdbuf();
  std::filesystem::remove(target);
  EXPECT_EQ(text.str(),
            "{\n"
            "  \"environment\": {\n"
            "    \"scan\": {\n"
            "      \"pull\": true\n"
            "    }\n"
            "  }\n"
            "}\n");
  EXPECT_EQ(lines_, (std::vector<std::string>{kGitHubLine}));
}

}  // namespace
}  // namespace tollgate
