#include "json/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/quote.h"

namespace json {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// ---------------------------------------------------------------------------------------------
// Number format

struct DoubleCase {
  double value;
  std::string_view text;
};

TEST(FormatDouble, ShortestPlainOrExponent) {
  const DoubleCase cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {7.0, "7"},
      {-7.0, "-7"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123.456, "123.456"},
      {1e15, "1000000000000000"},
      {1e20, "100000000000000000000"},
      {9.999999999999999e20, "999999999999999900000"},
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {1.2345e25, "1.2345e+25"},
      {1e100, "1e+100"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {1e-6, "0.000001"},
      {0.000001234, "0.000001234"},
      {9.99999e-7, "9.99999e-7"},
      {1e-7, "1e-7"},
      {1.5e-8, "1.5e-8"},
      {-1e-10, "-1e-10"},
      {1e-100, "1e-100"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) {
    Result<std::string> text = FormatDouble(c.value);
    ASSERT_TRUE(text) << c.text;
    EXPECT_EQ(*text, c.text);
  }
}

struct FloatCase {
  float value;
  std::string_view text;
};

TEST(FormatFloat32, ShortestForFloat) {
  const FloatCase cases[] = {
      {0.0f, "0"},
      {-0.0f, "-0"},
      {0.1f, "0.1"},
      {1.1f, "1.1"},
      {3.14159f, "3.14159"},
      {16777216.0f, "16777216"},
      {1e20f, "100000000000000000000"},
      {1e21f, "1e+21"},
      {3.4028235e38f, "3.4028235e+38"},
      // The bounds are compared as float32: the float nearest 1e-6 is below 1e-6 as a double
      // but still plain.
      {1e-6f, "0.000001"},
      {9.9e-7f, "9.9e-7"},
      {1e-45f, "1e-45"},
  };
  for (const auto& c : cases) {
    Result<std::string> text = FormatFloat32(c.value);
    ASSERT_TRUE(text) << c.text;
    EXPECT_EQ(*text, c.text);
  }
}

TEST(FormatDouble, NonFiniteIsAnError) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(FormatDouble(nan).error().Text(), "json: unsupported value: NaN");
  EXPECT_EQ(FormatDouble(inf).error().Text(), "json: unsupported value: +Inf");
  EXPECT_EQ(FormatDouble(-inf).error().Text(), "json: unsupported value: -Inf");
  EXPECT_EQ(FormatFloat32(std::numeric_limits<float>::quiet_NaN()).error().Text(),
            "json: unsupported value: NaN");
  EXPECT_EQ(FormatFloat32(-std::numeric_limits<float>::infinity()).error().Text(),
            "json: unsupported value: -Inf");
}

TEST(Writer, IntegersInDecimal) {
  Writer w;
  w.BeginArray();
  w.Int(0);
  w.Int(-42);
  w.Int(std::numeric_limits<int64_t>::min());
  w.Int(std::numeric_limits<int64_t>::max());
  w.Uint(std::numeric_limits<uint64_t>::max());
  w.EndArray();
  EXPECT_EQ(std::move(w).Finish().value(),
            "[0,-42,-9223372036854775808,9223372036854775807,18446744073709551615]");
}

TEST(Writer, KeysAreEscapedLikeStrings) {
  Writer w;
  w.BeginObject();
  w.Key("a<b\n");
  w.String("\xff");
  w.EndObject();
  EXPECT_EQ(std::move(w).Finish().value(), R"({"a\u003cb\n":"\ufffd"})");
}

// ---------------------------------------------------------------------------------------------
// Layout

void writeSample(Writer& w) {
  w.BeginObject();
  w.Key("a");
  w.Int(1);
  w.Key("b");
  w.BeginArray();
  w.EndArray();
  w.Key("c");
  w.BeginObject();
  w.EndObject();
  w.Key("d");
  w.BeginArray();
  w.Double(1.5);
  w.BeginObject();
  w.Key("e");
  w.Null();
  w.Key("f");
  w.Bool(true);
  w.EndObject();
  w.Float32(0.1f);
  w.EndArray();
  w.Key("g");
  w.String("x");
  w.EndObject();
}

TEST(Writer, CompactLayout) {
  Writer w;
  writeSample(w);
  EXPECT_EQ(std::move(w).Finish().value(),
            R"({"a":1,"b":[],"c":{},"d":[1.5,{"e":null,"f":true},0.1],"g":"x"})");
}

TEST(Writer, IndentedLayout) {
  Writer w(/*indent=*/true);
  writeSample(w);
  EXPECT_EQ(std::move(w).Finish().value(),
            "{\n"
            "  \"a\": 1,\n"
            "  \"b\": [],\n"
            "  \"c\": {},\n"
            "  \"d\": [\n"
            "    1.5,\n"
            "    {\n"
            "      \"e\": null,\n"
            "      \"f\": true\n"
            "    },\n"
            "    0.1\n"
            "  ],\n"
            "  \"g\": \"x\"\n"
            "}");
}

TEST(Writer, IndentedTopLevelScalarAndEmptyContainers) {
  for (auto [build, text] : std::vector<std::pair<void (*)(Writer&), std::string_view>>{
           {[](Writer& w) { w.Int(3); }, "3"},
           {[](Writer& w) { w.BeginObject(), w.EndObject(); }, "{}"},
           {[](Writer& w) { w.BeginArray(), w.EndArray(); }, "[]"},
           {[](Writer& w) { w.BeginArray(), w.BeginArray(), w.EndArray(), w.EndArray(); },
            "[\n  []\n]"},
       }) {
    Writer w(/*indent=*/true);
    build(w);
    EXPECT_EQ(std::move(w).Finish().value(), text);
  }
}

TEST(Writer, NonFiniteFailsTheWholeDocument) {
  for (double bad :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    Writer w(/*indent=*/true);
    w.BeginObject();
    w.Key("ok");
    w.Int(1);
    w.Key("bad");
    w.Double(bad);
    w.Key("later");
    w.Float32(std::numeric_limits<float>::quiet_NaN());
    w.EndObject();
    Result<std::string> text = std::move(w).Finish();
    ASSERT_FALSE(text);
    // The first failure is the one reported.
    EXPECT_EQ(text.error().Text(),
              std::isnan(bad) ? "json: unsupported value: NaN" : "json: unsupported value: +Inf");
  }
}

TEST(Writer, UnbalancedCallsAreErrors) {
  const std::vector<void (*)(Writer&)> misuses = {
      [](Writer&) {},                                                 // nothing written
      [](Writer& w) { w.BeginObject(); },                             // left open
      [](Writer& w) { w.BeginObject(), w.Key("a"), w.EndObject(); },  // name without value
      [](Writer& w) { w.BeginObject(), w.Int(1), w.EndObject(); },    // value without name
      [](Writer& w) { w.BeginArray(), w.Key("a"), w.Int(1), w.EndArray(); },
      [](Writer& w) { w.BeginArray(), w.EndObject(); },
      [](Writer& w) { w.EndArray(); },
      [](Writer& w) { w.Int(1), w.Int(2); },  // two top-level values
  };
  for (size_t i = 0; i < misuses.size(); ++i) {
    Writer w;
    misuses[i](w);
    Result<std::string> text = std::move(w).Finish();
    EXPECT_FALSE(text) << "case " << i << " wrote " << text.value_or("");
    if (!text) {
      EXPECT_TRUE(text.error().Text().starts_with("json: ")) << text.error().Text();
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Writing documents

TEST(Write, DocumentNumbersStringsAndKeyOrder) {
  Result<Document> doc = Parse(
      R"({"b":[1,-2,18446744073709551615,1.0,1.5e300,1e-7,0.5],"a":"<&>","B":null,"é":true,"aa":{"z":1,"y":2}})");
  ASSERT_TRUE(doc) << doc.error().Text();

  EXPECT_EQ(
      Write(*doc, false, false).value(),
      R"({"b":[1,-2,18446744073709551615,1,1.5e+300,1e-7,0.5],"a":"\u003c\u0026\u003e","B":null,"é":true,"aa":{"z":1,"y":2}})");
  // Ascending byte order at every level: "B" < "a" < "aa" < "b" < "é".
  EXPECT_EQ(
      Write(*doc, false, true).value(),
      R"({"B":null,"a":"\u003c\u0026\u003e","aa":{"y":2,"z":1},"b":[1,-2,18446744073709551615,1,1.5e+300,1e-7,0.5],"é":true})");
  EXPECT_EQ(Write(*doc, true, true).value(),
            "{\n  \"B\": null,\n  \"a\": \"\\u003c\\u0026\\u003e\",\n  \"aa\": {\n    \"y\": 2,\n"
            "    \"z\": 1\n  },\n  \"b\": [\n    1,\n    -2,\n    18446744073709551615,\n    1,\n"
            "    1.5e+300,\n    1e-7,\n    0.5\n  ],\n  \"é\": true\n}");
}

TEST(Write, ValueInsideWriterOutput) {
  Writer w(/*indent=*/true);
  w.BeginObject();
  w.Key("data");
  w.Value(Parse(R"({"x":[]})").value(), true);
  w.Key("n");
  w.Value(Document(), true);
  w.EndObject();
  EXPECT_EQ(std::move(w).Finish().value(),
            "{\n  \"data\": {\n    \"x\": []\n  },\n  \"n\": null\n}");
}

TEST(Write, NonFiniteInDocumentIsAnError) {
  Document doc = Document::object();
  doc["x"] = Document::array({1, std::numeric_limits<double>::quiet_NaN()});
  Result<std::string> text = Write(doc, true, true);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().Text(), "json: unsupported value: NaN");
}

TEST(Write, DeepDocumentDoesNotRecurse) {
  constexpr int kDepth = 100000;
  Document doc = Document::array();
  Document* inner = &doc;
  for (int i = 1; i < kDepth; ++i) {
    inner->push_back(Document::array());
    inner = &inner->back();
  }
  EXPECT_EQ(Write(doc, false, true).value(), std::string(kDepth, '[') + std::string(kDepth, ']'));
}

TEST(Write, ReadBackGivesTheSameDocument) {
  const std::string text =
      R"({"list":[0.1,1e-7,1e+21,-0,12345678901234567,"\u2028\u0001x"],"obj":{"k":{}},"t":false})";
  Result<Document> doc = Parse(text);
  ASSERT_TRUE(doc);
  Result<std::string> written = Write(*doc, true, false);
  ASSERT_TRUE(written);
  Result<Document> again = Parse(*written);
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(*again, *doc);
  EXPECT_EQ(Write(*again, false, false).value(), Write(*doc, false, false).value());
}

// ---------------------------------------------------------------------------------------------
// Raw JSON text

TEST(Writer, RawTextKeepsItsTokensAndTakesTheWritersLayout) {
  const std::string text =
      " {\"n\" : [1.50, 1E+2, -0, 123456789012345678901234567890, true, null],"
      "\r\n\t\"a\":1, \"a\":2, \"s\":\"caf\\u00e9 \\\" \\\\ { [ ,:\","
      " \"e\": { }, \"l\": [ ]} ";
  Writer compact;
  compact.BeginArray();
  compact.Raw(text);
  compact.EndArray();
  EXPECT_EQ(std::move(compact).Finish().value(),
            R"([{"n":[1.50,1E+2,-0,123456789012345678901234567890,true,null],"a":1,"a":2,)"
            R"("s":"caf\u00e9 \" \\ { [ ,:","e":{},"l":[]}])");

  Writer indented(/*indent=*/true);
  indented.BeginObject();
  indented.Key("k");
  indented.Raw(text);
  indented.EndObject();
  EXPECT_EQ(std::move(indented).Finish().value(), R"({
  "k": {
    "n": [
      1.50,
      1E+2,
      -0,
      123456789012345678901234567890,
      true,
      null
    ],
    "a": 1,
    "a": 2,
    "s": "caf\u00e9 \" \\ { [ ,:",
    "e": {},
    "l": []
  }
})");
}

TEST(Writer, RawTextFollowsTheWritersStringRule) {
  // Characters that the writer always escapes are escaped here too; escapes stay as written.
  Writer w;
  w.Raw("[\"<a & b>\", \"\\u003c\\/\", \"\xE2\x80\xA8\xE2\x80\xA9\", \"\xC3\xA9\"]");
  EXPECT_EQ(std::move(w).Finish().value(),
            "[\"\\u003ca \\u0026 b\\u003e\",\"\\u003c\\/\",\"\\u2028\\u2029\",\"\xC3\xA9\"]");
}

TEST(Writer, RawTextThatIsNoSingleValueIsAnError) {
  for (std::string_view text : std::vector<std::string_view>{"", " ", "[1,]", "{\"a\"}", "1 2",
                                                             "[1]x", "nul", "\"a\0\""sv}) {
    Writer w;
    w.BeginArray();
    w.Raw(text);
    w.EndArray();
    auto written = std::move(w).Finish();
    ASSERT_FALSE(written.has_value()) << text;
    EXPECT_EQ(written.error().Text(), "json: invalid JSON text given as a raw value");
  }
}

TEST(SourceText, MembersElementsAndTheFirstValue) {
  const std::string text =
      "\xEF\xBB\xBF {\"Config\": 1, \"x\": \"}]\\\"\", \"\\u0063onfig\" : [1, {\"config\": 2}],"
      " \"other\": {\"config\": 3}}  trailing";
  ASSERT_TRUE(ParseFirst(text).has_value());
  EXPECT_EQ(ValueText(text), text.substr(4, text.find("  trailing") - 4));
  // Names are decoded and matched as Member() matches them: ignoring case, the last one wins.
  EXPECT_EQ(MemberText(text, "config").value_or("<none>"), R"([1, {"config": 2}])");
  EXPECT_EQ(MemberText(text, "X").value_or("<none>"), R"("}]\"")");
  EXPECT_EQ(MemberText(text, "missing"), std::nullopt);
  EXPECT_EQ(MemberText("[{\"config\":1}]", "config"), std::nullopt);

  EXPECT_EQ(ElementTexts(" [ 1.50 , \"a,]\" ,{\"b\": [2, 3]}, [], null ] "),
            (std::vector<std::string_view>{"1.50", "\"a,]\"", "{\"b\": [2, 3]}", "[]", "null"}));
  EXPECT_TRUE(ElementTexts("[]").empty());
  EXPECT_TRUE(ElementTexts("{\"a\":[1]}").empty());
}

// ---------------------------------------------------------------------------------------------
// Reading

TEST(Parse, NumberKinds) {
  Result<Document> doc = Parse(
      "[1, -2, 18446744073709551615, 123456789012345678901234567890, 1.0, -0.0, 2.5e-3, "
      "-0, 0]");
  ASSERT_TRUE(doc) << doc.error().Text();
  const Document& a = *doc;
  EXPECT_TRUE(a[0].is_number_integer());
  EXPECT_EQ(a[0].get<double>(), 1.0);
  EXPECT_EQ(a[1].get<int64_t>(), -2);
  EXPECT_EQ(a[2].get<uint64_t>(), std::numeric_limits<uint64_t>::max());
  EXPECT_TRUE(a[3].is_number_float());  // too large for an integer: read as a double
  EXPECT_DOUBLE_EQ(a[3].get<double>(), 1.2345678901234568e29);
  EXPECT_TRUE(a[4].is_number_float());
  EXPECT_TRUE(std::signbit(a[5].get<double>()));
  EXPECT_EQ(a[6].get<double>(), 2.5e-3);
  // -0 is a whole number without an integer form of its own: it reads as the double -0.
  EXPECT_TRUE(a[7].is_number_float());
  EXPECT_TRUE(std::signbit(a[7].get<double>()));
  EXPECT_FALSE(std::signbit(a[8].get<double>()));
  EXPECT_EQ(Write(a, false, false).value(),
            "[1,-2,18446744073709551615,1.2345678901234568e+29,1,-0,0.0025,-0,0]");
}

TEST(Parse, NumberOutOfRangeIsAnError) {
  for (std::string_view text : {"1e400", "[-1e400]"}) {
    Result<Document> doc = Parse(text);
    ASSERT_FALSE(doc) << text;
    EXPECT_NE(doc.error().Text().find("number overflow"), std::string::npos) << doc.error().Text();
  }
}

TEST(Parse, RepeatedMembersLastWins) {
  Result<Document> doc = Parse(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->size(), 2u);
  EXPECT_EQ((*doc)["a"], 3);
  // The member stands where its last occurrence stood.
  EXPECT_EQ(Write(*doc, false, false).value(), R"({"b":2,"a":3})");
}

TEST(Parse, RepeatedMembersInLargeObject) {
  std::string text = "{";
  for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += R"("k3":"again","k0":{"nested":1,"nested":2}})";
  Result<Document> doc = Parse(text);
  ASSERT_TRUE(doc) << doc.error().Text();
  EXPECT_EQ(doc->size(), 40u);
  EXPECT_EQ((*doc)["k3"], "again");
  EXPECT_EQ((*doc)["k0"], Parse(R"({"nested":2})").value());
  EXPECT_EQ(doc->items().begin().key(), "k1");
  EXPECT_EQ((--doc->end()).key(), "k0");
}

// The member's value as compact text, or "<none>".
std::string member(const Document& doc, std::string_view name) {
  const Document* value = Member(doc, name);
  return value ? Write(*value, false, false).value_or("<unwritable>") : "<none>";
}

TEST(Member, CaseInsensitiveLastMatchWins) {
  Result<Document> doc =
      Parse(R"({"Name":1,"other":true,"nAME":2,"version":"0.0.1","a":1,"A":2,"a":3})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(member(*doc, "name"), "2");
  EXPECT_EQ(member(*doc, "NAME"), "2");
  EXPECT_EQ(member(*doc, "Version"), R"("0.0.1")");
  // The exact repeat of "a" comes after "A", so it is the last match.
  EXPECT_EQ(member(*doc, "A"), "3");
  EXPECT_EQ(member(*doc, "nam"), "<none>");
  EXPECT_EQ(member(*doc, "names"), "<none>");
  EXPECT_EQ(member(*doc, ""), "<none>");
}

TEST(Member, NotAnObject) {
  for (std::string_view text : {"null", "[1]", R"("name")", "1"}) {
    EXPECT_EQ(Member(Parse(text).value(), "name"), nullptr) << text;
  }
}

TEST(Member, UnicodeFolding) {
  Result<Document> doc = Parse(
      R"({"\u212aey":1,"cla\u017f\u017f":2,"Ünïcode":3,"ΣΊΓΜΑ":4,"ПРИВЕТ":5,"stra\u00dfe":6,"\u00ff":7})");
  ASSERT_TRUE(doc) << doc.error().Text();
  EXPECT_EQ(member(*doc, "key"), "1");    // KELVIN SIGN folds to k
  EXPECT_EQ(member(*doc, "class"), "2");  // LONG S folds to s
  EXPECT_EQ(member(*doc, "üNÏCODE"), "3");
  EXPECT_EQ(member(*doc, "σίγμα"), "4");
  EXPECT_EQ(member(*doc, "привет"), "5");
  EXPECT_EQ(member(*doc, "strasse"), "<none>");  // no multi-letter folds
  EXPECT_EQ(member(*doc, "\u0178"), "7");
  EXPECT_EQ(member(*doc, "y"), "<none>");
}

TEST(ParseFirst, FollowingTextIsNotLookedAt) {
  struct Case {
    std::string text;
    std::string_view value;
  };
  const Case cases[] = {
      {"123abc", "123"},
      {"{}garbage", "{}"},
      {"  \n\t[1] ]", "[1]"},
      {"\"x\" \xff\xfe", R"("x")"},
      {"null null", "null"},
      {"[1]\0junk"s, "[1]"},
      {"{\"a\":{\"b\":[true]}}{\"a\":", R"({"a":{"b":[true]}})"},
  };
  for (const auto& c : cases) {
    Result<Document> doc = ParseFirst(c.text);
    ASSERT_TRUE(doc) << c.text << ": " << doc.error().Text();
    EXPECT_EQ(Write(*doc, false, false).value(), c.value);
    EXPECT_FALSE(Parse(c.text)) << "strict parse accepted " << c.text;
  }
}

TEST(ParseFirst, EmptyInputIsAnError) {
  for (std::string_view text : {"", "   ", "\n"}) {
    EXPECT_FALSE(ParseFirst(text)) << "'" << text << "'";
    EXPECT_FALSE(Parse(text)) << "'" << text << "'";
  }
}

TEST(Parse, SurroundingWhiteSpace) {
  Result<Document> doc = Parse(" \r\n\t{\"a\" : [ 1 , 2 ] }\n ");
  ASSERT_TRUE(doc);
  EXPECT_EQ(Write(*doc, false, false).value(), R"({"a":[1,2]})");
}

// Every error must be a single readable line: no library prefix, no line breaks or other
// control characters, no malformed UTF-8, and no endless echo of the input.
void expectOneLine(const std::string& message, std::string_view input) {
  EXPECT_FALSE(message.empty()) << input;
  EXPECT_EQ(message.find("[json.exception"), std::string::npos) << message;
  for (char c : message) {
    EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20) << "control byte in: " << message;
  }
  std::string quoted;
  base::AppendJsonQuoted(quoted, message);
  EXPECT_EQ(quoted.find("\\ufffd"), std::string::npos) << "malformed UTF-8 in: " << message;
  EXPECT_LT(message.size(), 300u) << message;
}

TEST(Parse, ErrorsAreOneLine) {
  const std::string longString = "\"" + std::string(100000, 'x') + "\n\"";
  const std::string cases[] = {
      "{\"a\":\n\n  x}", "[1,\r\n2,,]", "\"tab\there\"",      "\"a\xff\"",
      "{\"k\xc3\":1}",   "\"\\ud800\"", "\"bad \\q escape\"", "[1]x",
      "{\"a\" 1}",       "01",          longString,           "\"\xe2\x82\xac\xe2\x82\xac\x01\"",
  };
  for (const auto& text : cases) {
    Result<Document> doc = Parse(text);
    ASSERT_FALSE(doc) << text;
    expectOneLine(doc.error().Text(), text);
  }
}

TEST(Parse, ErrorsHoldNothingOfTheDocument) {
  // A value cut short or broken inside a document must not reach a message, whatever it holds
  // (here also a text that looks like the end of the parser's own message).
  const std::string cases[] = {
      "{\"token\": \"tok-SECRET\n\"}",  "{\"token\": tok-SECRET}",
      "{\"token\": \"tok-SECRET\\q\"}", "{\"token\": \"tok-SECRET'; expected ','\x01",
      "[\"tok-SECRET\xff\"]",           "{\"a\": 1e+SECRET}",
  };
  for (const auto& text : cases) {
    Result<Document> doc = Parse(text);
    ASSERT_FALSE(doc) << text;
    EXPECT_EQ(doc.error().Text().find("SECRET"), std::string::npos) << doc.error().Text();
    EXPECT_EQ(doc.error().Text().rfind("parse error at line ", 0), 0u) << doc.error().Text();
  }
  // What was expected is still said.
  Result<Document> doc = Parse("{\"a\" 1}");
  ASSERT_FALSE(doc);
  EXPECT_NE(doc.error().Text().find("expected ':'"), std::string::npos) << doc.error().Text();
}

TEST(Parse, ErrorNamesPosition) {
  Result<Document> doc = Parse("{\n  \"a\": tru}");
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().Text().rfind("parse error at line 2, column ", 0), 0u)
      << doc.error().Text();
  EXPECT_NE(doc.error().Text().find("invalid literal"), std::string::npos);
}

TEST(Parse, InvalidUtf8IsAnError) {
  for (std::string_view text :
       {"\"\xff\"", "{\"\xc0\xaf\":1}", "[\"ok\", \"\xed\xa0\x80\"]", "\"\xe2\x82\""}) {
    Result<Document> doc = Parse(text);
    ASSERT_FALSE(doc) << text;
    EXPECT_NE(doc.error().Text().find("UTF-8"), std::string::npos) << doc.error().Text();
    expectOneLine(doc.error().Text(), text);
  }
}

TEST(Parse, NulBytesAreErrors) {
  const std::string cases[] = {
      "\0"s, "[1]\0"s, "[1]\0junk"s, "[1,\0 2]"s, "\"a\0b\""s, "{\"a\":\n\0}"s,
  };
  for (const auto& text : cases) {
    Result<Document> doc = Parse(text);
    ASSERT_FALSE(doc) << "accepted input with a NUL at " << text.find('\0');
    EXPECT_NE(doc.error().Text().find("NUL"), std::string::npos) << doc.error().Text();
    expectOneLine(doc.error().Text(), text);
  }
  EXPECT_NE(Parse("{\"a\":\n\0}"s).error().Text().find("line 2, column 1"), std::string::npos);
  // An escaped NUL is an ordinary character.
  EXPECT_EQ(Parse(R"("a\u0000b")").value(), "a\0b"s);
}

TEST(Parse, TruncatedInput) {
  for (std::string_view text :
       {"{", "{\"a\"", "{\"a\":", "{\"a\":1", "{\"a\":1,", "[", "[1,", "\"abc", "\"ab\\", "\"\\u12",
        "tru", "nul", "-", "1e", "1.", "[{\"a\":[1,{}"}) {
    for (bool first : {false, true}) {
      Result<Document> doc = first ? ParseFirst(text) : Parse(text);
      ASSERT_FALSE(doc) << text;
      expectOneLine(doc.error().Text(), text);
    }
  }
}

std::string nested(int depth, std::string_view open, std::string_view close) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  text += "1";
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

TEST(Parse, NestingLimit) {
  for (auto [open, close] : {std::pair{"[", "]"}, std::pair{"{\"a\":", "}"}}) {
    EXPECT_TRUE(Parse(nested(kMaxDepth, open, close))) << open;
    for (int depth : {kMaxDepth + 1, 100000}) {
      for (bool first : {false, true}) {
        const std::string text = nested(depth, open, close);
        Result<Document> doc = first ? ParseFirst(text) : Parse(text);
        ASSERT_FALSE(doc) << open << " x " << depth;
        EXPECT_NE(doc.error().Text().find("nested deeper than 512"), std::string::npos)
            << doc.error().Text();
      }
    }
  }
  // Unclosed, as a truncated or hostile file would be.
  EXPECT_FALSE(Parse(std::string(100000, '[')));
  EXPECT_FALSE(Parse("[" + nested(kMaxDepth, "{\"a\":", "}") + "]"));
}

TEST(KindName, EveryKind) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"null", "null"},   {"true", "bool"},
      {"1", "number"},    {"-1", "number"},
      {"1.5", "number"},  {"\"s\"", "string"},
      {"[]", "array"},    {"{}", "object"},
      {"1e19", "number"}, {"18446744073709551615", "number"},
  };
  for (auto [text, kind] : cases) EXPECT_EQ(KindName(Parse(text).value()), kind) << text;
}

}  // namespace
}  // namespace json
