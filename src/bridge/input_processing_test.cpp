#include "bridge/input_processing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge/test_support.h"
#include "platform/system.h"

namespace bridge {
namespace {

using testing::ElementsAre;

constexpr std::string_view kKeyLengthError =
    "The maximum allowed length of a key is 128 characters, one or more keys exceed the limit "
    "allowed";
constexpr std::string_view kValueLengthError =
    "The maximum allowed length of a value is 1024 characters, one or more values exceed the limit "
    "allowed";

std::string keyFormatError(std::string_view key) {
  return "The keys '" + std::string(key) +
         "' have invalid format, Keys should be alphanumeric and can contain . or _";
}

TEST(ValidateKey, LengthIsTestedBeforeTheCharacters) {
  struct Case {
    std::string key;
    std::string error;  // empty: valid
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"project.name", ""},
      {"Project_Name.2", ""},
      {std::string(128, 'a'), ""},
      {std::string(129, 'a'), std::string(kKeyLengthError)},
      {std::string(128, 'a') + "-", std::string(kKeyLengthError)},
      {"project-name", keyFormatError("project-name")},
      {"a b", keyFormatError("a b")},
      {"a\nb", keyFormatError("a\nb")},
      {"n\xc3\xa4me", keyFormatError("n\xc3\xa4me")},
  };
  for (const Case& c : cases) {
    auto result = validateKey(c.key);
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << c.key;
    } else {
      ASSERT_FALSE(result.has_value()) << c.key;
      EXPECT_EQ(result.error().Text(), c.error);
    }
  }
}

TEST(ValidateValue, LimitIsInBytes) {
  EXPECT_TRUE(validateValue("").has_value());
  EXPECT_TRUE(validateValue(std::string(1024, 'x')).has_value());
  auto tooLong = validateValue(std::string(1025, 'x'));
  ASSERT_FALSE(tooLong.has_value());
  EXPECT_EQ(tooLong.error().Text(), kValueLengthError);
  // 600 two-byte characters: 1200 bytes.
  std::string wide;
  for (int i = 0; i < 600; ++i) wide += "\xc3\xa4";
  EXPECT_FALSE(validateValue(wide).has_value());
}

class LeftoverTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    MakeManager();
    Declare({{"project.name", {"name", "string", false}}, {"build.count", {"n", "int", false}}});
  }

  common::Value Value(std::string_view key) {
    auto value = run.manager->Get(nullptr, key);
    return value ? *value : common::Value();
  }
};

TEST_F(LeftoverTest, ValueIsEverythingAfterTheFirstEquals) {
  EXPECT_FALSE(applyLeftovers(run, {"project.name=My=Project"}).has_value());
  EXPECT_EQ(Value("project.name"), common::Value("My=Project"));
  EXPECT_FALSE(applyLeftovers(run, {"Project_Name="}).has_value());
  EXPECT_EQ(Value("project.name"), common::Value(""));
  EXPECT_FALSE(applyLeftovers(run, {"build.count=7"}).has_value());
  EXPECT_EQ(Value("build.count"), common::Value(int64_t{7}));
}

TEST_F(LeftoverTest, SetsAreReportedAsCommandLineArguments) {
  ASSERT_FALSE(applyLeftovers(run, {"project.name=x"}).has_value());
  bool found = false;
  for (const auto& event : Events()) {
    if (event.EventType == auditing::kEventResourceSet) {
      EXPECT_EQ(event.Reporter, "Command line argument");
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

TEST_F(LeftoverTest, FailuresEndWithNineAndLogWhy) {
  struct Case {
    std::string word;
    std::string message;
    std::string hint;  // the line after it, if any
  };
  const std::string help = "? Run bridge --help for every option";
  const std::vector<Case> cases = {
      {"verbose", "unknown option: verbose", "did you mean --verbose" + help},
      {"--OUT", "unknown option: --OUT", "did you mean --out" + help},
      {"--stgae", "unknown option: --stgae", "did you mean --stage" + help},
      {"--stage=build", keyFormatError("--stage"),
       "options take their argument as the next word: write --stage build instead of "
       "--stage=build"},
      {"--stgae=build", keyFormatError("--stgae"), "did you mean --stage" + help},
      {"project-name=x", keyFormatError("project-name"), ""},
      {std::string(129, 'k') + "=x", std::string(kKeyLengthError), ""},
      {"project.name=" + std::string(1025, 'v'), std::string(kValueLengthError), ""},
  };
  for (const Case& c : cases) {
    const size_t before = Messages().size();
    EXPECT_EQ(applyLeftovers(run, {c.word}), kExitStartupFailed) << c.word;
    const auto messages = Messages();
    ASSERT_EQ(messages.size(), before + (c.hint.empty() ? 1 : 2)) << c.word;
    EXPECT_EQ(messages[before], Error(c.message)) << c.word;
    if (!c.hint.empty()) {
      EXPECT_EQ(messages.back(), Error(c.hint)) << c.word;
    }
  }

  EXPECT_EQ(applyLeftovers(run, {"build.count=many"}), kExitStartupFailed);
  const Logged refused = Messages().back();
  EXPECT_EQ(refused.level, "ERROR");
  const std::string prefix = "Unable to set resource 'build.count' from provided value: ";
  EXPECT_TRUE(refused.message.starts_with(prefix) && refused.message.size() > prefix.size())
      << refused.message;
}

TEST_F(LeftoverTest, EmptyKeyPassesTheChecksAndIsRefusedByTheStore) {
  EXPECT_EQ(applyLeftovers(run, {"=x"}), kExitStartupFailed);
  const std::string message = Messages().back().message;
  EXPECT_TRUE(message.starts_with("Unable to set resource '' from provided value: ")) << message;
}

TEST_F(LeftoverTest, StopsAtTheFirstRefusedWordAndKeepsEarlierOnes) {
  EXPECT_EQ(applyLeftovers(run, {"project.name=a", "bad", "build.count=3"}), kExitStartupFailed);
  EXPECT_EQ(Value("project.name"), common::Value("a"));
  EXPECT_FALSE(Value("build.count").HasValue());
}

class EnvironmentVariablesTest : public LeftoverTest {
 protected:
  void SetUp() override {
    LeftoverTest::SetUp();
    // The test process may have inherited BRIDGE_ variables of its own.
    for (const std::string& entry : platform::Environment()) {
      if (entry.starts_with("BRIDGE_")) {
        const std::string name = entry.substr(0, entry.find('='));
        saved_.emplace_back(name, platform::GetEnv(name));
        ASSERT_TRUE(platform::UnsetEnv(name).has_value());
      }
    }
  }
  void TearDown() override {
    for (const char* name : {"BRIDGE_Project_Name", "bridge_build_count", "BRIDGE_ADAPTERS",
                             "BRIDGE_EXTENSIONS", "BRIDGE_UNKNOWN_THING", "BRIDGE_BUILD_COUNT"}) {
      (void)platform::UnsetEnv(name);
    }
    for (const auto& [name, value] : saved_) (void)platform::SetEnv(name, value);
    LeftoverTest::TearDown();
  }
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(EnvironmentVariablesTest, SetsDeclaredResourcesAndQueuesTheAdaptersFile) {
  ASSERT_TRUE(platform::SetEnv("BRIDGE_Project_Name", "from-env").has_value());
  ASSERT_TRUE(platform::SetEnv("bridge_build_count", "5").has_value());
  ASSERT_TRUE(platform::SetEnv("BRIDGE_ADAPTERS", "more.json").has_value());
  ASSERT_TRUE(platform::SetEnv("BRIDGE_EXTENSIONS", "ext").has_value());

  std::vector<StartupAction> actions = run.processEnvironmentVariables();

  EXPECT_EQ(Value("project.name"), common::Value("from-env"));
  EXPECT_FALSE(Value("build.count").HasValue()) << "the prefix is matched in upper case only";
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_THAT(actions[0].Args, ElementsAre("more.json"));
  EXPECT_EQ(actions[0].Priority, 0);
  // The action is the --adapters handler: the missing file gives its message.
  EXPECT_EQ(actions[0].Handler(run, actions[0].Args), kExitOptionFailed);
  EXPECT_EQ(Messages().back(),
            Error("Please make sure a valid JSON file path is supplied with --adapters option"));
  for (const auto& event : Events()) {
    if (event.EventType == auditing::kEventResourceSet) {
      EXPECT_EQ(event.Reporter, "Environment Variable");
      EXPECT_EQ(event.Message, "Provided value for resource 'Project.Name'");
    }
  }
}

TEST_F(EnvironmentVariablesTest, ARefusedVariableIsLoggedAndTheOthersStillApply) {
  ASSERT_TRUE(platform::SetEnv("BRIDGE_UNKNOWN_THING", "1").has_value());
  ASSERT_TRUE(platform::SetEnv("BRIDGE_BUILD_COUNT", "12").has_value());
  EXPECT_TRUE(run.processEnvironmentVariables().empty());
  EXPECT_EQ(Value("build.count"), common::Value(int64_t{12}));
  bool logged = false;
  for (const Logged& message : Messages()) {
    logged |= message.level == "ERROR" &&
              message.message.starts_with("Error setting resource from environment variable: ") &&
              message.message.find("UNKNOWN.THING") != std::string::npos;
  }
  EXPECT_TRUE(logged) << testing::PrintToString(Messages());
  // Kept for --check and --strict, naming the variable; the accepted one is not.
  ASSERT_EQ(run.environmentErrors.size(), 1u);
  EXPECT_EQ(run.environmentErrors[0],
            "environment variable BRIDGE_UNKNOWN_THING: no resource named UNKNOWN.THING");
  EXPECT_EQ(Messages().back(), Error(run.environmentErrors[0]));
}

TEST_F(LeftoverTest, StateFileValuesAreMergedAndItsAdaptersRegistered) {
  WriteFile("state.json",
            R"({"data":{"project":{"name":"saved"},"build":{"count":4}},)"
            R"("adapters":[{"name":"keep","type":"testnoop","stage":"build","status":"done"}]})");
  auto state = OptionMap().at("--state");
  EXPECT_FALSE(state->Handle(run, {"state.json"}).has_value());
  EXPECT_EQ(Value("project.name"), common::Value("saved"));
  EXPECT_EQ(Value("build.count"), common::Value(int64_t{4}));
  for (const auto& event : Events()) {
    if (event.EventType == auditing::kEventResourceSet) {
      EXPECT_EQ(event.Reporter, "--state argument");
    }
  }
  // The saved adapter is registered as it was, status included.
  ASSERT_TRUE(run.manager->ToFile("out.json").has_value());
  std::ifstream written("out.json");
  const std::string document((std::istreambuf_iterator<char>(written)),
                             std::istreambuf_iterator<char>());
  EXPECT_NE(document.find("\"name\": \"keep\""), std::string::npos) << document;
  EXPECT_NE(document.find("\"status\": \"done\""), std::string::npos) << document;
}

TEST_F(LeftoverTest, StateFailuresEndWithNine) {
  auto state = OptionMap().at("--state");
  EXPECT_EQ(state->Handle(run, {}), kExitStartupFailed);
  EXPECT_EQ(Messages().back(), Error("--state must be followed by a path to a state data file"));

  EXPECT_EQ(state->Handle(run, {"missing.json"}), kExitStartupFailed);
  EXPECT_EQ(Messages().back().level, "ERROR");
  EXPECT_NE(Messages().back().message.find("missing.json"), std::string::npos);

  WriteFile("typed.json", R"({"data":{"build":{"count":"lots"}}})");
  EXPECT_EQ(state->Handle(run, {"typed.json"}), kExitStartupFailed);

  WriteFile("unknown.json", R"({"adapters":[{"name":"x","type":"nosuchtype"}]})");
  EXPECT_EQ(state->Handle(run, {"unknown.json"}), kExitStartupFailed);
  const auto messages = Messages();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[messages.size() - 2],
            Error("cannot find implementation for adapter type 'nosuchtype'"));
  EXPECT_EQ(messages.back(), Error("the definition of adapter \"x\" in unknown.json is refused"));
}

}  // namespace
}  // namespace bridge
