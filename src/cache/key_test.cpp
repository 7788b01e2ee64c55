#include "cache/key.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/system.h"

namespace cache {
namespace {

class KeyTest : public ::testing::Test {
 public:
  void SetUp() override {
    auto made = platform::MakeTempDir("keytest");
    ASSERT_TRUE(made);
    dir_ = std::make_unique<platform::TempDir>(std::move(*made));
    root_ = platform::ToPath(dir_->Path());
    reset();
  }
  void reset() {
    std::filesystem::remove_all(root_ / "in");
    write("in/a.txt", "alpha");
    write("in/b.txt", "beta");
    write("tool", "#!/bin/sh\n");
    inputs_.type = "ConfiguredExecutable";
    inputs_.config = R"({"command":["./tool"]})";
    inputs_.command = {(root_ / "tool").string()};
    inputs_.exchange = R"({"app":{"version":"1"}})";
    inputs_.values = {{"app.version", "1"}, {"app.name", std::nullopt}};
    inputs_.env = {"KEYTEST_VARIABLE"};
    inputs_.files = {"in/*.txt"};
    inputs_.root = root_.string();
    (void)platform::UnsetEnv("KEYTEST_VARIABLE");
  }
  void TearDown() override { (void)platform::UnsetEnv("KEYTEST_VARIABLE"); }

  void write(const std::string& path, const std::string& content) {
    std::filesystem::create_directories((root_ / path).parent_path());
    std::ofstream(root_ / path, std::ios::binary | std::ios::trunc) << content;
  }
  StepKey key() {
    auto made = ComputeKey(inputs_);
    EXPECT_TRUE(made) << made.error().Text();
    return made.value_or(StepKey{});
  }

  std::unique_ptr<platform::TempDir> dir_;
  std::filesystem::path root_;
  KeyInputs inputs_;
};

TEST_F(KeyTest, PartsInOrderWithoutValues) {
  const StepKey made = key();
  std::vector<std::string> names;
  for (const KeyPart& part : made.parts) names.push_back(part.name);
  EXPECT_EQ(names, (std::vector<std::string>{"format", "platform", "type", "config", "command",
                                             "exchange", "value app.version", "value app.name",
                                             "env KEYTEST_VARIABLE", "file in/a.txt",
                                             "file in/b.txt", "program " + inputs_.command[0]}));
  EXPECT_EQ(made.hex.size(), 64u);
  EXPECT_EQ(made.hex, KeyOfParts(made.parts));
  EXPECT_EQ(made.hex, key().hex) << "the same inputs give the same key";
  for (const KeyPart& part : made.parts) {
    EXPECT_TRUE(part.hash == "unset" || part.hash.size() == 64) << part.name;
    EXPECT_EQ(part.hash.find("alpha"), std::string::npos);
  }
}

// Each change of one input changes the key, and the difference names it.
TEST_F(KeyTest, EveryInputCounts) {
  struct Case {
    std::string what;
    std::function<void(KeyTest&)> change;
    std::vector<std::string> said;
  };
  const std::string program = (root_ / "tool").string();
  const Case cases[] = {
      {"file", [](KeyTest& t) { t.write("in/a.txt", "ALPHA"); }, {"file in/a.txt changed"}},
      {"new file", [](KeyTest& t) { t.write("in/c.txt", "c"); }, {"file in/c.txt is new"}},
      {"gone file",
       [](KeyTest& t) { std::filesystem::remove(t.root_ / "in/b.txt"); },
       {"file in/b.txt is gone"}},
      {"value",
       [](KeyTest& t) {
         t.inputs_.values[0].second = "2";
         t.inputs_.exchange = R"({"app":{"version":"2"}})";
       },
       {"value app.version changed"}},
      {"value set", [](KeyTest& t) { t.inputs_.values[1].second = "x"; }, {"value app.name set"}},
      {"env empty",
       [](KeyTest&) { ASSERT_TRUE(platform::SetEnv("KEYTEST_VARIABLE", "")); },
       {"variable KEYTEST_VARIABLE set"}},
      {"program",
       [](KeyTest& t) { t.write("tool", "#!/bin/sh\necho\n"); },
       {"program " + program + " changed"}},
      {"command",
       [](KeyTest& t) {
         t.inputs_.command.push_back("--fast");
         t.inputs_.config = R"({"command":["./tool","--fast"]})";
       },
       {"command changed"}},
      {"type", [](KeyTest& t) { t.inputs_.type = "other"; }, {"type changed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    const StepKey before = key();
    c.change(*this);
    const StepKey now = key();
    EXPECT_NE(now.hex, before.hex);
    EXPECT_EQ(KeyDifferences(before.parts, now.parts), c.said);
    EXPECT_TRUE(KeyDifferences(now.parts, now.parts).empty());
  }
}

TEST_F(KeyTest, UnsetAndEmptyVariablesDiffer) {
  const std::string unset = key().hex;
  ASSERT_TRUE(platform::SetEnv("KEYTEST_VARIABLE", ""));
  const StepKey empty = key();
  ASSERT_TRUE(platform::SetEnv("KEYTEST_VARIABLE", "x"));
  const StepKey set = key();
  EXPECT_NE(unset, empty.hex);
  EXPECT_NE(empty.hex, set.hex);
  EXPECT_EQ(KeyDifferences(set.parts, empty.parts),
            std::vector<std::string>{"variable KEYTEST_VARIABLE changed"});
  (void)platform::UnsetEnv("KEYTEST_VARIABLE");
  EXPECT_EQ(KeyDifferences(set.parts, key().parts),
            std::vector<std::string>{"variable KEYTEST_VARIABLE unset"});
}

TEST_F(KeyTest, MissingProgramIsNoKey) {
  inputs_.command = {"no-such-program-anywhere-on-path"};
  EXPECT_FALSE(ComputeKey(inputs_));
  EXPECT_FALSE(FindProgram("no-such-program-anywhere-on-path"));
}

}  // namespace
}  // namespace cache
