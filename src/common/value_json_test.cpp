#include "common/value_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "common/value_test_printer.h"
#include "json/json.h"

namespace common {
namespace {

std::string written(const Value& value) {
  json::Writer writer;
  WriteValue(writer, value);
  auto text = std::move(writer).Finish();
  EXPECT_TRUE(text.has_value()) << text.error().Text();
  return text.value_or("");
}

TEST(ValueJsonTest, ReadsOpenStructureWithEveryNumberAsDouble) {
  auto value = ParseValue(
      R"({"b":[1,2.5,null,true,"x",{"z":{}}],"a":-3,"big":18446744073709551615,"neg":-9223372036854775808})");
  ASSERT_TRUE(value.has_value()) << value.error().Text();
  ASSERT_TRUE(value->Is<Object>());
  const Object& object = value->As<Object>();
  ASSERT_EQ(object.size(), 4u);
  EXPECT_EQ(object.at("a"), Value(-3.0));
  EXPECT_EQ(object.at("big"), Value(18446744073709551615.0));
  EXPECT_EQ(object.at("neg"), Value(-9223372036854775808.0));
  const Value expectedList(List{Value(1.0), Value(2.5), Value(), Value(true), Value("x"),
                                Value(Object{{"z", Value(Object{})}})});
  EXPECT_EQ(object.at("b"), expectedList);
  EXPECT_EQ(TypeName(object.at("b")), "[]interface {}");
}

TEST(ValueJsonTest, ReadsScalarsAtTopLevel) {
  EXPECT_EQ(ParseValue("null"), Value());
  EXPECT_EQ(ParseValue("7"), Value(7.0));
  EXPECT_EQ(ParseValue("false"), Value(false));
  EXPECT_EQ(ParseValue(R"("a\u00e9")"), Value("a\xc3\xa9"));
  EXPECT_EQ(ParseValue("[]"), Value(List{}));
}

TEST(ValueJsonTest, RepeatedMemberKeepsTheLastValue) {
  auto value = ParseValue(R"({"k":1,"k":2})");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, Value(Object{{"k", Value(2.0)}}));
}

TEST(ValueJsonTest, ParseValueRefusesMalformedText) {
  for (std::string_view text : {"", "[1,", "{\"a\"}", "1 2", "[1] x", "nul"}) {
    auto value = ParseValue(text);
    EXPECT_FALSE(value.has_value()) << text;
    if (!value) {
      EXPECT_FALSE(value.error().Text().empty());
    }
  }
}

json::Document nestedArrays(int depth) {
  json::Document doc = json::Document::array();
  for (int i = 1; i < depth; ++i) {
    json::Document outer = json::Document::array();
    outer.push_back(std::move(doc));
    doc = std::move(outer);
  }
  return doc;
}

TEST(ValueJsonTest, NestingIsBoundedByMaxDepth) {
  auto deepest = ValueFromJson(nestedArrays(json::kMaxDepth));
  ASSERT_TRUE(deepest.has_value()) << deepest.error().Text();

  // A document built in memory is not bounded by the parser; the reader bounds it itself.
  auto tooDeep = ValueFromJson(nestedArrays(json::kMaxDepth + 1));
  EXPECT_FALSE(tooDeep.has_value());

  std::string text(json::kMaxDepth + 1, '[');
  text.append(json::kMaxDepth + 1, ']');
  EXPECT_FALSE(ParseValue(text).has_value());
}

TEST(ValueJsonTest, WritesEveryAlternative) {
  const std::vector<std::pair<Value, std::string>> cases = {
      {Value(), "null"},
      {Value(int64_t{-9007199254740993}), "-9007199254740993"},
      {Value(7.0), "7"},
      {Value(0.1), "0.1"},
      {Value(1e21), "1e+21"},
      {Value(0.1f), "0.1"},
      {Value(true), "true"},
      {Value("a\"<b>\n"), R"("a\"\u003cb\u003e\n")"},
      {Value(std::vector<std::string>{"x", ""}), R"(["x",""])"},
      {Value(std::vector<int64_t>{1, -2}), "[1,-2]"},
      {Value(std::vector<bool>{true, false}), "[true,false]"},
      {Value(std::vector<float>{0.1f, 3.4028235e38f}), "[0.1,3.4028235e+38]"},
      {Value(std::vector<float>{}), "[]"},
      {Value(List{Value(), Value(1.5), Value(List{}), Value(Object{})}), "[null,1.5,[],{}]"},
      {Value(Object{{"b", Value(int64_t{2})},
                    {"\xc3\xa9", Value(true)},
                    {"B", Value(List{Value("x")})},
                    {"a", Value(Object{{"y", Value()}, {"x", Value(1.0)}})}}),
       "{\"B\":[\"x\"],\"a\":{\"x\":1,\"y\":null},\"b\":2,\"\xc3\xa9\":true}"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(written(value), text) << text;
}

TEST(ValueJsonTest, WritesIndentedThroughTheWriter) {
  json::Writer writer(true);
  WriteValue(writer, Value(Object{{"a", Value(List{Value(1.0)})}}));
  auto text = std::move(writer).Finish();
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "{\n  \"a\": [\n    1\n  ]\n}");
}

TEST(ValueJsonTest, NonFiniteNumbersAreAnEncodingError) {
  const std::vector<Value> cases = {
      Value(std::numeric_limits<double>::quiet_NaN()),
      Value(List{Value(1.0), Value(std::numeric_limits<double>::infinity())}),
      Value(std::vector<float>{-std::numeric_limits<float>::infinity()}),
      Value(Object{{"k", Value(std::numeric_limits<float>::quiet_NaN())}}),
  };
  for (const Value& value : cases) {
    json::Writer writer;
    WriteValue(writer, value);
    EXPECT_FALSE(std::move(writer).Finish().has_value()) << ToText(value);
  }
}

TEST(ValueJsonTest, WrittenValuesReadBackUnchanged) {
  const Value value(Object{
      {"list", Value(List{Value(0.1), Value(-2.0), Value(1e-7), Value(1.7976931348623157e308),
                          Value("\xe2\x80\xa8 & \x01"), Value()})},
      {"nested", Value(Object{{"deep", Value(List{Value(Object{{"t", Value(true)}})})}})},
      {"", Value("empty name")},
  });
  auto back = ParseValue(written(value));
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_EQ(ToText(*back), ToText(value));
  EXPECT_EQ(written(*back), written(value));
}

}  // namespace
}  // namespace common
