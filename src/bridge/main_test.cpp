#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "bridge/bridge.h"
#include "bridge/test_support.h"

namespace bridge {
namespace {

class MainTest : public BridgeTest {};

TEST_F(MainTest, AManagerThatCannotBeCreatedEndsTheRunWithNine) {
  Bridge failed;
  failed.console = TestConsole();
  failed.newManager = [] {
    return common::Result<std::shared_ptr<resources::BridgeManager>>(
        common::Fail("schema file is broken: 50% gone"));
  };
  EXPECT_EQ(failed.Main(), kExitStartupFailed);
  EXPECT_EQ(err, "schema file is broken: 50% gone\n");
  EXPECT_EQ(failed.manager, nullptr);
  EXPECT_TRUE(failed.done.empty()) << "no listener to wait for";
  EXPECT_FALSE(Exists("bridge_state.json"));
  EXPECT_FALSE(Exists("bridge.log"));
}

class BreakTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    MakeManager();
  }
};

TEST_F(BreakTest, TrueBreaksTheBuildWhateverTheCode) {
  ASSERT_TRUE(run.manager->Set("test", "bridge.break", common::Value(true)).has_value());
  for (int code : {0, 1, 2, 3, 9}) {
    EXPECT_EQ(getRetCodeFromBridgeBreak(*run.manager, code), kExitBreak) << code;
  }
  EXPECT_EQ(Messages().back(),
            Warning("Breaking the build as 'bridge.break' has been set to true"));
}

TEST_F(BreakTest, FalseOrNoValueKeepTheCode) {
  for (int code : {0, 2, 9}) EXPECT_EQ(getRetCodeFromBridgeBreak(*run.manager, code), code);
  ASSERT_TRUE(run.manager->Set("test", "bridge.break", common::Value("false")).has_value());
  for (int code : {0, 2, 9}) EXPECT_EQ(getRetCodeFromBridgeBreak(*run.manager, code), code);
  for (const Logged& message : Messages()) EXPECT_NE(message.level, "WARNING");
}

TEST_F(BreakTest, RunAdaptersTurnsAnyErrorIntoTwo) {
  std::vector<std::string> stagesSeen;
  auto executor = [&stagesSeen](std::vector<std::optional<common::Error>> results) {
    return [&stagesSeen, results](std::shared_ptr<resources::BridgeManager>,
                                  std::vector<std::string> stages) {
      stagesSeen = stages;
      auto channel = ResultChannel::Unbounded();
      for (const auto& result : results) channel->Send(result);
      channel->Close();
      return channel;
    };
  };
  run.manager->Stages = {"build", "test"};
  run.adapterExecutor = executor({});
  EXPECT_EQ(run.runAdapters(), std::nullopt);
  EXPECT_EQ(stagesSeen, (std::vector<std::string>{"build", "test"}));
  run.adapterExecutor = executor({std::nullopt, std::nullopt});
  EXPECT_EQ(run.runAdapters(), std::nullopt);
  run.adapterExecutor = executor({std::nullopt, common::Error("boom"), std::nullopt});
  EXPECT_EQ(run.runAdapters(), kExitAdapterFailed);
}

TEST_F(BreakTest, ShutdownWritesTheStateDocumentAndTheSchemaFile) {
  Declare(
      {{"project.name", {"The name", "string", false}}, {"project.token", {"", "string", true}}});
  EXPECT_EQ(run.shutdown(), std::nullopt);
  EXPECT_TRUE(Exists("bridge_state.json"));
  std::ifstream in(".bridge/schema.json");
  const std::string schema((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(schema,
            R"js({"version":"0.0.1","schema":{"bridge.break":{"description":"Resource that will )js"
            R"js(be used to break the build(non-zero exit code from Norvane Bridge)","type":)js"
            R"js("bool"},"project.name":{"description":"The name","type":"string"},)js"
            R"js("project.token":{"type":"string","isSensitive":true}}})js");
#ifndef _WIN32
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat info {};
  ASSERT_EQ(::stat(".bridge/schema.json", &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u & ~mask);
  ASSERT_EQ(::stat(".bridge", &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u & ~mask);
#endif
}

TEST_F(BreakTest, AStateDocumentThatCannotBeWrittenSkipsTheSchemaFile) {
  run.outputFile = "no/such/dir/state.json";
  EXPECT_EQ(run.shutdown(), kExitOutputFailed);
  EXPECT_FALSE(Exists(".bridge"));
}

TEST_F(BreakTest, ASchemaDirectoryThatCannotBeMadeGivesThree) {
  WriteFile(".bridge", "a file in the way");
  EXPECT_EQ(run.shutdown(), kExitOutputFailed);
  EXPECT_TRUE(Exists("bridge_state.json")) << "the state document is written first";
  EXPECT_EQ(writeSchemaFile("{}"), kExitOutputFailed);
}

TEST_F(BreakTest, TheSchemaFileReplacesAnEarlierOne) {
  WriteFile(".bridge/schema.json", "old content that is longer than the new");
  EXPECT_EQ(writeSchemaFile("{}"), std::nullopt);
  std::ifstream in(".bridge/schema.json");
  const std::string schema((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(schema, "{}");
}

}  // namespace
}  // namespace bridge
