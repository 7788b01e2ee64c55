#include "common/schema_document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.h"

namespace common {
namespace {

TEST(SchemaDocumentTest, WritesTheCompactDocument) {
  const Model model{
      "0.0.1",
      {
          {"project.name", Schema{"The name of the Project being scanned", "string", false}},
          {"bridge.break",
           Schema{"Resource that will be used to break the build(non-zero exit code from Norvane "
                  "Bridge)",
                  "bool", false}},
      }};
  EXPECT_EQ(ModelToJson(model),
            R"x({"version":"0.0.1","schema":{"bridge.break":{"description":"Resource that will )x"
            R"x(be used to break the build(non-zero exit code from Norvane Bridge)","type":)x"
            R"x("bool"},"project.name":{"description":"The name of the Project being scanned",)x"
            R"x("type":"string"}}})x");
}

TEST(SchemaDocumentTest, LeavesOutEmptyMembersAndEscapesMarkup) {
  const std::vector<std::pair<Model, std::string>> cases = {
      {Model{}, R"({"version":"","schema":{}})"},
      {Model{"0.0.1", {{"a.b", Schema{}}}}, R"({"version":"0.0.1","schema":{"a.b":{}}})"},
      {Model{"0.0.1", {{"a.b", Schema{"", "int", true}}}},
       R"({"version":"0.0.1","schema":{"a.b":{"type":"int","isSensitive":true}}})"},
      {Model{"0.0.1", {{"a.b", Schema{"<x> & \"y\"", "", false}}}},
       R"({"version":"0.0.1","schema":{"a.b":{"description":"\u003cx\u003e \u0026 \"y\""}}})"},
      // Names in ascending byte order: upper case before lower case.
      {Model{"0.0.1", {{"b.b", Schema{}}, {"B.a", Schema{}}, {"a.c", Schema{}}}},
       R"({"version":"0.0.1","schema":{"B.a":{},"a.c":{},"b.b":{}}})"},
  };
  for (const auto& [model, text] : cases) EXPECT_EQ(ModelToJson(model), text);
}

TEST(SchemaDocumentTest, ReadsWhatItWrites) {
  const Model model{
      "0.0.1", {{"A_b", Schema{"d <&>", "[]float", true}}, {"c.d", Schema{"", "bool", false}}}};
  auto text = ModelToJson(model);
  ASSERT_TRUE(text);
  auto read = ParseModel(*text);
  ASSERT_TRUE(read) << read.error().Text();
  EXPECT_EQ(read->Version, model.Version);
  EXPECT_EQ(read->Schema, model.Schema);
}

TEST(SchemaDocumentTest, ReadingRules) {
  // Names of members ignore case, unknown members are ignored, null leaves a field empty.
  auto model = ParseModel(
      R"({"Version":"0.0.1","unknown":[1],"SCHEMA":{"a.b":{"Description":"x","tYpe":"int",)"
      R"("ISSENSITIVE":true,"more":{}},"c.d":null,"e.f":{"type":null,"isSensitive":null}}})");
  ASSERT_TRUE(model) << model.error().Text();
  EXPECT_EQ(model->Version, "0.0.1");
  const SchemaMap expected = {
      {"a.b", Schema{"x", "int", true}}, {"c.d", Schema{}}, {"e.f", Schema{}}};
  EXPECT_EQ(model->Schema, expected);

  // A repeated name: the last declaration wins.
  auto repeated = ParseSchemaMap(R"({"a.b":{"type":"int"},"a.b":{"type":"bool"}})");
  ASSERT_TRUE(repeated) << repeated.error().Text();
  EXPECT_EQ(*repeated, (SchemaMap{{"a.b", Schema{"", "bool", false}}}));

  EXPECT_EQ(ParseSchemaMap("null"), SchemaMap{});
}

// Documents as they are written take a one-pass reader; everything it is not sure about goes
// to the general reader. Both ways give the same model or the same message.
TEST(SchemaDocumentTest, EveryDocumentReadsAsTheGeneralReaderReadsIt) {
  const std::vector<std::string> documents = {
      R"({"version":"0.0.1","schema":{"a.b":{"description":"d","type":"int"}}})",
      " {\n \"schema\" : { \"a.b\" : { \"type\" : \"bool\" , \"isSensitive\" : false } } ,"
      " \"version\":\"1\"}\t\r\n",
      R"({"version":"0.0.1","schema":{"a.b":{"type":"int"},"a.b":{"type":"bool","isSensitive":true}}})",
      R"({"version":"0.0.1","schema":{}})",
      R"({"version":"","schema":{"a.b":{}}})",
      R"({})",
      // Each of these leaves the one-pass reader.
      R"({"version":"0.0.1","version":"0.0.2"})",
      R"({"version":"0.0.1","schema":{"a.b":{"type":"int","type":"bool"}}})",
      R"({"version":"0.0.1","schema":{"a.b":{"Type":"int","type":"bool"}}})",
      R"({"version":"0.0.1","schema":{"a.b":{"type":"int","more":1}}})",
      R"({"version":"0.0.1","schema":{"a.b":{"description":"caf\u00e9 \"x\""}}})",
      "{\"version\":\"0.0.1\",\"schema\":{\"a.b\":{\"description\":\"caf\xc3\xa9\x7f\"}}}",
      R"({"version":null,"schema":{"a.b":null}})",
      R"({"version":"0.0.1","schema":{"a.b":{"isSensitive":1}}})",
      R"({"version":"0.0.1","schema":{"a.b":{"type":"int"}}} trailing)",
      R"({"version":"0.0.1","schema":{"a.b":{"type":"int"}})",
      std::string(R"({"version":"0.0.1"})") + '\0',
      std::string(R"({"version":"0.0)") + '\0' + R"(1"})",
      "\xef\xbb\xbf{\"version\":\"0.0.1\"}",
      R"([])",
      "",
  };
  for (const std::string& text : documents) {
    SCOPED_TRACE(text);
    auto read = ParseModel(text);
    auto doc = json::Parse(text);
    auto general = doc ? ModelFromJson(*doc) : Fail(doc.error());
    ASSERT_EQ(read.has_value(), general.has_value());
    if (read) {
      EXPECT_EQ(read->Version, general->Version);
      EXPECT_EQ(read->Schema, general->Schema);
    } else {
      EXPECT_EQ(read.error().Text(), general.error().Text());
    }
    auto map = ParseSchemaMap(text);
    auto generalMap = doc ? SchemaMapFromJson(*doc) : Fail(doc.error());
    ASSERT_EQ(map.has_value(), generalMap.has_value());
    if (map) {
      EXPECT_EQ(*map, *generalMap);
    } else {
      EXPECT_EQ(map.error().Text(), generalMap.error().Text());
    }
  }
}

TEST(SchemaDocumentTest, WrongKindsAreErrors) {
  const std::vector<std::pair<std::string, std::string>> maps = {
      {"[]", "a schema must be a JSON object, found array"},
      {R"("x")", "a schema must be a JSON object, found string"},
      {R"({"a.b":[]})", "the declaration of resource 'a.b' must be a JSON object, found array"},
      {R"({"a.b":{"description":7}})",
       "the member \"description\" of the declaration of resource 'a.b' must be a string, found "
       "number"},
      {R"({"a.b":{"type":true}})",
       "the member \"type\" of the declaration of resource 'a.b' must be a string, found bool"},
      {R"({"a.b":{"isSensitive":1}})",
       "the member \"isSensitive\" of the declaration of resource 'a.b' must be a boolean, found "
       "number"},
  };
  for (const auto& [text, message] : maps) {
    auto read = ParseSchemaMap(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().Text(), message) << text;
  }
  EXPECT_EQ(ParseModel("7").error().Text(),
            "a schema document must be a JSON object, found number");
  EXPECT_FALSE(ParseModel(R"({"version":"0.0.1")"));
  EXPECT_FALSE(ParseModel(""));
}

}  // namespace
}  // namespace common
