#include "bridge/command_line_args.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge/test_support.h"
#include "json/json.h"

namespace bridge {
namespace {

using testing::ElementsAre;

TEST(OptionMap, HoldsEveryOptionWithItsSizeAndPriority) {
  struct Row {
    std::string word;
    int size;
    int priority;
  };
  const std::vector<Row> rows = {
      {"--model", 1, 0},
      {"--state", 1, 2},
      {"--out", 1, 1},
      {"--stage", 1, 0},
      {"--adapters", 1, 2},
      {"--verbose", 0, 1},
      {"--log", 1, 1},
      {"--debug", 0, 1},
      {"--schema", 0, 2},
      // Read once the start-up is over (--check, --graph) or before any adapter is loaded.
      {"--check", 0, 0},
      {"--graph", 0, 0},
      {"--strict", 0, 0},
      // What the run shows and writes about itself.
      {"--progress=auto", 0, 1},
      {"--progress=always", 0, 1},
      {"--progress=never", 0, 1},
      {"--no-summary", 0, 1},
      {"--junit", 1, 1},
      {"--trace", 1, 1},
      {"--report", 1, 1},
      // Handing the run on.
      {"--export", 2, 1},
      {"--export-keys", 1, 1},
      {"--jobs", 1, 1},
      // A pipeline over many CI jobs: before any adapter is registered.
      {"--only", 1, 0},
      {"--plan", 2, 0},
      {"--plan-jobs", 1, 0},
      {"--collect", 0, 0},
      // The step cache.
      {"--cache", 1, 1},
      {"--cache-max-size", 1, 1},
      {"--cache-read-only", 0, 1},
      // Read before the start-up; its handler makes the directory before --model reads.
      {"--work-dir", 1, 0},
  };
  const auto& table = OptionMap();
  EXPECT_EQ(table.size(), rows.size());
  for (const Row& row : rows) {
    auto option = table.find(row.word);
    ASSERT_NE(option, table.end()) << row.word;
    EXPECT_EQ(option->second->Size(), row.size) << row.word;
    EXPECT_EQ(option->second->Priority(), row.priority) << row.word;
  }
  EXPECT_EQ(table.count("--OUT"), 0u) << "words are matched exactly";
  EXPECT_EQ(&table, &OptionMap()) << "one table for the process";
}

class OptionTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    MakeManager();
  }
  ExitCode Handle(const std::string& word, const std::vector<std::string>& args) {
    return OptionMap().at(word)->Handle(run, args);
  }
  /// The "adapters" member of the state document the manager writes now.
  json::Document WrittenAdapters() {
    EXPECT_TRUE(run.manager->ToFile("written.json").has_value());
    std::ifstream in("written.json");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto doc = json::Parse(text);
    EXPECT_TRUE(doc.has_value());
    return doc ? (*doc)["adapters"] : json::Document();
  }
  std::vector<std::string> WrittenAdapterNames() {
    std::vector<std::string> names;
    for (const auto& adapter : WrittenAdapters()) names.push_back(adapter["name"]);
    return names;
  }
};

TEST_F(OptionTest, StagesAreLowerCasedAndAccumulate) {
  EXPECT_FALSE(Handle("--stage", {"Build"}).has_value());
  EXPECT_FALSE(Handle("--stage", {"TEST"}).has_value());
  EXPECT_THAT(run.manager->Stages, ElementsAre("build", "test"));
}

TEST_F(OptionTest, OutAndLogSetTheirPathsAndTheLastOneWins) {
  EXPECT_FALSE(Handle("--out", {"a.json"}).has_value());
  EXPECT_FALSE(Handle("--out", {"b.json"}).has_value());
  EXPECT_EQ(run.outputFile, "b.json");
  EXPECT_FALSE(Handle("--log", {"run.log"}).has_value());
  EXPECT_EQ(run.logFile, "run.log");
  EXPECT_EQ(Messages().back(), Info("Writing logs to run.log"));
  EXPECT_FALSE(Exists("run.log")) << "the log file is made after the start-up";
}

TEST_F(OptionTest, VerboseAndDebugAddLogModes) {
  EXPECT_FALSE(Handle("--verbose", {}).has_value());
  EXPECT_FALSE(Handle("--debug", {}).has_value());
  EXPECT_FALSE(Handle("--verbose", {}).has_value());
  EXPECT_THAT(recorder_->GetLogModes(), ElementsAre("verbose", "debug", "verbose"));
}

TEST_F(OptionTest, HandlersCalledWithTheWrongNumberOfWordsFail) {
  struct Case {
    std::string word;
    int code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"--stage", 1, "--stage must be followed by the name of the current execution stage"},
      {"--out", 1,
       "--out must be followed by a filename to use when saving the state output data."},
      {"--log", 1, "--log must be followed by a filename to use when saving the execution data."},
      {"--adapters", 1,
       "Please make sure a valid JSON file path is supplied with --adapters option"},
      {"--state", 9, "--state must be followed by a path to a state data file"},
      {"--model", 1, "--model expects a schema file or a directory with schema files"},
      {"--work-dir", 1, "--work-dir must be followed by the directory for bridge's own files"},
  };
  for (const Case& c : cases) {
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{}, std::vector<std::string>{"a", "b"}}) {
      EXPECT_EQ(Handle(c.word, words), c.code) << c.word << " with " << words.size();
      EXPECT_EQ(Messages().back(), Error(c.message)) << c.word;
    }
  }
}

// The work directory is read before the start-up the way the start-up reads the command line.
TEST(WorkDirFromArgs, TakesTheLastOneAsTheStartUpWouldSeeIt) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> directory;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{"--work-dir", "w"}, "w"},
      {{"--work-dir", "a", "--stage", "b", "--work-dir", "c"}, "c"},
      // The word of another option, a word after a shortcut, a word without its directory.
      {{"--out", "--work-dir", "x"}, std::nullopt},
      {{"--help", "--work-dir", "x"}, std::nullopt},
      {{"--stage", "b", "--work-dir"}, std::nullopt},
      {{"--work-dir=x"}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WorkDirFromArgs(c.args), c.directory) << testing::PrintToString(c.args);
  }
}

// One reading serves the start-up, the work directory, the text shortcuts and --check: each
// option takes its words as they stand, and the reading stops at a shortcut or an option short
// of words.
TEST(ReadCommandLine, ReadsAsTheStartUpRunsIt) {
  struct Case {
    std::vector<std::string> args;
    std::string options;  // "word(arg,...)" each, space-separated
    std::vector<std::string> leftovers;
    std::optional<std::size_t> shortcut;
    std::string lacking;  // the word of the option short of words
  };
  const std::vector<Case> cases = {
      {{}, "", {}, std::nullopt, ""},
      {{"a=1", "--stage", "b", "c=2"}, "--stage(b)", {"a=1", "c=2"}, std::nullopt, ""},
      {{"--out", "--check", "--check"}, "--out(--check) --check()", {}, std::nullopt, ""},
      {{"--stage", "b", "--help", "--check"}, "--stage(b)", {}, 2, ""},
      {{"x=1", "--get", "k"}, "", {"x=1"}, 1, ""},
      {{"--stage", "b", "--stage"}, "--stage(b)", {}, std::nullopt, "--stage"},
      {{"--stage", "--help"}, "--stage(--help)", {}, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const CommandLine line = ReadCommandLine(c.args);
    std::string options;
    for (const CommandLine::Given& given : line.options) {
      if (!options.empty()) options += ' ';
      options += given.word + "(";
      for (std::size_t k = 0; k < given.args.size(); ++k) {
        options += (k == 0 ? "" : ",") + given.args[k];
      }
      options += ")";
    }
    const std::string context = testing::PrintToString(c.args);
    EXPECT_EQ(options, c.options) << context;
    EXPECT_EQ(line.leftovers, c.leftovers) << context;
    EXPECT_EQ(line.shortcut, c.shortcut) << context;
    EXPECT_EQ(line.lacking ? line.lacking->word : "", c.lacking) << context;
  }
  EXPECT_TRUE(ReadCommandLine({"--out", "x", "--check"}).Gives("--check"));
  EXPECT_FALSE(ReadCommandLine({"--out", "--check"}).Gives("--check")) << "a word of --out";
  EXPECT_FALSE(ReadCommandLine({"--help", "--check"}).Gives("--check")) << "after a shortcut";
  EXPECT_TRUE(ReadCommandLine({"--stage"}).Gives("--stage")) << "short of its word, still given";
}

TEST_F(OptionTest, AdaptersFileAddsEachAdapterAndWarnsAboutRepeatedNames) {
  WriteFile("adapters.json", R"([{"name":"lint","type":"testnoop","stage":"build"},)"
                             R"({"name":"lint","type":"testnoop","stage":"test"},)"
                             R"({"name":"","type":"testnoop"},)"
                             R"({"name":"pack","type":"testnoop","stage":"build"}])");
  EXPECT_FALSE(Handle("--adapters", {"adapters.json"}).has_value());
  EXPECT_EQ(Messages().back(),
            Warning("an adapter named lint already exists. Adapter name must be unique"));
  std::vector<std::string> named;
  for (const auto& adapter : WrittenAdapters()) {
    const std::string name = adapter["name"];
    if (name.empty()) {
      // Without a name the status is left unset.
      EXPECT_EQ(adapter["status"], "");
      continue;
    }
    named.push_back(name + " " + std::string(adapter["stage"]) + " " +
                    std::string(adapter["status"]));
  }
  EXPECT_THAT(named, ElementsAre("lint build loaded", "pack build loaded"));
}

TEST_F(OptionTest, AnAdaptersObjectIsReportedAndLoadsNothing) {
  WriteFile("object.json", R"({"adapters":[{"name":"lint","type":"testnoop"}]})");
  EXPECT_FALSE(Handle("--adapters", {"object.json"}).has_value());
  const auto messages = Messages();
  ASSERT_GE(messages.size(), 2u);
  // The reader's line, then what the file must hold.
  EXPECT_EQ(messages.back().message,
            R"(object.json must hold a JSON array of adapter definitions: [{"name": ...}, ...])");
  const Logged logged = messages[messages.size() - 2];
  EXPECT_EQ(logged.level, "ERROR");
  EXPECT_TRUE(logged.message.starts_with("Unable to load adapters from object.json: "))
      << logged.message;
  EXPECT_TRUE(logged.message.ends_with("\n")) << logged.message;
  EXPECT_TRUE(WrittenAdapters().is_null() || WrittenAdapters().empty());
}

TEST_F(OptionTest, NotJsonIsReportedWithTheParserMessage) {
  WriteFile("broken.json", "[{");
  EXPECT_FALSE(Handle("--adapters", {"broken.json"}).has_value());
  const Logged logged = Messages().back();
  EXPECT_TRUE(logged.message.starts_with("Unable to load adapters from broken.json: "))
      << logged.message;
}

TEST_F(OptionTest, AnUnknownTypeStopsWithOneAndKeepsEarlierAdapters) {
  WriteFile("adapters.json",
            R"([{"name":"first","type":"testnoop"},{"name":"second","type":"nosuchtype"},)"
            R"({"name":"third","type":"testnoop"}])");
  EXPECT_EQ(Handle("--adapters", {"adapters.json"}), kExitOptionFailed);
  const auto messages = Messages();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[messages.size() - 2],
            Error("cannot find implementation for adapter type 'nosuchtype'"));
  EXPECT_EQ(messages.back(),
            Error("the definition of adapter \"second\" in adapters.json is refused"));
  EXPECT_THAT(WrittenAdapterNames(), ElementsAre("first"));
}

TEST_F(OptionTest, AModelTheStoreRefusesStopsWithOne) {
  WriteFile("adapters.json",
            R"([{"name":"first","type":"testnoop","model":{"bridge.break":{"type":"bool"}}}])");
  EXPECT_EQ(Handle("--adapters", {"adapters.json"}), kExitOptionFailed);
  const Logged logged = Messages().back();
  EXPECT_EQ(logged.level, "ERROR");
  EXPECT_TRUE(logged.message.starts_with(
      "processing of model configured with adapter first failed with error: "))
      << logged.message;
}

TEST_F(OptionTest, AMissingAdaptersFileFailsWithoutItsReason) {
  EXPECT_EQ(Handle("--adapters", {"missing.json"}), kExitOptionFailed);
  EXPECT_EQ(Messages().back(),
            Error("Please make sure a valid JSON file path is supplied with --adapters option"));
}

}  // namespace
}  // namespace bridge
