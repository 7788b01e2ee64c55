// Runs the built tollgate program as a child process with real environment variables.
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace tollgate {
namespace {

namespace fs = std::filesystem;

constexpr const char* kGitLabLine = "Pipeline triggered for GitLab Merge request event\n";
constexpr const char* kGitHubLine = "Pipeline triggered for Github Pull request event\n";

std::string document(bool pull) {
  return std::string("{\n  \"environment\": {\n    \"scan\": {\n      \"pull\": ") +
         (pull ? "true" : "false") + "\n    }\n  }\n}\n";
}

void setVariable(const char* name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

struct Outcome {
  int exitCode = -1;  // the negated signal number when the child was killed
  std::string output;
};

// Starts tollgate with `args` after the program name and the current environment; returns its
// exit code and standard output.
Outcome run(const std::vector<std::string>& args) {
  std::vector<std::string> words = {TOLLGATE_PATH};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  Outcome outcome;
  int fds[2];
  if (pipe(fds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return outcome;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    ADD_FAILURE() << "cannot start " << argv[0];
    return outcome;
  }
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) {
      outcome.output.append(buffer, static_cast<size_t>(n));
    } else if (errno != EINTR) {
      break;
    }
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return outcome;
}

class TollgateProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"CI_PIPELINE_SOURCE", "GITHUB_EVENT_NAME"}) {
      const char* value = getenv(name);
      savedVariables_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
    std::string pattern = (fs::temp_directory_path() / "tollgate_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    target_ = dir_ / "data.json";
  }
  void TearDown() override {
    setVariable("CI_PIPELINE_SOURCE", savedVariables_[0]);
    setVariable("GITHUB_EVENT_NAME", savedVariables_[1]);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string read() const {
    std::ostringstream text;
    text << std::ifstream(target_, std::ios::binary).rdbuf();
    return text.str();
  }

  std::vector<std::optional<std::string>> savedVariables_;
  fs::path dir_;
  fs::path target_;
};

struct Case {
  std::optional<std::string> pipelineSource;
  std::optional<std::string> eventName;
  std::string output;
  bool pull;
};

TEST_F(TollgateProcessTest, WritesTheAnswerAndPrintsTheMatchingLine) {
  const std::vector<Case> cases = {
      {"merge_request_event", "pull_request", kGitLabLine, true},
      {"merge_request_event", std::nullopt, kGitLabLine, true},
      {"push", "pull_request", kGitHubLine, true},
      {std::nullopt, "pull_request", kGitHubLine, true},
      {std::nullopt, "pull_request_target", "", false},
      {"Merge_Request_Event", std::nullopt, "", false},
      {std::nullopt, std::nullopt, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "CI_PIPELINE_SOURCE=" << c.pipelineSource.value_or("<unset>")
                                    << " GITHUB_EVENT_NAME=" << c.eventName.value_or("<unset>"));
    setVariable("CI_PIPELINE_SOURCE", c.pipelineSource);
    setVariable("GITHUB_EVENT_NAME", c.eventName);
    const Outcome outcome = run({target_.string()});
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.output, c.output);
    EXPECT_EQ(read(), document(c.pull));
  }
}

TEST_F(TollgateProcessTest, ReplacesEarlierContentEntirely) {
  std::ofstream(target_, std::ios::binary)
      << "{\"data\": {\"environment.scan.pull\": true, \"other\": \"" << std::string(8192, 'x')
      << "\"}}\n";
  const Outcome outcome = run({target_.string()});
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.output, "");
  EXPECT_EQ(read(), document(false));
}

TEST_F(TollgateProcessTest, OnlyTheLastArgumentIsTheTarget) {
  setVariable("GITHUB_EVENT_NAME", "pull_request");
  const fs::path other = dir_ / "other.json";
  const Outcome outcome = run({"--mode", other.string(), target_.string()});
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.output, kGitHubLine);
  EXPECT_EQ(read(), document(true));
  EXPECT_FALSE(fs::exists(other));
}

TEST_F(TollgateProcessTest, NoArgumentPrintsTheErrorAndExits3) {
  setVariable("CI_PIPELINE_SOURCE", "merge_request_event");
  const Outcome outcome = run({});
  EXPECT_EQ(outcome.exitCode, 3);
  EXPECT_EQ(outcome.output, std::string(kGitLabLine) +
                                "no target file: its path must be the last command-line "
                                "argument\n");
}

TEST_F(TollgateProcessTest, TargetInMissingDirectoryPrintsTheErrorAndExits3) {
  const fs::path target = dir_ / "missing" / "data.json";
  const Outcome outcome = run({target.string()});
  EXPECT_EQ(outcome.exitCode, 3);
  EXPECT_EQ(outcome.output, "open " + target.string() + ": No such file or directory\n");
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(TollgateProcessTest, UnwritableTargetPrintsTheErrorAndExits3) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const Outcome outcome = run({"/dev/full"});
  EXPECT_EQ(outcome.exitCode, 3);
  EXPECT_EQ(outcome.output, "write /dev/full: No space left on device\n");
}

}  // namespace
}  // namespace tollgate
