#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/letter_case.h"
#include "base/quote.h"
#include "base/utf8.h"

namespace base {
namespace {

using namespace std::string_literals;

TEST(Utf8Test, SequenceLengthAcceptsOnlyWellFormedUtf8) {
  const std::pair<std::string_view, size_t> cases[] = {
      {"", 0},
      {"a\xc3", 1},
      {"\xc3\xa9x", 2},
      {"\xe2\x82\xac", 3},
      {"\xf0\x9f\x98\x80", 4},
      {"\xf4\x8f\xbf\xbf", 4},  // U+10FFFF
      {"\xc3", 0},              // cut short
      {"\x80", 0},              // continuation byte first
      {"\xc0\x80", 0},          // overlong
      {"\xe0\x9f\xbf", 0},      // overlong
      {"\xed\xa0\x80", 0},      // surrogate
      {"\xf4\x90\x80\x80", 0},  // above U+10FFFF
      {"\xff", 0},
  };
  for (auto [bytes, length] : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(bytes)));
    EXPECT_EQ(Utf8SequenceLength(bytes), length);
  }
}

TEST(Utf8Test, AppendUtf8WritesTheShortestForm) {
  std::string out = "x";
  for (char32_t c : {U'A', U'\u00e9', U'\u07ff', U'\u20ac', U'\U0001F600', U'\U0010FFFF'}) {
    AppendUtf8(out, c);
  }
  EXPECT_EQ(out, "xA\xc3\xa9\xdf\xbf\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf");
}

TEST(Utf8Test, DecodeGivesTheCodePointOfWellFormedSequencesOnly) {
  const std::pair<std::string_view, char32_t> cases[] = {
      {"A", U'A'},
      {"\xc3\xa9", U'\u00e9'},
      {"\xe2\x82\xac!", U'\u20ac'},
      {"\xf4\x8f\xbf\xbf", U'\U0010FFFF'},
      {"\xc0\xaf", 0},          // overlong "/"
      {"\xe0\x80\xaf", 0},      // overlong "/"
      {"\xf0\x80\x80\xaf", 0},  // overlong "/"
      {"\xed\xbf\xbf", 0},      // surrogate
  };
  for (auto [bytes, expected] : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(bytes)));
    char32_t decoded = 0;
    const size_t length = DecodeUtf8(bytes, decoded);
    EXPECT_EQ(length, Utf8SequenceLength(bytes));
    EXPECT_EQ(decoded, expected);
  }
}

// ---------------------------------------------------------------------------------------------
// String escapes

struct QuoteCase {
  std::string text;
  std::string_view quoted;
};

TEST(AppendJsonQuoted, Escapes) {
  const QuoteCase cases[] = {
      {"", R"("")"},
      {"plain text / 123", R"("plain text / 123")"},
      {"a\"b", R"("a\"b")"},
      {"back\\slash", R"("back\\slash")"},
      {"\n\r\t", R"("\n\r\t")"},
      {"\b\f\v", R"("\u0008\u000c\u000b")"},
      {"\x01\x1f", R"("\u0001\u001f")"},
      {"a\0b"s, R"("a\u0000b")"},
      {"\x7f", "\"\x7f\""},
      {"<a href=\"x\">&amp;</a>", R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")"},
      {"\u2028 \u2029", R"("\u2028 \u2029")"},
      {"\u2027\u202a", "\"\u2027\u202a\""},
      {"é € 😀 \U0010FFFF", "\"é € 😀 \U0010FFFF\""},
      // Every byte of a malformed sequence becomes one replacement character.
      {"\xff", R"("\ufffd")"},
      {"a\xe2\x82", R"("a\ufffd\ufffd")"},
      {"\xe2\x82z", R"("\ufffd\ufffdz")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong "/"
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate U+D800
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\x80ok", R"("\ufffdok")"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendJsonQuoted(out, c.text);
    EXPECT_EQ(out, c.quoted) << "input: " << c.text;
  }
}

TEST(AppendJsonQuoted, AppendsToExistingText) {
  std::string out = "x=";
  AppendJsonQuoted(out, "<");
  EXPECT_EQ(out, R"(x="\u003c")");
}

TEST(QuoteVisible, EscapesWhatDoesNotShow) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"("")"},
      {"abc", R"("abc")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\t\r\a\b\f\v", R"("\n\t\r\a\b\f\v")"},
      {std::string("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"h\xc3\xa9llo \xe2\x82\xac \xe6\x97\xa5 \xf0\x9f\x98\x80",
       "\"h\xc3\xa9llo \xe2\x82\xac \xe6\x97\xa5 \xf0\x9f\x98\x80\""},
      {"\xff", R"("\xff")"},
      {"a\xe2\x82", R"("a\xe2\x82")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      {"\xc2\x85", R"("\u0085")"},
      {"\xc2\xa0", R"("\u00a0")"},
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xef\xbb\xbf", R"("\ufeff")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(QuoteVisible(text), quoted) << quoted;
}

TEST(QuoteMessage, EscapesQuotesBackslashesAndAsciiControlsOnly) {
  const std::pair<std::string, std::string_view> cases[] = {
      {"", R"("")"},
      {"C:\\dir\\a \"b\"", R"("C:\\dir\\a \"b\"")"},
      {"line\nfeed\r\t", R"("line\nfeed\r\t")"},
      {"\a\x1f\x7f"s + '\0', R"("\x07\x1f\x7f\x00")"},
      // Other bytes are kept, well formed or not, printable or not.
      {"\xc3\xa9 \xff \xe2\x80\xa8", "\"\xc3\xa9 \xff \xe2\x80\xa8\""},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(QuoteMessage(text), quoted) << quoted;
}

TEST(EqualCaseFolded, FoldsLettersAndKeepsMalformedBytesApart) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"Name", "nAME", true},
      {"\u212aey", "KEY", true},           // KELVIN SIGN
      {"cla\u017f\u017f", "CLASS", true},  // LONG S
      {"\u00b5", "\u039c", true},          // MICRO SIGN and capital mu
      {"\u03c2", "\u03a3", true},          // final sigma
      {"\u0178", "\u00ff", true},
      {"stra\u00dfe", "strasse", false},  // no folds into several letters
      {"\xc0\xaf", "/", false},           // an overlong form is no letter
      {"\xff", "\xfe", false},
      {"\xff", "\xff", true},
      {"ab", "abc", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualCaseFolded(c.a, c.b), c.equal) << c.a << " ~ " << c.b;
    EXPECT_EQ(EqualCaseFolded(c.b, c.a), c.equal) << c.b << " ~ " << c.a;
  }
}

}  // namespace
}  // namespace base
