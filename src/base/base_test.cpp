#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/letter_case.h"
#include "base/quote.h"
#include "base/utf8.h"

namespace base {
namespace {

using namespace std::string_literals;

TEST(ErrorTest, AdviceStaysOutOfTheTextAndIsFoundThroughWraps) {
  const Error plain("no way");
  EXPECT_EQ(plain.Advice(), "");
  const Error advised = Error("refused").WithAdvice("do this instead");
  EXPECT_EQ(advised.Text(), "refused");
  EXPECT_EQ(advised.Advice(), "do this instead");
  const Error wrapped = advised.Wrap("while loading").Wrap("start-up");
  EXPECT_EQ(wrapped.Text(), "start-up: while loading: refused");
  EXPECT_EQ(wrapped.Advice(), "do this instead");
  // The nearest advice wins.
  EXPECT_EQ(advised.Wrap("outer").WithAdvice("outer advice").Advice(), "outer advice");
}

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

// The Unicode character data as Debian's unicode-data package installs it; the tests that read
// it are skipped where it is not installed.
constexpr const char* kUnicodeDataDir = "/usr/share/unicode/";

// Code point -> mapping, from a file of the character data: field `field` of UnicodeData.txt,
// or the C and S entries of CaseFolding.txt (field < 0). Empty when the file cannot be read.
std::map<char32_t, char32_t> readMapping(const std::string& file, int field) {
  std::map<char32_t, char32_t> mapping;
  std::ifstream in(kUnicodeDataDir + file);
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    std::vector<std::string> fields;
    std::stringstream parts(line);
    for (std::string part; std::getline(parts, part, ';');) {
      const size_t start = part.find_first_not_of(' ');
      fields.push_back(start == std::string::npos ? "" : part.substr(start));
    }
    if (field >= 0) {
      if (fields.size() > static_cast<size_t>(field) && !fields[field].empty()) {
        mapping[std::stoul(fields[0], nullptr, 16)] = std::stoul(fields[field], nullptr, 16);
      }
    } else if (fields.size() >= 3 && (fields[1] == "C" || fields[1] == "S")) {
      mapping[std::stoul(fields[0], nullptr, 16)] = std::stoul(fields[2], nullptr, 16);
    }
  }
  return mapping;
}

const std::map<char32_t, char32_t>& lowerCaseData() {
  static const auto mapping = readMapping("UnicodeData.txt", 13);
  return mapping;
}

const std::map<char32_t, char32_t>& caseFoldingData() {
  static const auto mapping = readMapping("CaseFolding.txt", -1);
  return mapping;
}

std::string utf8(char32_t c) {
  std::string out;
  AppendUtf8(out, c);
  return out;
}

// Letters whose lower case is no ASCII rule's, and the signs where the two mappings differ.
struct LetterCase {
  char32_t c;
  char32_t lower;
  char32_t folded;
};
constexpr LetterCase kLetters[] = {
    {U'\u03A3', U'\u03C3', U'\u03C3'},  // GREEK CAPITAL SIGMA
    {U'\u03C2', U'\u03C2', U'\u03C3'},  // final sigma: lower case already, folds to sigma
    {U'\u0388', U'\u03AD', U'\u03AD'},  // EPSILON WITH TONOS
    {U'\u03F4', U'\u03B8', U'\u03B8'},  // CAPITAL THETA SYMBOL
    {U'\u0416', U'\u0436', U'\u0436'},  // CYRILLIC ZHE
    {U'\u0400', U'\u0450', U'\u0450'},  // CYRILLIC IE WITH GRAVE
    {U'\u04C0', U'\u04CF', U'\u04CF'},  // CYRILLIC PALOCHKA
    {U'\uFF21', U'\uFF41', U'\uFF41'},  // FULLWIDTH A
    {U'\uFF3A', U'\uFF5A', U'\uFF5A'},  // FULLWIDTH Z
    {U'\u0130', U'i', U'\u0130'},       // I WITH DOT ABOVE: lower-cases to i, folds to none
    {U'\u1E9E', U'\u00DF', U'\u00DF'},  // CAPITAL SHARP S
    {U'\u212A', U'k', U'k'},            // KELVIN SIGN
    {U'\u212B', U'\u00E5', U'\u00E5'},  // ANGSTROM SIGN
    {U'\u2126', U'\u03C9', U'\u03C9'},  // OHM SIGN
    {U'\u017F', U'\u017F', U's'},       // LONG S
    {U'\u00B5', U'\u00B5', U'\u03BC'},  // MICRO SIGN
    {U'\u13A0', U'\uAB70', U'\u13A0'},  // CHEROKEE A: folds to the capital
    {U'\uAB70', U'\uAB70', U'\u13A0'},
    {U'\u2160', U'\u2170', U'\u2170'},              // ROMAN NUMERAL ONE
    {U'\U00010400', U'\U00010428', U'\U00010428'},  // DESERET LONG I
    {U'\U0001E900', U'\U0001E922', U'\U0001E922'},  // ADLAM ALIF
    {U'\u0131', U'\u0131', U'\u0131'},              // DOTLESS i
    {U'\u00DF', U'\u00DF', U'\u00DF'},              // SHARP S: only a mapping into "ss"
};

TEST(LetterCase, TheTableOfLetters) {
  for (const LetterCase& l : kLetters) {
    SCOPED_TRACE(utf8(l.c));
    EXPECT_EQ(LowerCase(l.c), l.lower);
    EXPECT_EQ(FoldCase(l.c), l.folded);
    EXPECT_EQ(ToLower("X." + utf8(l.c) + "_Y"), "x." + utf8(l.lower) + "_y");
  }
}

TEST(LetterCase, TheTableOfLettersAgreesWithTheUnicodeData) {
  if (lowerCaseData().empty() || caseFoldingData().empty()) {
    GTEST_SKIP() << "no Unicode character data in " << kUnicodeDataDir;
  }
  for (const LetterCase& l : kLetters) {
    auto lower = lowerCaseData().find(l.c);
    auto folded = caseFoldingData().find(l.c);
    EXPECT_EQ(lower == lowerCaseData().end() ? l.c : lower->second, l.lower) << utf8(l.c);
    EXPECT_EQ(folded == caseFoldingData().end() ? l.c : folded->second, l.folded) << utf8(l.c);
  }
}

// Every code point, against the data the tables were generated from.
TEST(LetterCase, EveryCodePointAsTheUnicodeDataMapsIt) {
  if (lowerCaseData().empty() || caseFoldingData().empty()) {
    GTEST_SKIP() << "no Unicode character data in " << kUnicodeDataDir;
  }
  size_t lowerDiffs = 0;
  size_t foldDiffs = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    auto lower = lowerCaseData().find(c);
    auto folded = caseFoldingData().find(c);
    const char32_t wantLower = lower == lowerCaseData().end() ? c : lower->second;
    const char32_t wantFolded = folded == caseFoldingData().end() ? c : folded->second;
    if (LowerCase(c) != wantLower && lowerDiffs++ < 5) {
      ADD_FAILURE() << std::hex << "LowerCase(U+" << uint32_t(c) << ") = U+"
                    << uint32_t(LowerCase(c)) << ", the data says U+" << uint32_t(wantLower);
    }
    if (FoldCase(c) != wantFolded && foldDiffs++ < 5) {
      ADD_FAILURE() << std::hex << "FoldCase(U+" << uint32_t(c) << ") = U+" << uint32_t(FoldCase(c))
                    << ", the data says U+" << uint32_t(wantFolded);
    }
  }
  EXPECT_EQ(lowerDiffs, 0u);
  EXPECT_EQ(foldDiffs, 0u);
}

TEST(LetterCase, ToLowerKeepsMalformedBytes) {
  EXPECT_EQ(ToLower("Project_NAME"), "project_name");
  EXPECT_EQ(ToLower("\xff\xfe"), "\xff\xfe");
  // An overlong form is malformed, not the letter it would spell.
  EXPECT_EQ(ToLower("A\xC0\xAF\xE0\x80\xAF"
                    "B"),
            "a\xC0\xAF\xE0\x80\xAF"
            "b");
  EXPECT_EQ(ToLower("\xCE\xA3\xFF\xCE"), "\xCF\x83\xFF\xCE");  // a cut sequence is kept too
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
      {"\u0130", "i", false},             // I WITH DOT ABOVE folds to nothing
      {"\u13a0", "\uab70", true},         // Cherokee: the small letter folds to the capital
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
