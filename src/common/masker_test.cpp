#include "common/masker.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

namespace common {
namespace {

// What Mask should give, found the slow way: every byte of every occurrence marked, then each
// run of bytes covered by overlapping occurrences replaced once.
std::string maskedSlowly(std::string_view text, const std::vector<std::string>& patterns) {
  std::vector<std::pair<size_t, size_t>> found;
  for (const std::string& p : patterns) {
    if (p.size() < Masker::kMinLength || p.find('\n') != std::string::npos) continue;
    for (size_t at = text.find(p); at != std::string_view::npos; at = text.find(p, at + 1)) {
      found.emplace_back(at, at + p.size());
    }
  }
  std::sort(found.begin(), found.end());
  std::string out;
  size_t copied = 0;
  for (size_t i = 0; i < found.size();) {
    auto [begin, end] = found[i++];
    while (i < found.size() && found[i].first < end) end = std::max(end, found[i++].second);
    out.append(text.substr(copied, begin - copied));
    out.append(Masker::kMask);
    copied = end;
  }
  out.append(text.substr(copied));
  return out;
}

TEST(MaskerTest, ReplacesOccurrences) {
  struct Case {
    std::vector<std::string> patterns;
    std::string text;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{"s3cret"}, "token=s3cret; again s3cret", "token=[MASKED]; again [MASKED]"},
      {{"s3cret"}, "s3cres3cret", "s3cre[MASKED]"},  // a failed partial match restarts inside
      {{"abcd"}, "abcdabcd", "[MASKED][MASKED]"},    // touching occurrences stay two
      {{"aaaa"}, "aaaaaa", "[MASKED]"},              // overlapping ones become one
      {{"abcd", "cdef"}, "xabcdefx", "x[MASKED]x"},
      // A long pattern around shorter ones that were found first.
      {{"bcde", "ghij", "abcdefghijk"}, "abcdefghijk!", "[MASKED]!"},
      {{"bcde", "abcdefgh"}, "abcdefg", "a[MASKED]fg"},
      {{"abc", "x\ny1234"}, "abc x\ny1234", "abc x\ny1234"},  // too short, or spanning lines
      {{"ünï©ode"}, "a ünï©ode b", "a [MASKED] b"},
      {{std::string("nul\0byte", 8)}, std::string("a nul\0byte", 10), "a [MASKED]"},
      {{"zzzz"}, "", ""},
  };
  for (const Case& c : cases) {
    Masker masker(c.patterns);
    EXPECT_EQ(masker.Masked(c.text), c.want) << c.text;
  }
}

TEST(MaskerTest, UntouchedOutputWhenNothingMatches) {
  std::string out = "kept";
  EXPECT_FALSE(Masker({"secret"}).Mask("no match here", out));
  EXPECT_FALSE(Masker().Mask("secret", out));
  EXPECT_EQ(out, "kept");
  EXPECT_TRUE(Masker().Empty());
  EXPECT_TRUE(Masker({"abc", ""}).Empty());
}

TEST(MaskerTest, EveryByteValueAndAHugePatternBesideSmallOnes) {
  std::string allBytes;  // but the line feed, which no pattern holds
  for (int b = 0; b < 256; ++b) {
    if (b != '\n') allBytes += static_cast<char>(b);
  }
  // Far beyond the table's bound: left out, while the others still work.
  std::string huge;
  for (size_t i = 0; huge.size() < Masker::kMaxTableEntries / 64; ++i) huge += allBytes;
  Masker masker({huge, allBytes, "token"});
  EXPECT_EQ(masker.Masked("<" + allBytes + "> token"), "<[MASKED]> [MASKED]");
  EXPECT_EQ(masker.Masked(huge).substr(0, 8), "[MASKED]");  // its pieces still show as masked
}

TEST(MaskerTest, AgreesWithASlowSearchOnRandomTexts) {
  // Small alphabet, many overlaps: the automaton's failure links are what is under test.
  std::mt19937 random(7);
  auto word = [&](size_t length) {
    std::string w;
    for (size_t i = 0; i < length; ++i) w += "abc\n"[random() % (i % 5 == 4 ? 4 : 3)];
    return w;
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> patterns;
    for (int k = 0; k < 1 + round % 6; ++k) patterns.push_back(word(2 + random() % 7));
    const std::string text = word(random() % 60);
    EXPECT_EQ(Masker(patterns).Masked(text), maskedSlowly(text, patterns))
        << "text " << text << " first pattern " << patterns[0];
  }
}

std::vector<std::string> secretTexts(const Value& value, bool* hasShort = nullptr,
                                     bool encoded = false) {
  std::vector<std::string> texts;
  bool shortOne = false;
  AppendSecretTexts(value, texts, shortOne, encoded);
  if (hasShort) *hasShort = shortOne;
  std::sort(texts.begin(), texts.end());
  return texts;
}

TEST(MaskerTest, SecretTextsOfEveryKindOfValue) {
  using Texts = std::vector<std::string>;
  EXPECT_EQ(secretTexts(Value("hunter2")), Texts{"hunter2"});
  // As the JSON writer escapes it: quotes, backslashes, control characters, <>&, U+2028.
  EXPECT_EQ(secretTexts(Value("a\"b\\c\td<e>&\u2028")),
            (Texts{"a\"b\\c\td<e>&\u2028", "a\\\"b\\\\c\\td\\u003ce\\u003e\\u0026\\u2028"}));
  // Lines one by one (a closing carriage return dropped), and the escaped whole.
  EXPECT_EQ(secretTexts(Value("first line\r\nsecond\n")),
            (Texts{"first line", "first line\\r\\nsecond\\n", "second"}));
  EXPECT_EQ(secretTexts(Value(int64_t{987654})), Texts{"987654"});
  // A double's text form and the writer's number form differ for small magnitudes.
  EXPECT_EQ(secretTexts(Value(0.000012345)), (Texts{"0.000012345", "1.2345e-05"}));
  EXPECT_EQ(secretTexts(Value(std::vector<float>{1.25f, 31.5f})), (Texts{"1.25", "31.5"}));
  EXPECT_EQ(secretTexts(Value(std::vector<std::string>{"alpha", "beta"})),
            (Texts{"alpha", "beta"}));
  EXPECT_EQ(secretTexts(Value(std::vector<bool>{false})), Texts{"false"});
  EXPECT_EQ(secretTexts(Value(List{Value("inner1"), Value(Object{{"k", Value("deep12")}})})),
            (Texts{"deep12", "inner1"}));
  EXPECT_EQ(secretTexts(Value()), Texts{});
}

// Encoded as a tool would pass it on: each base64 alignment gives the digits that the secret
// alone decides, and the URL-encoded form where it differs.
TEST(MaskerTest, SecretsInBase64AndUrlEncodedForms) {
  using Texts = std::vector<std::string>;
  const auto encodedOnly = [](const Value& value) {
    Texts plain = secretTexts(value);
    Texts all = secretTexts(value, nullptr, /*encoded=*/true);
    Texts extra;
    std::set_difference(all.begin(), all.end(), plain.begin(), plain.end(),
                        std::back_inserter(extra));
    return extra;
  };
  // base64 of "hunter2" is aHVudGVyMg==; after one zero byte AGh1bnRlcjI=, after two
  // AABodW50ZXIy: digits that share bits with the bytes before or after are left out.
  EXPECT_EQ(encodedOnly(Value("hunter2")), (Texts{"aHVudGVyM", "h1bnRlcj", "odW50ZXIy"}));
  // YSBiL2Mr, AGEgYi9jKw==, AABhIGIvYys=.
  EXPECT_EQ(encodedOnly(Value("a b/c+")),
            (Texts{"EgYi9jK", "YSBiL2Mr", "a%20b%2Fc%2B", "hIGIvYy"}));
  // Numbers too: OTg3NjU0, ADk4NzY1NA==, AAA5ODc2NTQ=.
  EXPECT_EQ(encodedOnly(Value(int64_t{987654})), (Texts{"5ODc2NT", "OTg3NjU0", "k4NzY1N"}));
  // Each line of a text with line feeds as well as the whole.
  const Texts lines = encodedOnly(Value("line-one\nline-two"));
  for (const char* form : {"bGluZS1vbm", "bGluZS10d2", "line-one%0Aline-two"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), form), lines.end()) << form;
  }
  const Masker masker(secretTexts(Value("a b/c+"), nullptr, /*encoded=*/true));
  EXPECT_EQ(masker.Masked("x YSBiL2Mr= y AABhIGIvYys= a%20b%2Fc%2B"),
            "x [MASKED]= y AAB[MASKED]s= [MASKED]");
}

TEST(MaskerTest, ShortTextsAreLeftOutAndReported) {
  const std::vector<std::pair<Value, bool>> cases = {
      {Value("abc"), true},
      {Value(int64_t{42}), true},
      {Value(std::vector<std::string>{"long enough", "ab"}), true},
      {Value("long line\nab"), true},
      {Value(""), false},  // nothing to hide
      {Value("abcd"), false},
      {Value(std::vector<std::string>{}), false},
  };
  for (const auto& [value, wantShort] : cases) {
    bool hasShort = false;
    for (const std::string& text : secretTexts(value, &hasShort)) {
      EXPECT_GE(text.size(), Masker::kMinLength) << ToText(value);
    }
    EXPECT_EQ(hasShort, wantShort) << ToText(value);
  }
}

TEST(MaskerTest, CellHandsOutWhatWasSetLast) {
  MaskerCell cell;
  EXPECT_TRUE(cell.Get()->Empty());
  std::thread reader([&] {
    // Readers see either masker, never a torn or missing one.
    for (int i = 0; i < 1000; ++i) {
      std::shared_ptr<const Masker> m = cell.Get();
      ASSERT_NE(m, nullptr);
      const std::string seen = m->Masked("key=secret1");
      EXPECT_TRUE(seen == "key=secret1" || seen == "key=[MASKED]") << seen;
    }
  });
  cell.Set(std::make_shared<const Masker>(std::vector<std::string>{"secret1"}));
  reader.join();
  EXPECT_EQ(cell.Get()->Masked("key=secret1"), "key=[MASKED]");
  cell.Set(nullptr);
  EXPECT_TRUE(cell.Get()->Empty());
}

}  // namespace
}  // namespace common
