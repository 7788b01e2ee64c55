#include "bridge/schema_options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge/test_support.h"

namespace bridge {
namespace {

TEST(SchemaListing, PadsEveryKeyToTheLongest) {
  EXPECT_EQ(schemaListing({}), "");
  EXPECT_EQ(schemaListing({{"bridge.break", {"bridge.break", "bool", "Breaks it"}}}),
            "bridge.break\n  (bool) Breaks it\n");
  EXPECT_EQ(
      schemaListing({{"longer.key", {"longer.key", "int", "L"}}, {"a.b", {"a.b", "[]string", ""}}}),
      "a.b       \n  ([]string) \nlonger.key\n  (int) L\n");
}

class ModelTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    MakeManager();
  }
  ExitCode Model(const std::string& path) { return OptionMap().at("--model")->Handle(run, {path}); }
  bool Declared(std::string_view key) {
    return run.manager->WithStore(
        [&](const common::Storage& store) { return store.GetResource(key).has_value(); });
  }
  static std::string SchemaFile(const std::string& version, const std::string& key) {
    return R"({"version":")" + version + R"(","schema":{")" + key + R"(":{"type":"string"}}})";
  }
};

TEST_F(ModelTest, AFileDeclaresItsResources) {
  WriteFile("schema.json", SchemaFile("0.0.1", "project.name"));
  EXPECT_FALSE(Model("schema.json").has_value());
  EXPECT_TRUE(Declared("project.name"));
}

TEST_F(ModelTest, OnlyVersionZeroZeroOneIsAccepted) {
  for (const char* version : {"0.0.2", "0.0.1 ", ""}) {
    WriteFile("schema.json", SchemaFile(version, "project.name"));
    EXPECT_EQ(Model("schema.json"), kExitOptionFailed) << version;
    EXPECT_EQ(Messages().back(),
              Error("the schema version is different than the current version '0.0.1' "
                    "supported\n"));
  }
  EXPECT_FALSE(Declared("project.name"));
}

TEST_F(ModelTest, ADirectoryIsReadInNameOrderAndStopsAtTheFirstFailure) {
  WriteFile("models/b.json", SchemaFile("0.0.2", "second.key"));
  WriteFile("models/a.json", SchemaFile("0.0.1", "first.key"));
  WriteFile("models/c.json", SchemaFile("0.0.1", "third.key"));
  EXPECT_EQ(Model("models"), kExitOptionFailed);
  EXPECT_TRUE(Declared("first.key"));
  EXPECT_FALSE(Declared("second.key"));
  EXPECT_FALSE(Declared("third.key"));
}

TEST_F(ModelTest, EveryEntryOfADirectoryIsASchemaFile) {
  WriteFile("empty/.keep", "");
  std::filesystem::remove("empty/.keep");
  EXPECT_FALSE(Model("empty").has_value()) << "an empty directory declares nothing";

  WriteFile("readme/README", "Schema files live here.");
  EXPECT_EQ(Model("readme"), kExitOptionFailed);
  EXPECT_EQ(Messages().back().level, "ERROR");

  WriteFile("nested/inner/a.json", SchemaFile("0.0.1", "inner.key"));
  EXPECT_EQ(Model("nested"), kExitOptionFailed) << "a subdirectory cannot be read as a file";
  EXPECT_FALSE(Declared("inner.key"));
}

TEST_F(ModelTest, TheStoreRefusesTheDefaultSchemaKeys) {
  WriteFile("schema.json", R"({"version":"0.0.1","schema":{"bridge.break":{"type":"bool"}}})");
  EXPECT_EQ(Model("schema.json"), kExitOptionFailed);
  EXPECT_EQ(Messages().back().level, "ERROR");
}

TEST_F(ModelTest, AMissingPathFailsWithTheReason) {
  EXPECT_EQ(Model("nowhere.json"), kExitOptionFailed);
  const Logged logged = Messages().back();
  EXPECT_EQ(logged.level, "ERROR");
  EXPECT_NE(logged.message.find("nowhere.json"), std::string::npos) << logged.message;
}

TEST_F(ModelTest, ABrokenDocumentFailsWithTheParserMessage) {
  WriteFile("schema.json", R"({"version":"0.0.1","schema":{)");
  EXPECT_EQ(Model("schema.json"), kExitOptionFailed);
  EXPECT_EQ(Messages().back().level, "ERROR");
  EXPECT_EQ(Messages().back().message.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace bridge
