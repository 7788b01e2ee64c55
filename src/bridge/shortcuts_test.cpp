#include "bridge/shortcuts.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "bridge/test_support.h"

namespace bridge {
namespace {

TEST(ShortcutMap, MapsEachWordToItsProcessor) {
  const auto& table = ShortcutMap();
  EXPECT_EQ(table.size(), 8u);
  for (const char* word :
       {"-h", "--help", "help", "-v", "--version", "version", "--get", "--get-json"}) {
    EXPECT_EQ(table.count(word), 1u) << word;
  }
  EXPECT_EQ(table.count("HELP"), 0u);
  EXPECT_EQ(table.count("-V"), 0u);
}

TEST(HelpText, HasItsLinesAndNoDebugOption) {
  EXPECT_EQ(std::count(helpText.begin(), helpText.end(), '\n'), 69);
  EXPECT_TRUE(helpText.starts_with("\nNorvane Bridge\n\nUsage:\n"));
  EXPECT_TRUE(helpText.ends_with("BRIDGE_PROJECT_NAME environment variable.\n\t\n"));
  EXPECT_EQ(helpText.find("--debug"), std::string_view::npos);
  EXPECT_EQ(helpText.find('%'), std::string_view::npos);
}

class ShortcutTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    MakeManager();
    savedVersion_ = version;
  }
  void TearDown() override {
    version = savedVersion_;
    BridgeTest::TearDown();
  }
  std::string savedVersion_;
};

TEST_F(ShortcutTest, HelpPrintsTheTextUnchangedAndIgnoresItsWords) {
  EXPECT_EQ(HelpProcessor(run, {"--stage", "x"}), kExitOk);
  EXPECT_EQ(out, helpText);
  EXPECT_EQ(err, "");
}

TEST_F(ShortcutTest, VersionMarksADeveloperBuild) {
  EXPECT_EQ(version, "0.1.800") << "the build passes the project version";
  EXPECT_EQ(VersionProcessor(run, {}), kExitOk);
  EXPECT_EQ(out, "0.1.800\n");

  out.clear();
  version = "0.0.0";
  EXPECT_EQ(VersionProcessor(run, {"ignored"}), kExitOk);
  EXPECT_EQ(out, "0.0.0\n*** This is a developer version of Bridge ***\n");
}

TEST_F(ShortcutTest, GetWithTheWrongNumberOfWordsShowsThemInBrackets) {
  const std::string usage =
      "invalid arguments provided for --get.\nPlease see --help for more information.\n";
  EXPECT_EQ(GetModeProcessor(run, {}), kExitStartupFailed);
  EXPECT_EQ(err, usage + "[]\n");
  err.clear();
  EXPECT_EQ(GetModeProcessor(run, {"a", "b", "c"}), kExitStartupFailed);
  EXPECT_EQ(err, usage + "[a b c]\n");
  EXPECT_EQ(out, "");
}

TEST_F(ShortcutTest, GetPrintsTheValueWithoutALineFeed) {
  WriteFile("bridge_state.json", R"({"data":{"bridge":{"break":true}}})");
  EXPECT_EQ(GetModeProcessor(run, {"BRIDGE_BREAK"}), kExitOk);
  EXPECT_EQ(out, "true");
  EXPECT_EQ(err, "");
}

TEST_F(ShortcutTest, GetFailuresEndWithNine) {
  WriteFile("other.json", R"({"data":{"bridge":{"break":true}},"adapters":null})");
  EXPECT_EQ(GetModeProcessor(run, {"project.name", "other.json"}), kExitStartupFailed);
  EXPECT_EQ(err, "unable to retrieve resource project.name: no resource named project.name\n");

  err.clear();
  WriteFile("empty.json", R"({"data":{}})");
  EXPECT_EQ(GetModeProcessor(run, {"Bridge.Break", "empty.json"}), kExitStartupFailed);
  EXPECT_EQ(err, "unable to retrieve resource Bridge.Break: no value available for Bridge.Break\n");

  err.clear();
  EXPECT_EQ(GetModeProcessor(run, {"bridge.break", "missing.json"}), kExitStartupFailed);
  EXPECT_TRUE(err.starts_with("Error loading state file: ")) << err;
  EXPECT_NE(err.find("missing.json"), std::string::npos) << err;
  EXPECT_EQ(out, "");
}

// A store that the last full run left declared through .bridge/schema.json.
class GetWithSchemaFileTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    WriteFile(".bridge/schema.json",
              R"({"version":"0.0.1","schema":{"project.name":{"type":"string"},)"
              R"("project.tags":{"type":"[]string"},"build.count":{"type":"int"},)"
              R"("build.ratio":{"type":"float"}}})");
    MakeManager();
    WriteFile("bridge_state.json", R"({"data":{"project":{"name":"100%","tags":["a","b"]},)"
                                   R"("build":{"count":-42,"ratio":0.5}}})");
  }
};

TEST_F(GetWithSchemaFileTest, TextsAndWholeNumbersPrintAndOtherKindsDoNot) {
  EXPECT_EQ(GetModeProcessor(run, {"project.name"}), kExitOk);
  EXPECT_EQ(out, "100%");
  out.clear();
  EXPECT_EQ(GetModeProcessor(run, {"PROJECT_NAME"}), kExitOk);
  EXPECT_EQ(out, "100%");
  out.clear();
  EXPECT_EQ(GetModeProcessor(run, {"build.count"}), kExitOk);
  EXPECT_EQ(out, "-42");
  out.clear();
  for (const char* key : {"project.tags", "build.ratio"}) {
    err.clear();
    EXPECT_EQ(GetModeProcessor(run, {key}), kExitStartupFailed) << key;
    EXPECT_EQ(err, "unable to convert resource value for output\n") << key;
  }
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace bridge
