// The command-line options and the resource inputs: what each does and every failure message.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace e2e {
namespace {

using testing::HasSubstr;
using testing::Not;

class OptionsTest : public E2ETest {
 protected:
  void SetUp() override {
    E2ETest::SetUp();
    Write("model.json", SchemaDocument(R"({"project.name":{"type":"string"},)"
                                       R"("project.tags":{"type":"[]string"},)"
                                       R"("build.count":{"type":"int"}})"));
  }
  /// The console lines of a run with the model declared first.
  RunResult WithModel(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
    args.insert(args.begin(), {"--model", "model.json"});
    return Bridge(args, env);
  }
  json::Document Data() { return ReadJson("bridge_state.json")["data"]; }
};

TEST_F(OptionsTest, StagesAreLowerCasedAndRunInTheirOrder) {
  Script("record.sh", "echo \"$0\" >> ran.txt\n");
  Script("one.sh", "echo one >> ran.txt\n");
  Script("two.sh", "echo two >> ran.txt\n");
  Write("adapters.json", "[" + ScriptAdapter("one", "Build", "one.sh") + "," +
                             ScriptAdapter("two", "test", "two.sh") + "," +
                             ScriptAdapter("three", "deploy", "record.sh") + "]");
  RunResult run = Bridge({"--adapters", "adapters.json", "--stage", "BUILD", "--stage", "Test"});
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  const auto log = Log();
  EXPECT_LT(LineIndex(log, "[Bridge] INFO: Starting adapters for stage build"),
            LineIndex(log, "[Bridge] INFO: Starting adapters for stage test"));
  EXPECT_EQ(StatusOf("one"), "done");
  EXPECT_EQ(StatusOf("two"), "done");
  EXPECT_EQ(StatusOf("three"), "loaded");
  EXPECT_THAT(Read("ran.txt"), Not(HasSubstr("record.sh")));
}

TEST_F(OptionsTest, LogNamesTheLogFileAndSaysSo) {
  Write("bridge.log", "from an earlier run\n");
  Write("run.log", "from an earlier run\n");
  RunResult run = Bridge({"--log", "run.log"});
  EXPECT_EQ(run.code, 0);
  EXPECT_TRUE(HasLine(EventLines(run.out), "[Bridge] INFO: Writing logs to run.log")) << run.out;
  EXPECT_TRUE(HasLine(Log("run.log"), "[Bridge] INFO: Writing logs to run.log"));
  EXPECT_THAT(Read("run.log"), Not(HasSubstr("earlier run"))) << "truncated, not appended to";
  EXPECT_EQ(Read("bridge.log"), "from an earlier run\n") << "the default log is left alone";
}

TEST_F(OptionsTest, AdaptersFileFailures) {
  Write("object.json", R"({"adapters":[]})");
  Write("dup.json", "[" + ScriptAdapter("lint", "none", "x.sh") + "," +
                        ScriptAdapter("lint", "none", "y.sh") + "]");
  Write("unknown.json",
        R"([{"name":"a","type":"ConfiguredExecutable","config":{"command":["true"]}},)"
        R"({"name":"b","type":"NoSuchType"}])");
  Write("model.json",
        "[" + ScriptAdapter("bad", "none", "x.sh", {}, {}, R"({"bridge.break":{"type":"bool"}})") +
            "]");

  RunResult missing = Bridge({"--adapters", "missing.json"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_TRUE(HasLine(EventLines(missing.out),
                      "[Bridge] ERROR: Please make sure a valid JSON file path is supplied with "
                      "--adapters option"))
      << missing.out;
  EXPECT_TRUE(NothingWritten());

  // Not an array: reported with its own line feed, and the run goes on.
  RunResult object = Bridge({"--adapters", "object.json"});
  EXPECT_EQ(object.code, 0) << object.out;
  const auto objectLines = EventLines(object.out);
  const int reported = LineIndex(objectLines,
                                 "[Bridge] ERROR: Unable to load adapters from "
                                 "object.json: a list of adapter configurations must "
                                 "be a JSON array, found object");
  ASSERT_GE(reported, 0) << object.out;
  EXPECT_EQ(objectLines[reported + 1], "") << "the message's own line feed leaves an empty line";
  const auto logLines = Log();
  const int logged = LineIndex(logLines, objectLines[reported]);
  ASSERT_GE(logged, 0);
  EXPECT_EQ(logLines[logged + 1], "");
  EXPECT_TRUE(ReadJson("bridge_state.json")["adapters"].is_null());

  RunResult dup = Bridge({"--adapters", "dup.json"});
  EXPECT_EQ(dup.code, 0);
  EXPECT_TRUE(HasLine(EventLines(dup.out),
                      "[Bridge] WARNING: an adapter named lint already exists. Adapter name must "
                      "be unique"))
      << dup.out;
  EXPECT_EQ(ReadJson("bridge_state.json")["adapters"].size(), 1u);

  RunResult unknown = Bridge({"--adapters", "unknown.json"});
  EXPECT_EQ(unknown.code, 1);
  EXPECT_TRUE(HasLine(EventLines(unknown.out),
                      "[Bridge] ERROR: cannot find implementation for adapter type 'NoSuchType'"))
      << unknown.out;
  EXPECT_TRUE(HasLine(EventLines(unknown.out), "[Bridge] INFO: New adapter loaded: a"));

  RunResult refused = Bridge({"--adapters", "model.json"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_THAT(refused.out,
              HasSubstr("[Bridge] ERROR: processing of model configured with adapter bad failed "
                        "with error: "));
}

TEST_F(OptionsTest, StateFileValuesAndAdaptersAreTakenOver) {
  Write("state.json", R"({"data":{"project":{"name":"saved","tags":["a","b"]}},"adapters":[)" +
                          ScriptAdapter("old", "build", "x.sh") + "]}");
  RunResult run = WithModel({"--state", "state.json"});
  EXPECT_EQ(run.code, 0) << run.out;
  EXPECT_EQ(Data()["project"]["name"], "saved");
  EXPECT_EQ(Data()["project"]["tags"], json::Document({"a", "b"}));
  EXPECT_EQ(StatusOf("old"), "") << "registered as it was saved";
  EXPECT_TRUE(
      HasLine(Log(), "[--state argument] INFO: Provided value for resource 'project.name'"));
}

TEST_F(OptionsTest, StateFileFailuresEndWithNine) {
  Write("notjson.json", "{");
  Write("typed.json", R"({"data":{"build":{"count":"many"}}})");
  Write("unknown.json", R"({"data":{},"adapters":[{"name":"x","type":"NoSuchType"}]})");
  for (const char* file : {"missing.json", "notjson.json", "typed.json", "unknown.json"}) {
    RunResult run = WithModel({"--state", file});
    EXPECT_EQ(run.code, 9) << file << "\n" << run.out;
    EXPECT_THAT(run.out, HasSubstr("[Bridge] ERROR: ")) << file;
    EXPECT_TRUE(NothingWritten()) << file;
  }
  RunResult unknown = WithModel({"--state", "unknown.json"});
  EXPECT_TRUE(HasLine(EventLines(unknown.out),
                      "[Bridge] ERROR: cannot find implementation for adapter type 'NoSuchType'"));
}

TEST_F(OptionsTest, KeyValueWords) {
  RunResult run = WithModel({"project.name=My=Project", "Build_Count=3"});
  EXPECT_EQ(run.code, 0) << run.out;
  EXPECT_EQ(Data()["project"]["name"], "My=Project");
  EXPECT_EQ(Data()["build"]["count"], 3);

  RunResult empty = WithModel({"project.name="});
  EXPECT_EQ(empty.code, 0);
  EXPECT_EQ(Data()["project"]["name"], "");

  EXPECT_EQ(WithModel({std::string(128, 'a') + "=x"}).code, 9)
      << "a 128-byte key passes the checks and is refused only by the store";
  EXPECT_EQ(WithModel({"project.name=" + std::string(1024, 'v')}).code, 0);
}

TEST_F(OptionsTest, RefusedKeyValueWordsEndWithNineAndKeepEarlierOnes) {
  struct Case {
    std::string word;
    std::string line;  // the logged line; a prefix when it ends with "*"
  };
  const std::vector<Case> cases = {
      {"verbose", "[Bridge] ERROR: unknown option: verbose"},
      {"project-name=x",
       "[Bridge] ERROR: The keys 'project-name' have invalid format, Keys should be alphanumeric "
       "and can contain . or _"},
      {std::string(129, 'k') + "-=x",
       "[Bridge] ERROR: The maximum allowed length of a key is 128 characters, one or more keys "
       "exceed the limit allowed"},
      {"project.name=" + std::string(1025, 'v'),
       "[Bridge] ERROR: The maximum allowed length of a value is 1024 characters, one or more "
       "values exceed the limit allowed"},
      {"project.name=" +
           [] {
             std::string wide;
             for (int i = 0; i < 600; ++i) wide += "\xc3\xa4";
             return wide;
           }(),
       "[Bridge] ERROR: The maximum allowed length of a value is 1024 characters, one or more "
       "values exceed the limit allowed"},
      {"=x", "[Bridge] ERROR: Unable to set resource '' from provided value: *"},
      {"build.count=many",
       "[Bridge] ERROR: Unable to set resource 'build.count' from provided "
       "value: *"},
  };
  for (const Case& c : cases) {
    RunResult run = WithModel({"--verbose", "project.name=first", c.word, "build.count=5"});
    EXPECT_EQ(run.code, 9) << c.word;
    const auto lines = EventLines(run.out);
    bool found = false;
    for (const std::string& line : lines) {
      found |= c.line.ends_with("*") ? line.starts_with(c.line.substr(0, c.line.size() - 1))
                                     : line == c.line;
    }
    EXPECT_TRUE(found) << c.word << "\n" << run.out;
    EXPECT_TRUE(
        HasLine(lines, "[Command line argument] INFO: Provided value for resource 'project.name'"))
        << "the earlier word stays applied\n"
        << run.out;
    EXPECT_THAT(run.out, Not(HasSubstr("Provided value for resource 'build.count'")))
        << "later words are not looked at";
    EXPECT_TRUE(NothingWritten());
  }
}

TEST_F(OptionsTest, EnvironmentVariables) {
  RunResult run = WithModel({}, {"BRIDGE_Project_Name=from-env", "bridge_build_count=4",
                                 "BRIDGE_UNDECLARED_THING=x", "BRIDGE_BUILD_COUNT=7"});
  EXPECT_EQ(run.code, 0) << run.out;
  EXPECT_EQ(Data()["project"]["name"], "from-env");
  EXPECT_EQ(Data()["build"]["count"], 7);
  EXPECT_THAT(run.out,
              HasSubstr("[Bridge] ERROR: Error setting resource from environment variable: "));
  EXPECT_THAT(run.out, HasSubstr("UNDECLARED.THING"));
}

TEST_F(OptionsTest, RefusedEnvironmentVariablesAreNamedCheckedAndFailUnderStrict) {
  struct Case {
    std::string variable;
    std::string refused;  // the store's error
    std::string hint;
  };
  const std::vector<Case> cases = {
      {"BRIDGE_PROJECT_NAEM=x", "no resource named PROJECT.NAEM",
       "; did you mean BRIDGE_PROJECT_NAME (the resource project.name)?"},
      {"BRIDGE_BUILD_COUNT=many",
       "the type of the supplied value 'string' do not match with the type 'int' associated with "
       "the resource 'BUILD.COUNT'",
       ""},
      {"BRIDGE_NOTHING_LIKE_IT=1", "no resource named NOTHING.LIKE.IT", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    const std::string line = "environment variable " + c.variable.substr(0, c.variable.find('=')) +
                             ": " + c.refused + c.hint;
    RunResult run = WithModel({}, {c.variable});
    EXPECT_EQ(run.code, 0) << run.out;
    const auto lines = EventLines(run.out);
    // The line as it always was, then the one that names the variable.
    const int error = LineIndex(
        lines, "[Bridge] ERROR: Error setting resource from environment variable: " + c.refused);
    ASSERT_GE(error, 0) << run.out;
    ASSERT_LT(error + 1, static_cast<int>(lines.size()));
    EXPECT_EQ(lines[error + 1], "[Bridge] ERROR: " + line);

    RunResult check = WithModel({"--check"}, {c.variable});
    EXPECT_EQ(check.code, 9) << check.err;
    EXPECT_EQ(check.out, line + "\n");

    std::filesystem::remove(Path("bridge_state.json"));
    RunResult strict = WithModel({"--strict"}, {c.variable});
    EXPECT_EQ(strict.code, 9) << strict.out;
    EXPECT_THAT(strict.out,
                HasSubstr("[Bridge] ERROR: --strict: 1 BRIDGE_ environment variable refused"));
    EXPECT_FALSE(Exists("bridge_state.json")) << "no adapter runs, nothing is written";
  }
  // A variable the store takes is no finding.
  EXPECT_EQ(WithModel({"--check"}, {"BRIDGE_PROJECT_NAME=x"}).code, 0);
}

TEST_F(OptionsTest, TheEnvironmentIsReadBeforeAdaptersDeclareTheirModels) {
  Write("adapters.json",
        "[" +
            ScriptAdapter("declarer", "none", "x.sh", {}, {}, R"({"late.key":{"type":"string"}})") +
            "]");
  RunResult run =
      Bridge({"--adapters", "adapters.json", "late.key=from-words"}, {"BRIDGE_LATE_KEY=env"});
  EXPECT_EQ(run.code, 0) << run.out;
  EXPECT_THAT(run.out, HasSubstr("Error setting resource from environment variable: "));
  EXPECT_EQ(Data()["late"]["key"], "from-words");
}

TEST_F(OptionsTest, WordsOverwriteTheEnvironment) {
  RunResult run = WithModel({"project.name=b"}, {"BRIDGE_PROJECT_NAME=a"});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(Data()["project"]["name"], "b");
  const auto log = Log();
  EXPECT_LT(
      LineIndex(log, "[Environment Variable] INFO: Provided value for resource 'PROJECT.NAME'"),
      LineIndex(log,
                "[Command line argument] WARNING: Resource 'project.name' has been overwritten"));
}

}  // namespace
}  // namespace e2e
