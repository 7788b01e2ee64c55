// bridge running tollgate as one of its adapters.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace e2e {
namespace {

class TollgateTest : public E2ETest {
 protected:
  void SetUp() override {
    E2ETest::SetUp();
    json::Document adapter = {
        {"name", "tollgate"},
        {"type", "ConfiguredExecutable"},
        {"stage", "build"},
        {"model",
         {{"environment.scan.pull",
           {{"type", "bool"}, {"description", "Started for a merge or pull request"}}}}},
        {"config", {{"command", {TOLLGATE_PATH}}, {"produce", {"environment.scan.pull"}}}}};
    Write("adapters.json", json::Document::array({adapter}).dump());
  }
};

TEST_F(TollgateTest, AMergeRequestPipelineLandsInTheStateDocument) {
  RunResult run = Bridge({"--adapters", "adapters.json", "--stage", "build"},
                         {"CI_PIPELINE_SOURCE=merge_request_event"});
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_EQ(ReadJson("bridge_state.json")["data"]["environment"]["scan"]["pull"], true);
  EXPECT_EQ(StatusOf("tollgate"), "done");
  // The line tollgate printed is an output event of the adapter, without a level.
  EXPECT_TRUE(HasLine(Log(), "[tollgate] Pipeline triggered for GitLab Merge request event"))
      << Read("bridge.log");
  EXPECT_TRUE(
      HasLine(EventLines(run.out), "[tollgate] Pipeline triggered for GitLab Merge request event"));
  RunResult get = Bridge({"--get", "environment.scan.pull"});
  EXPECT_EQ(get.code, 0) << get.err;
  EXPECT_EQ(get.out, "true");
}

TEST_F(TollgateTest, AnOrdinaryPipelineSavesFalse) {
  RunResult run = Bridge({"--adapters", "adapters.json", "--stage", "build"},
                         {"CI_PIPELINE_SOURCE=push", "GITHUB_EVENT_NAME=push"});
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_EQ(ReadJson("bridge_state.json")["data"]["environment"]["scan"]["pull"], false);
  EXPECT_THAT(Read("bridge.log"), testing::Not(testing::HasSubstr("Pipeline triggered")));
}

}  // namespace
}  // namespace e2e
