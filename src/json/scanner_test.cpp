#include "json/scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace json {
namespace {

using namespace std::string_literals;

// Each escape decodes to its byte or code point; anything off the grammar is refused.
TEST(ScannerTest, StringsDecodeEveryEscapeAndRefuseTheRest) {
  struct Case {
    std::string text;
    bool ok;
    std::string decoded;
  };
  const std::vector<Case> cases = {
      {R"("\"\\\/\b\f\n\r\t")", true, "\"\\/\b\f\n\r\t"},
      {R"("a\u0041\u00e9\u20AC\uD83D\uDE00z")", true, "aA\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z"},
      {R"("\u0000")", true, "\0"s},
      {"\"\xE2\x82\xAC\"", true, "\xE2\x82\xAC"},
      {R"("\x")", false, ""},
      {R"("\u12")", false, ""},
      {R"("\u12G4")", false, ""},
      {R"("\uD800\u0041")", false, ""},
      {R"("\uD800x")", false, ""},
      {R"("\uDE00")", false, ""},
      {"\"\xE2\x82\"", false, ""},
      {"\"\x7F\"", true, "\x7F"},
      {"\"a\nb\"", false, ""},
      {R"("open)", false, ""},
      {R"("\)", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Scanner scanner(c.text);
    std::string out = "old";
    const bool ok = scanner.String(out) && scanner.AtEnd();
    EXPECT_EQ(ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(out, c.decoded);
    }
  }
}

// A plain string is taken only where the text is its value byte for byte.
TEST(ScannerTest, PlainStringsArePrintableAsciiWithoutEscapes) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"(" a.b ~{}")", true},    {R"("")", true},     {R"("a\"b")", false}, {"\"\x7F\"", false},
      {"\"caf\xC3\xA9\"", false}, {"\"a\tb\"", false}, {R"("open)", false},
  };
  for (const auto& [text, ok] : cases) {
    SCOPED_TRACE(text);
    Scanner scanner(text);
    std::string_view out;
    ASSERT_EQ(scanner.PlainString(out), ok);
    if (ok) {
      EXPECT_EQ(out, std::string_view(text).substr(1, text.size() - 2));
    }
  }
}

TEST(ScannerTest, NumbersFollowTheGrammarAndAreFinite) {
  struct Case {
    std::string_view text;
    bool ok;  // read as a number, and nothing left
    double value;
  };
  const Case cases[] = {
      {"0", true, 0},         {"-0.5", true, -0.5}, {"12e2", true, 1200}, {"1E-2", true, 0.01},
      {"1.5e+3", true, 1500}, {"1.", false, 0},     {".5", false, 0},     {"-", false, 0},
      {"+1", false, 0},       {"1e", false, 0},     {"1e+", false, 0},    {"01", false, 0},
      {"-01", false, 0},      {"1e999", false, 0},  {"0x10", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Scanner scanner(c.text);
    double out = -1;
    EXPECT_EQ(scanner.Number(out) && scanner.AtEnd(), c.ok);
    if (c.ok) {
      EXPECT_EQ(out, c.value);
    }
  }
}

// Skip passes over containers nested up to kMaxDepth, counted from the depth it is given.
TEST(ScannerTest, SkipStopsBeyondTheDepthLimit) {
  const auto nested = [](int levels) {
    return std::string(static_cast<size_t>(levels), '[') + "{\"k\":[1,true,null,\"s\"]}" +
           std::string(static_cast<size_t>(levels), ']');
  };
  const int limit = Scanner::kMaxDepth;
  EXPECT_TRUE(Scanner(nested(limit - 2)).Skip(0));
  EXPECT_FALSE(Scanner(nested(limit - 1)).Skip(0));
  EXPECT_TRUE(Scanner(nested(limit - 4)).Skip(2));
  EXPECT_FALSE(Scanner(nested(limit - 3)).Skip(2));
  for (std::string_view bad : {"[1,]", "{\"a\" 1}", "{\"a\":1,}", "[tru]", "nul", "{1:2}", "]"}) {
    EXPECT_FALSE(Scanner(bad).Skip(0)) << bad;
  }
}

}  // namespace
}  // namespace json
