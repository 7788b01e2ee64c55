// Values handed from one job to the next through the state document: empty lists included.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_support.h"

namespace e2e {
namespace {

using testing::HasSubstr;
using testing::Not;

class AcrossJobsTest : public E2ETest {
 protected:
  void SetUp() override {
    E2ETest::SetUp();
    Write("model.json", SchemaDocument(R"({"build.tags":{"type":"[]string"},)"
                                       R"("build.words":{"type":"[]string"},)"
                                       R"("build.none":{"type":"[]string"},)"
                                       R"("lint.skip":{"type":"[]int"},)"
                                       R"("report.text":{"type":"string"}})"));
    // Prints the exchange file it was given on one line, without blanks.
    Script("show.sh", "printf 'got '; tr -d ' \\n' < \"$1\"; echo\n");
  }
};

// A list set to [] by a tool, by a KEY=VALUE word and by a default adapter is a value: it is in
// job 1's state document and its consumers' exchange files, and job 2 starts from it. A list
// that nothing set stays out.
TEST_F(AcrossJobsTest, AnEmptyListThatWasSetReachesTheNextJob) {
  Script("scan.sh", "printf '{\"build\":{\"tags\":[]}}' > \"$1\"\n");
  Write("job1.json", "[" + ScriptAdapter("scan", "build", "scan.sh", {"build.tags"}) + "," +
                         ScriptAdapter("use", "build", "show.sh", {}, {"build.tags", "lint.skip"}) +
                         R"(,{"name":"skip-default","type":"default","stage":"build",)"
                         R"("config":{"set":{"key":"lint.skip","value":[]}}})"
                         "]");
  RunResult job1 = Bridge({"--model", "model.json", "--adapters", "job1.json", "--stage", "build",
                           "--strict", "build.words=[]"});
  ASSERT_EQ(job1.code, 0) << job1.out << job1.err;
  EXPECT_THAT(job1.out, HasSubstr(R"(got {"build":{"tags":[]},"lint":{"skip":[]}})"));
  EXPECT_EQ(StatusOf("skip-default"), "done");
  const json::Document data = ReadJson("bridge_state.json")["data"];
  EXPECT_EQ(data["build"], json::Document::parse(R"({"tags":[],"words":[]})")) << data.dump();
  EXPECT_EQ(data["lint"], json::Document::parse(R"({"skip":[]})")) << data.dump();

  for (const char* key : {"build.tags", "BUILD_WORDS", "lint.skip"}) {
    RunResult get = Bridge({"--get-json", key});
    EXPECT_EQ(get.code, 0) << key << get.err;
    EXPECT_EQ(get.out, "[]") << key;
  }
  // A list that nothing set is not present, for --get-json as for --get.
  RunResult none = Bridge({"--get-json", "build.none"});
  EXPECT_EQ(none.code, 9);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err,
            "unable to retrieve resource build.none: no value available for build.none\n");
  RunResult noneText = Bridge({"--get", "build.none"});
  EXPECT_EQ(noneText.code, 9);
  EXPECT_EQ(noneText.err, "unable to convert resource value for output\n");

  // Job 2 has neither the tool nor the default adapter: the state document serves all three.
  Write("job2.json", "[" +
                         ScriptAdapter("report", "report", "show.sh", {},
                                       {"build.tags", "build.words", "lint.skip"}) +
                         "]");
  RunResult job2 = Bridge({"--model", "model.json", "--state", "bridge_state.json", "--adapters",
                           "job2.json", "--stage", "report", "--strict", "--out", "job2.json.out"});
  ASSERT_EQ(job2.code, 0) << job2.out << job2.err;
  EXPECT_THAT(job2.out, HasSubstr(R"(got {"build":{"tags":[],"words":[]},"lint":{"skip":[]}})"));
  EXPECT_THAT(job2.out, Not(HasSubstr("no value available")));
  EXPECT_EQ(StatusOf("report", "job2.json.out"), "done");
  EXPECT_EQ(ReadJson("job2.json.out")["data"], data);
}

TEST_F(AcrossJobsTest, AnEmptyListWrittenByHandInTheStateCountsAsSet) {
  Write("bridge_state.json", R"({"data":{"build":{"tags":[]}},"adapters":null})");
  Write("adapters.json",
        "[" + ScriptAdapter("report", "report", "show.sh", {}, {"build.tags"}) + "]");
  RunResult run = Bridge({"--model", "model.json", "--state", "bridge_state.json", "--adapters",
                          "adapters.json", "--stage", "report", "--strict", "--out", "out.json"});
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr(R"(got {"build":{"tags":[]}})"));
  // A list that the state does not hold is still waited for, and released with the error.
  Write("adapters.json",
        "[" + ScriptAdapter("report", "report", "show.sh", {}, {"build.none"}) + "]");
  RunResult missing = Bridge({"--model", "model.json", "--state", "bridge_state.json", "--adapters",
                              "adapters.json", "--stage", "report"});
  EXPECT_EQ(missing.code, 2);
  EXPECT_THAT(missing.out, HasSubstr("no value available for build.none"));
}

// Two jobs that ran side by side, each with every adapter and its own stage, fanned in: every
// order of the options gives the statuses of the job that ran each adapter, and no finished tool
// runs again when its stage is requested again.
TEST_F(AcrossJobsTest, FanInOfJobsThatRanSideBySide) {
  Script("lint.sh", "echo lint >> ran.txt\nprintf '{\"lint\":{\"skip\":[]}}' > \"$1\"\n");
  Script("words.sh", "echo words >> ran.txt\nprintf '{\"build\":{\"words\":[\"a\"]}}' > \"$1\"\n");
  Script("report.sh", "printf '{\"report\":{\"text\":\"ok\"}}' > \"$1\"\n");
  Write("adapters.json", "[" + ScriptAdapter("lint", "lint", "lint.sh", {"lint.skip"}) + "," +
                             ScriptAdapter("words", "test", "words.sh", {"build.words"}) + "," +
                             ScriptAdapter("report", "report", "report.sh", {"report.text"},
                                           {"lint.skip", "build.words"}) +
                             "]");
  for (const auto& [stage, out] :
       {std::pair<std::string, std::string>{"lint", "lint.json"}, {"test", "test.json"}}) {
    RunResult job = Bridge({"--model", "model.json", "--adapters", "adapters.json", "--stage",
                            stage, "--strict", "--out", out});
    ASSERT_EQ(job.code, 0) << job.out << job.err;
  }
  EXPECT_EQ(StatusOf("lint", "test.json"), "loaded");
  EXPECT_EQ(StatusOf("words", "lint.json"), "loaded");
  const std::vector<std::vector<std::string>> orders = {
      {"--state", "lint.json", "--state", "test.json", "--adapters", "adapters.json"},
      {"--state", "test.json", "--state", "lint.json", "--adapters", "adapters.json"},
      {"--adapters", "adapters.json", "--state", "lint.json", "--state", "test.json"},
      {"--state", "test.json", "--adapters", "adapters.json", "--state", "lint.json"},
  };
  for (const std::vector<std::string>& order : orders) {
    SCOPED_TRACE(testing::PrintToString(order));
    std::filesystem::remove(Path("ran.txt"));
    std::vector<std::string> args = {"--model", "model.json"};
    args.insert(args.end(), order.begin(), order.end());
    for (const char* word : {"--stage", "lint", "--stage", "test", "--stage", "report", "--strict",
                             "--out", "fan-in.json"}) {
      args.push_back(word);
    }
    RunResult fanIn = Bridge(args);
    ASSERT_EQ(fanIn.code, 0) << fanIn.out << fanIn.err;
    EXPECT_FALSE(Exists("ran.txt")) << Read("ran.txt");
    EXPECT_EQ(StatusOf("lint", "fan-in.json"), "done");
    EXPECT_EQ(StatusOf("words", "fan-in.json"), "done");
    EXPECT_EQ(StatusOf("report", "fan-in.json"), "done");
    const json::Document data = ReadJson("fan-in.json")["data"];
    EXPECT_EQ(data["lint"]["skip"], json::Document::array());
    EXPECT_EQ(data["build"]["words"], json::Document::parse(R"(["a"])"));
    EXPECT_EQ(data["report"]["text"], "ok");
  }
}

}  // namespace
}  // namespace e2e
