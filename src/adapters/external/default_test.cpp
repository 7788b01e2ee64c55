#include "adapters/external/default.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapters/external/test_support.h"
#include "common/value.h"
#include "json/json.h"

namespace external {
namespace {

using testing::Entries;
using testing::ReadAll;
namespace fs = std::filesystem;

class DefaultAdapterTest : public testing::ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    Declare({{"lint.findings", {"", "[]string", false}},
             {"lint.count", {"", "int", false}},
             {"lint.name", {"", "string", false}},
             {"lint.other", {"", "string", false}},
             {"project.name", {"", "string", false}}});
  }

  common::AdapterPtr Default(const std::string& config) {
    auto adapter = Build(R"({"name": "fallback", "type": "default", "config": )" + config + "}");
    EXPECT_TRUE(adapter.has_value()) << adapter.error().Text();
    return adapter ? *adapter : nullptr;
  }
};

TEST_F(DefaultAdapterTest, ConfigurationErrorsMakeNoAdapter) {
  struct Case {
    std::string config;  // the "config" member, or empty for none
    std::string error;   // empty: the JSON reader's own message
  };
  const std::vector<Case> cases = {
      {"", json::Parse("").error().Text()},
      {"{}", "'set.key' or 'target' field must be provided for default adapters"},
      {R"({"set": {"value": 5}, "command": ["x"]})",
       "'set.key' or 'target' field must be provided for default adapters"},
      {R"({"set": {"key": "lint.*", "value": 5}})",
       "wildcard characters (*) are not allowed in 'set.key' and 'target' fields of default "
       "adapters"},
      {R"({"target": "*.findings", "command": ["x"]})",
       "wildcard characters (*) are not allowed in 'set.key' and 'target' fields of default "
       "adapters"},
      {R"({"set": "lint.count"})", ""},
      {R"({"target": 5})", ""},
      {R"({"command": "lint-tool", "target": "lint.findings"})", ""},
      {"[1]", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    std::string text = R"({"name": "fallback", "type": "default")";
    if (!c.config.empty()) text += R"(, "config": )" + c.config;
    auto adapter = Build(text + "}");
    ASSERT_FALSE(adapter.has_value());
    if (c.error.empty()) {
      EXPECT_FALSE(adapter.error().Text().empty());
    } else {
      EXPECT_EQ(adapter.error().Text(), c.error);
    }
  }
}

TEST_F(DefaultAdapterTest, SetFormSetsItsValueConvertedToTheDeclaredType) {
  auto count = Default(R"({"set": {"key": "lint.count", "value": 5}})");
  auto name = Default(R"({"SET": {"Key": "lint.name", "value": ""}})");
  ASSERT_TRUE(count && name);
  EXPECT_EQ(count->Produces(), std::vector<std::string>{"lint.count"});
  EXPECT_TRUE(count->Consumes().empty());
  ASSERT_TRUE(Execute(count).has_value());
  ASSERT_TRUE(Execute(name).has_value());
  EXPECT_EQ(Value("lint.count"), common::Value(int64_t{5}));
  EXPECT_EQ(Value("lint.name"), common::Value(""));
  EXPECT_EQ(EventLines(auditing::kEventResourceSet),
            (std::vector<std::string>{
                "fallback|ResourceSet|INFO|Provided value for resource 'lint.count'",
                "fallback|ResourceSet|INFO|Provided value for resource 'lint.name'"}));
}

TEST_F(DefaultAdapterTest, SetFormFailuresHappenWhenRun) {
  struct Case {
    std::string config;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"set": {"key": "lint.count"}})",
       "default Adapter set.value field cannot be empty or null"},
      {R"({"set": {"key": "lint.count", "value": null}})",
       "default Adapter set.value field cannot be empty or null"},
      {R"({"set": {"key": "lint.count", "value": "many"}})",
       "the type of the supplied value 'string' do not match with the type 'int' associated with "
       "the resource 'lint.count'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    auto adapter = Default(c.config);
    ASSERT_NE(adapter, nullptr);
    common::Status run = Execute(adapter);
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().Text(), c.error);
  }
  EXPECT_FALSE(Value("lint.count").has_value());
}

TEST_F(DefaultAdapterTest, KeyAndTargetTogetherIsTheSetFormAndNeverRunsTheCommand) {
  const std::string marker = (Work() / "ran").string();
  const std::string script = Script("tool", "touch " + marker + "\n");
  auto adapter = Default(R"({"set": {"key": "lint.name", "value": "fixed"}, "command": [")" +
                         script + R"("], "target": "lint.other", "optional": ["project.name"]})");
  ASSERT_NE(adapter, nullptr);
  EXPECT_EQ(adapter->Produces(), std::vector<std::string>{"lint.name"});
  EXPECT_EQ(adapter->Consumes(), std::vector<std::string>{"project.name"});
  ASSERT_TRUE(Execute(adapter).has_value());
  EXPECT_EQ(Value("lint.name"), common::Value("fixed"));
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(DefaultAdapterTest, TargetFormTakesOnlyItsTargetFromTheResultFile) {
  Provide("project.name", "demo");
  const std::string seen = (Work() / "seen.json").string();
  const std::string script =
      Script("tool", "cp \"$2\" " + seen + "\necho linted\n" + R"(cat > "$2" <<'END'
{"lint": {"findings": ["a", "b"], "other": "not the target"},
 "adapters": [{"name": "ignored", "type": "json", "config": {"command": ["true"]}}]}
END
)");
  auto adapter = Default(R"({"command": [")" + script +
                         R"(", "--fast"], "optional": ["project.*"], "target": "lint.findings"})");
  ASSERT_NE(adapter, nullptr);
  EXPECT_EQ(adapter->Produces(), std::vector<std::string>{"lint.findings"});
  std::unique_ptr<resources::State> state = resources::NewAdapterState(manager_, adapter);
  ASSERT_TRUE(adapter->Execute(*state).has_value());

  EXPECT_EQ(ReadAll(seen), "{\n  \"project\": {\n    \"name\": \"demo\"\n  }\n}\n");
  EXPECT_EQ(Value("lint.findings"), common::Value(std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(Value("lint.other").has_value());
  EXPECT_FALSE(state->CheckForAdapter("ignored")) << "the target form reads no adapters";
  EXPECT_TRUE(Entries(Tmp()).empty()) << "the exchange directory is removed";
  // Run like a configured executable: log files and output events.
  EXPECT_EQ(Entries(Work() / ".bridge" / "fallback").size(), 2u);
  EXPECT_EQ(LevelLines(auditing::kLevelOutput),
            std::vector<std::string>{"fallback|Message|linted"});
}

TEST_F(DefaultAdapterTest, TargetFormCommandWritingNothingSucceedsWithoutSetting) {
  auto adapter = Default(R"({"command": [")" + Script("tool", "exit 0\n") +
                         R"("], "target": "lint.findings"})");
  ASSERT_NE(adapter, nullptr);
  ASSERT_TRUE(Execute(adapter).has_value());
  EXPECT_EQ(Value("lint.findings"), common::Value(std::vector<std::string>{}));
  EXPECT_TRUE(Entries(Tmp()).empty());
}

TEST_F(DefaultAdapterTest, TargetFormFailuresCombineRunAndReadErrors) {
  struct Case {
    std::string body;
    std::string prefix;
    std::string suffix;
  };
  const std::vector<Case> cases = {
      {"echo oops >&2\nexit 1\n", "oops\n: exit status 1", "oops\n: exit status 1"},
      {"echo '{broken' > \"$1\"\nexit 4\n",
       "error loading resources from state file: ", ": exit status 4"},
      {"echo '{broken' > \"$1\"\n", "error loading resources from state file: ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto adapter =
        Default(R"({"command": [")" + Script("tool", c.body) + R"("], "target": "lint.findings"})");
    ASSERT_NE(adapter, nullptr);
    common::Status run = Execute(adapter);
    ASSERT_FALSE(run.has_value());
    EXPECT_TRUE(run.error().Text().starts_with(c.prefix)) << run.error().Text();
    EXPECT_TRUE(run.error().Text().ends_with(c.suffix)) << run.error().Text();
    EXPECT_TRUE(Entries(Tmp()).empty());
  }
}

TEST_F(DefaultAdapterTest, TargetFormStepsAreReplaceable) {
  auto adapter = Default(R"({"command": ["lint-tool"], "target": "lint.findings"})");
  ASSERT_NE(adapter, nullptr);
  auto& fallback = static_cast<DefaultAdapter&>(*adapter);
  std::vector<std::string> calls;
  fallback.runCommand = [&](const std::vector<std::string>& command, const std::string& name,
                            const std::string& path, resources::State&,
                            const std::function<void()>&) -> common::Status {
    calls.push_back("run " + command.front() + " " + name + " " +
                    fs::path(path).filename().string());
    return common::Fail("run failed");
  };
  fallback.deserialize = [&](const std::vector<std::string>& produce, resources::State&,
                             const std::string&, const std::string&) -> common::Status {
    calls.push_back("read " + produce.front());
    return common::Fail("read failed");
  };
  common::Status run = Execute(adapter);
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().Text(), "read failed: run failed");
  EXPECT_EQ(calls,
            (std::vector<std::string>{"run lint-tool fallback data.json", "read lint.findings"}));
  EXPECT_TRUE(Entries(Tmp()).empty());
}

}  // namespace
}  // namespace external
