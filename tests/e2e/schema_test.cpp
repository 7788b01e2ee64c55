// --model and --schema.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace e2e {
namespace {

using testing::HasSubstr;

constexpr std::string_view kVersionError =
    "[Bridge] ERROR: the schema version is different than the current version '0.0.1' supported";

class SchemaTest : public E2ETest {
 protected:
  static std::string OneKey(const std::string& key, const std::string& version = "0.0.1") {
    return SchemaDocument(
        R"({")" + key + R"(":{"type":"string","description":"About )" + key + R"("}})", version);
  }
};

TEST_F(SchemaTest, TheDefaultSchemaListsOneResource) {
  RunResult run = Bridge({"--schema"});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out,
            "bridge.break\n  (bool) Resource that will be used to break the build(non-zero exit "
            "code from Norvane Bridge)\n");
  EXPECT_TRUE(NothingWritten());
}

TEST_F(SchemaTest, KeysArePaddedToTheLongest) {
  Write("model.json", SchemaDocument(R"({"longer.key":{"type":"int","description":"L"},)"
                                     R"("a.b":{"type":"[]string"}})"));
  RunResult run = Bridge({"--schema", "--model", "model.json", "ignored=word"});
  EXPECT_EQ(run.code, 0) << run.out;
  EXPECT_EQ(run.out,
            "a.b         \n  ([]string) \n"
            "bridge.break\n  (bool) Resource that will be used to break the build(non-zero exit "
            "code from Norvane Bridge)\n"
            "longer.key  \n  (int) L\n");
  EXPECT_TRUE(NothingWritten());
}

TEST_F(SchemaTest, TheListingShowsWhatIsDeclaredWhenItRuns) {
  Write("before.json",
        "[" + ScriptAdapter("b", "none", "x.sh", {}, {}, R"({"before.key":{"type":"string"}})") +
            "]");
  Write(
      "after.json",
      "[" + ScriptAdapter("a", "none", "x.sh", {}, {}, R"({"after.key":{"type":"string"}})") + "]");
  Write("env.json",
        "[" + ScriptAdapter("e", "none", "x.sh", {}, {}, R"({"env.key":{"type":"string"}})") + "]");
  RunResult run = Bridge({"--adapters", "before.json", "--schema", "--adapters", "after.json"},
                         {"BRIDGE_ADAPTERS=env.json"});
  EXPECT_EQ(run.code, 0);
  EXPECT_THAT(run.out, HasSubstr("before.key"));
  EXPECT_THAT(run.out, testing::Not(HasSubstr("after.key")));
  EXPECT_THAT(run.out, testing::Not(HasSubstr("env.key")));
}

TEST_F(SchemaTest, ModelFileDeclaresResourcesForTheRun) {
  Write("model.json", OneKey("project.name"));
  RunResult run = Bridge({"--model", "model.json", "project.name=x"});
  EXPECT_EQ(run.code, 0) << run.out;
  EXPECT_EQ(ReadJson("bridge_state.json")["data"]["project"]["name"], "x");
  // The schema file keeps the declaration for later runs here.
  EXPECT_EQ(Bridge({"project.name=y"}).code, 0);
  EXPECT_EQ(ReadJson("bridge_state.json")["data"]["project"]["name"], "y");
}

TEST_F(SchemaTest, OnlyTheCurrentVersionIsAccepted) {
  for (const char* version : {"0.0.2", "0.0.1 "}) {
    Write("model.json", OneKey("project.name", version));
    RunResult run = Bridge({"--model", "model.json"});
    EXPECT_EQ(run.code, 1) << version;
    const auto lines = EventLines(run.out);
    const int index = LineIndex(lines, std::string(kVersionError));
    ASSERT_GE(index, 0) << run.out;
    EXPECT_EQ(lines[index + 1], "") << "the message ends with a line feed of its own";
    EXPECT_TRUE(NothingWritten());
  }
}

TEST_F(SchemaTest, ADirectoryIsReadInNameOrder) {
  Write("models/b.json", OneKey("second.key", "0.0.2"));
  Write("models/a.json", OneKey("first.key"));
  RunResult run = Bridge({"--model", "models", "--schema"});
  EXPECT_EQ(run.code, 1) << run.out;
  EXPECT_TRUE(HasLine(EventLines(run.out), std::string(kVersionError)));

  std::filesystem::remove(Path("models/b.json"));
  Write("models/c.json", OneKey("third.key"));
  RunResult fine = Bridge({"--model", "models", "--schema"});
  EXPECT_EQ(fine.code, 0) << fine.out;
  EXPECT_THAT(fine.out, HasSubstr("first.key"));
  EXPECT_THAT(fine.out, HasSubstr("third.key"));

  MakeDir("empty");
  EXPECT_EQ(Bridge({"--model", "empty"}).code, 0);
}

TEST_F(SchemaTest, EveryFailureEndsWithOne) {
  Write("readme/README", "not a schema\n");
  Write("nested/inner/a.json", OneKey("inner.key"));
  Write("broken.json", "{\"version\":");
  Write("default.json", SchemaDocument(R"({"bridge.break":{"type":"bool"}})"));
  Write("oneword.json", OneKey("project"));
  for (const char* path :
       {"missing.json", "readme", "nested", "broken.json", "default.json", "oneword.json"}) {
    RunResult run = Bridge({"--model", path});
    EXPECT_EQ(run.code, 1) << path;
    EXPECT_THAT(run.out, HasSubstr("[Bridge] ERROR: ")) << path;
    EXPECT_TRUE(NothingWritten()) << path;
  }
}

}  // namespace
}  // namespace e2e
