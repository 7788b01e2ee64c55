#include "common/type_conversions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/quote.h"
#include "common/type_conversions_internal.h"
#include "common/value_test_printer.h"

namespace common {
namespace {

using Strings = std::vector<std::string>;
using Ints = std::vector<int64_t>;
using Bools = std::vector<bool>;
using Floats = std::vector<float>;

constexpr int64_t kMinInt = std::numeric_limits<int64_t>::min();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const std::vector<std::string> kTargets = {"int",      "float", "string", "bool",
                                           "[]string", "[]int", "[]bool", "[]float"};

// One cell of the conversion table: the input and the result, or nullopt when refused.
struct Cell {
  Value input;
  std::optional<Value> result;
};

struct Row {
  std::string_view typeName;
  std::vector<Cell> cells;  // in the order of kTargets
  bool dispatched = true;   // false: no converter exists for the type
};

Cell refused(Value input) {
  return Cell{std::move(input), std::nullopt};
}

std::vector<Cell> allRefused(const Value& input) {
  return std::vector<Cell>(kTargets.size(), refused(input));
}

TEST(TypeConversionsTest, EveryCellOfTheConversionTable) {
  const Value list12(List{Value(1.0), Value(2.0)});
  const std::vector<Row> rows = {
      {"string",
       {
           {Value("42"), Value(int64_t{42})},
           {Value("0.75"), Value(0.75)},
           {Value("x y"), Value("x y")},
           {Value("True"), Value(true)},
           {Value(R"(["x", "y"])"), Value(Strings{"x", "y"})},
           refused(Value("[1]")),
           refused(Value("[true]")),
           refused(Value("[1.5]")),
       }},
      {"int",
       {
           {Value(int64_t{-15}), Value(int64_t{-15})},
           refused(Value(int64_t{-15})),
           {Value(int64_t{-15}), Value("-15")},
           {Value(int64_t{-15}), Value(true)},
           refused(Value(int64_t{-15})),
           refused(Value(int64_t{-15})),
           refused(Value(int64_t{-15})),
           refused(Value(int64_t{-15})),
       }},
      {"bool",
       {
           {Value(true), Value(int64_t{1})},
           refused(Value(true)),
           {Value(true), Value("true")},
           {Value(true), Value(true)},
           refused(Value(true)),
           refused(Value(true)),
           refused(Value(true)),
           refused(Value(true)),
       }},
      {"float64",
       {
           {Value(-2.5), Value(int64_t{-2})},
           {Value(-2.5), Value(-2.5)},
           refused(Value(-2.5)),
           refused(Value(-2.5)),
           refused(Value(-2.5)),
           refused(Value(-2.5)),
           refused(Value(-2.5)),
           refused(Value(-2.5)),
       }},
      {"float32", allRefused(Value(1.5f))},
      {"[]float32",
       {
           refused(Value(Floats{1.5f})),
           refused(Value(Floats{1.5f})),
           refused(Value(Floats{1.5f})),
           refused(Value(Floats{1.5f})),
           refused(Value(Floats{1.5f})),
           refused(Value(Floats{1.5f})),
           refused(Value(Floats{1.5f})),
           {Value(Floats{1.5f, 0.1f}), Value(Floats{1.5f, 0.1f})},
       }},
      {"[]interface {}",
       {
           refused(list12),
           refused(list12),
           refused(list12),
           refused(list12),
           {Value(List{Value("a"), Value("b")}), Value(Strings{"a", "b"})},
           {list12, Value(Ints{1, 2})},
           {Value(List{Value(true), Value(false)}), Value(Bools{true, false})},
           {Value(List{Value(0.5), Value(2.0)}), Value(Floats{0.5f, 2.0f})},
       }},
      {"[]string", allRefused(Value(Strings{"1"})), false},
      {"[]int", allRefused(Value(Ints{1})), false},
      {"[]bool", allRefused(Value(Bools{true})), false},
      {"map[string]interface {}", allRefused(Value(Object{{"a", Value(1.0)}})), false},
  };

  for (const Row& row : rows) {
    ASSERT_EQ(row.cells.size(), kTargets.size()) << row.typeName;
    for (size_t i = 0; i < kTargets.size(); ++i) {
      const Cell& cell = row.cells[i];
      const std::string& target = kTargets[i];
      SCOPED_TRACE(std::string(row.typeName) + " -> " + target);
      ASSERT_EQ(TypeName(cell.input), row.typeName);
      auto converted = Convert(cell.input, target);
      if (cell.result) {
        ASSERT_TRUE(converted.has_value()) << converted.error().Text();
        EXPECT_EQ(TypeName(*converted), TypeName(*cell.result));
        EXPECT_EQ(*converted, *cell.result);
      } else {
        ASSERT_FALSE(converted.has_value()) << ToText(*converted);
        std::string expected = row.dispatched
                                   ? "Cannot convert to type " + target
                                   : "No type converts available for " + std::string(row.typeName);
        EXPECT_EQ(converted.error().Text(), expected);
      }
    }
  }
}

TEST(TypeConversionsTest, TargetsAreComparedExactlyAsSpelled) {
  const std::vector<std::pair<Value, std::string>> cases = {
      {Value("42"), "INT"},     {Value("x"), "String"},    {Value("true"), "Bool"},
      {Value("1.5"), "Float"},  {Value("[]"), "[]String"}, {Value(int64_t{1}), "Int"},
      {Value(true), "STRING"},  {Value(1.5), "FLOAT"},     {Value(Floats{}), "[]Float"},
      {Value(List{}), "[]INT"}, {Value("x"), "float64"},   {Value("x"), ""},
  };
  for (const auto& [value, target] : cases) {
    auto converted = Convert(value, target);
    ASSERT_FALSE(converted.has_value()) << target;
    EXPECT_EQ(converted.error().Text(), "Cannot convert to type " + target);
  }
}

TEST(TypeConversionsTest, NoConverterForNoValue) {
  auto converted = Convert(Value(), "string");
  ASSERT_FALSE(converted.has_value());
  EXPECT_EQ(converted.error().Text(), "No type converts available for <nil>");
}

TEST(TypeConversionsTest, TextToInt) {
  const std::vector<std::pair<std::string, int64_t>> accepted = {
      {"42", 42},
      {"+42", 42},
      {"-7", -7},
      {"0", 0},
      {"-0", 0},
      {"007", 7},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", kMinInt},
  };
  for (const auto& [text, number] : accepted) {
    auto converted = Convert(Value(text), "int");
    ASSERT_TRUE(converted.has_value()) << text << ": " << converted.error().Text();
    EXPECT_EQ(*converted, Value(number)) << text;
  }

  const std::vector<std::string> malformed = {
      "4.2", "0x10", " 42", "42 ",   "",      "+",   "-",
      "+-1", "-+1",  "++1", "1_000", "1,000", "1e3", "\xd9\xa3",  // an Arabic-Indic digit
  };
  for (const std::string& text : malformed) {
    auto converted = Convert(Value(text), "int");
    ASSERT_FALSE(converted.has_value()) << text;
    EXPECT_EQ(converted.error().Text(),
              "cannot parse " + base::QuoteVisible(text) + " as an integer");
  }

  for (std::string text :
       {"9223372036854775808", "-9223372036854775809", "+99999999999999999999"}) {
    auto converted = Convert(Value(text), "int");
    ASSERT_FALSE(converted.has_value()) << text;
    EXPECT_EQ(converted.error().Text(),
              "cannot parse " + base::QuoteVisible(text) + " as an integer: value out of range");
  }
}

TEST(TypeConversionsTest, TextToFloatAtFloat32Precision) {
  const std::vector<std::pair<std::string, double>> accepted = {
      {"0.75", 0.75},
      {"0.1", 0.10000000149011612},
      {"+1.5", 1.5},
      {"-2", -2.0},
      {"1e3", 1000.0},
      {"1E-3", static_cast<double>(0.001f)},
      {".5", 0.5},
      {"5.", 5.0},
      {"16777217", 16777216.0},
      {"3.4028235e38", static_cast<double>(std::numeric_limits<float>::max())},
      {"1e-45", static_cast<double>(std::numeric_limits<float>::denorm_min())},
      {"1e-50", 0.0},
      {"inf", kInf},
      {"+Inf", kInf},
      {"-infinity", -kInf},
      {"INFINITY", kInf},
  };
  for (const auto& [text, number] : accepted) {
    auto converted = Convert(Value(text), "float");
    ASSERT_TRUE(converted.has_value()) << text << ": " << converted.error().Text();
    ASSERT_TRUE(converted->Is<double>()) << text;
    EXPECT_EQ(converted->As<double>(), number) << text;
  }

  auto negativeUnderflow = Convert(Value("-1e-50"), "float");
  ASSERT_TRUE(negativeUnderflow.has_value());
  EXPECT_TRUE(std::signbit(negativeUnderflow->As<double>()));

  for (std::string text : {"nan", "NaN", "-nan"}) {
    auto converted = Convert(Value(text), "float");
    ASSERT_TRUE(converted.has_value()) << text;
    EXPECT_TRUE(std::isnan(converted->As<double>())) << text;
  }

  for (std::string text : {"", "abc", " 1", "1 ", "1e", "1e+", "0x1p3", "+-1", "-+1", "++1", "1,5",
                           "1_0", "--1", "in", "+"}) {
    auto converted = Convert(Value(text), "float");
    ASSERT_FALSE(converted.has_value()) << text;
    EXPECT_EQ(converted.error().Text(), "cannot parse " + base::QuoteVisible(text) + " as a float");
  }

  for (std::string text : {"1e39", "-1e39", "3.5e38", "1e400", "+123456789e300"}) {
    auto converted = Convert(Value(text), "float");
    ASSERT_FALSE(converted.has_value()) << text;
    EXPECT_EQ(converted.error().Text(),
              "cannot parse " + base::QuoteVisible(text) + " as a float: value out of range");
  }
}

TEST(TypeConversionsTest, TextToBoolTakesExactlyTwelveSpellings) {
  for (std::string text : {"1", "t", "T", "TRUE", "true", "True"}) {
    EXPECT_EQ(Convert(Value(text), "bool"), Value(true)) << text;
  }
  for (std::string text : {"0", "f", "F", "FALSE", "false", "False"}) {
    EXPECT_EQ(Convert(Value(text), "bool"), Value(false)) << text;
  }
  for (std::string text : {"yes", "no", "on", "off", "tRUE", "fALSE", "TrUe", " true", "true ", "",
                           "2", "-1", "y", "01"}) {
    auto converted = Convert(Value(text), "bool");
    ASSERT_FALSE(converted.has_value()) << text;
    EXPECT_EQ(converted.error().Text(),
              "cannot parse " + base::QuoteVisible(text) + " as a boolean");
  }
}

TEST(TypeConversionsTest, TextToStringListReadsJsonArrayOfTexts) {
  const std::vector<std::pair<std::string, Strings>> accepted = {
      {R"(["x", "y"])", {"x", "y"}},
      {R"( [ "a\n\u00e9" ] )", {"a\n\xc3\xa9"}},
      {"[]", {}},
      {"null", {}},
      {R"(["a", null])", {"a", ""}},
  };
  for (const auto& [text, list] : accepted) {
    auto converted = Convert(Value(text), "[]string");
    ASSERT_TRUE(converted.has_value()) << text << ": " << converted.error().Text();
    EXPECT_EQ(*converted, Value(list)) << text;
  }

  const std::vector<std::pair<std::string, std::string>> refusedTexts = {
      {"[1]", "cannot read a JSON number as string (element 0)"},
      {R"(["a", true])", "cannot read a JSON bool as string (element 1)"},
      {R"(["a", ["b"]])", "cannot read a JSON array as string (element 1)"},
      {R"("x")", "cannot read a JSON string as []string"},
      {R"({"a": "b"})", "cannot read a JSON object as []string"},
      {"1", "cannot read a JSON number as []string"},
  };
  for (const auto& [text, message] : refusedTexts) {
    auto converted = Convert(Value(text), "[]string");
    ASSERT_FALSE(converted.has_value()) << text;
    EXPECT_EQ(converted.error().Text(), message);
  }

  // Texts that are no JSON at all fail with the reader's own error.
  for (std::string text : {"", "x", "a,b", "[\"a\"", R"(["a"] x)", "['a']"}) {
    auto converted = Convert(Value(text), "[]string");
    ASSERT_FALSE(converted.has_value()) << text;
    EXPECT_FALSE(converted.error().Text().empty());
  }
}

TEST(TypeConversionsTest, IntAndBoolEdges) {
  EXPECT_EQ(Convert(Value(int64_t{0}), "string"), Value("0"));
  EXPECT_EQ(Convert(Value(int64_t{0}), "bool"), Value(false));
  EXPECT_EQ(Convert(Value(kMinInt), "string"), Value("-9223372036854775808"));
  EXPECT_EQ(Convert(Value(kMinInt), "bool"), Value(true));
  EXPECT_EQ(Convert(Value(true), "int"), Value(int64_t{1}));
  EXPECT_EQ(Convert(Value(false), "int"), Value(int64_t{0}));
  EXPECT_EQ(Convert(Value(false), "string"), Value("false"));
}

TEST(TypeConversionsTest, Float64ToIntTruncates) {
  const std::vector<std::pair<double, int64_t>> cases = {
      {7.0, 7},         {7.9, 7},         {-2.5, -2},      {-0.9, 0},
      {1e300, kMinInt}, {-kInf, kMinInt}, {kNaN, kMinInt},
  };
  for (const auto& [number, result] : cases) {
    EXPECT_EQ(Convert(Value(number), "int"), Value(result)) << number;
  }
  auto same = Convert(Value(kNaN), "float");
  ASSERT_TRUE(same.has_value());
  EXPECT_TRUE(std::isnan(same->As<double>()));
}

// Lists of arbitrary values are read back from their JSON form as the typed list.
TEST(TypeConversionsTest, ListToTypedListsViaJson) {
  struct Case {
    List input;
    std::string target;
    Value result;
  };
  const std::vector<Case> cases = {
      {{Value(1.0), Value(2.0), Value()}, "[]int", Value(Ints{1, 2, 0})},
      {{Value(int64_t{5}), Value(kMinInt), Value(1e18)},
       "[]int",
       Value(Ints{5, kMinInt, 1000000000000000000})},
      // The element is read from its written digits, not from the double itself.
      {{Value(9223372036854774784.0)}, "[]int", Value(Ints{9223372036854775000})},
      {{Value(2.0f)}, "[]int", Value(Ints{2})},
      {{}, "[]int", Value(Ints{})},
      {{Value(true), Value(false), Value()}, "[]bool", Value(Bools{true, false, false})},
      {{Value("a"), Value(), Value("")}, "[]string", Value(Strings{"a", "", ""})},
      {{}, "[]string", Value(Strings{})},
      {{Value(0.1), Value(int64_t{3}), Value(), Value(1e-50)},
       "[]float",
       Value(Floats{0.1f, 3.0f, 0.0f, 0.0f})},
      {{Value(0.1f), Value(3.4028235e38f)}, "[]float", Value(Floats{0.1f, 3.4028235e38f})},
      // Exactly halfway between 1 and the next float32: its written digits lie just above,
      // so the element rounds up, as the text reads.
      {{Value(1.0000000596046448)}, "[]float", Value(Floats{1.00000012f})},
      {{Value(-0.0), Value(0.0)}, "[]int", Value(Ints{0, 0})},
  };
  for (const Case& c : cases) {
    Value input(c.input);
    auto converted = Convert(input, c.target);
    ASSERT_TRUE(converted.has_value()) << ToText(input) << ": " << converted.error().Text();
    EXPECT_EQ(*converted, c.result) << ToText(input) << " -> " << c.target;
  }

  // Zeros keep their signs through the list's JSON text (equality cannot tell them apart).
  auto zeros =
      Convert(Value(List{Value(-0.0), Value(0.0), Value(-1e-50), Value(-0.0f)}), "[]float");
  ASSERT_TRUE(zeros.has_value()) << zeros.error().Text();
  const auto* floats = zeros->If<Floats>();
  ASSERT_NE(floats, nullptr);
  ASSERT_EQ(floats->size(), 4u);
  EXPECT_EQ(std::vector<bool>({std::signbit((*floats)[0]), std::signbit((*floats)[1]),
                               std::signbit((*floats)[2]), std::signbit((*floats)[3])}),
            std::vector<bool>({true, false, true, true}));
}

TEST(TypeConversionsTest, ListElementsOfAnotherKindFailTheWholeConversion) {
  struct Case {
    List input;
    std::string target;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{Value(1.5)}, "[]int", "cannot read the JSON number 1.5 as int (element 0)"},
      {{Value(1.0), Value(1e-7)}, "[]int", "cannot read the JSON number 1e-7 as int (element 1)"},
      {{Value(1e19)},
       "[]int",
       "cannot read the JSON number 10000000000000000000 as int (element 0): value out of range"},
      {{Value(1e21)},
       "[]int",
       "cannot read the JSON number 1e+21 as int (element 0): value out of range"},
      {{Value(-9223372036854775808.0)},
       "[]int",
       "cannot read the JSON number -9223372036854776000 as int (element 0): value out of range"},
      {{Value("1")}, "[]int", "cannot read a JSON string as int (element 0)"},
      {{Value(true)}, "[]int", "cannot read a JSON bool as int (element 0)"},
      {{Value(List{Value(1.0)})}, "[]int", "cannot read a JSON array as int (element 0)"},
      {{Value("a"), Value(1.0)}, "[]string", "cannot read a JSON number as string (element 1)"},
      {{Value(Object{})}, "[]string", "cannot read a JSON object as string (element 0)"},
      {{Value(int64_t{1})}, "[]bool", "cannot read a JSON number as bool (element 0)"},
      {{Value("true")}, "[]bool", "cannot read a JSON string as bool (element 0)"},
      {{Value(1e39)},
       "[]float",
       "cannot read the JSON number 1e+39 as float32 (element 0): value out of range"},
      {{Value("0.5")}, "[]float", "cannot read a JSON string as float32 (element 0)"},
      {{Value(Strings{"a"})}, "[]string", "cannot read a JSON array as string (element 0)"},
  };
  for (const Case& c : cases) {
    Value input(c.input);
    auto converted = Convert(input, c.target);
    ASSERT_FALSE(converted.has_value()) << ToText(input) << " -> " << c.target;
    EXPECT_EQ(converted.error().Text(), c.message);
  }

  // A list that cannot be written as JSON fails with the writer's error.
  for (std::string target : {"[]int", "[]float", "[]string", "[]bool"}) {
    auto converted = Convert(Value(List{Value(kNaN)}), target);
    ASSERT_FALSE(converted.has_value()) << target;
    EXPECT_FALSE(converted.error().Text().empty());
  }
}

TEST(TypeConversionsTest, ToSliceOfTypeFillsTheGivenList) {
  Ints ints{9, 9, 9};
  ASSERT_TRUE(toSliceOfType(List{Value(4.0)}, ints).has_value());
  EXPECT_EQ(ints, Ints{4});

  Floats floats;
  ASSERT_TRUE(toSliceOfType(List{Value(0.25), Value()}, floats).has_value());
  EXPECT_EQ(floats, (Floats{0.25f, 0.0f}));

  Bools bools;
  ASSERT_TRUE(toSliceOfType(List{Value(true)}, bools).has_value());
  EXPECT_EQ(bools, Bools{true});

  Strings strings{"stale"};
  auto status = toSliceOfType(List{Value("a"), Value(int64_t{1})}, strings);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().Text(), "cannot read a JSON number as string (element 1)");
}

TEST(TypeConversionsTest, ConstructorsAcceptOnlyTheirOwnAlternative) {
  const std::vector<Value> values = {
      Value(),        Value(int64_t{1}),   Value(1.0),       Value(1.0f),
      Value(true),    Value("x"),          Value(Strings{}), Value(Ints{}),
      Value(Bools{}), Value(Floats{1.5f}), Value(List{}),    Value(Object{}),
  };
  for (const Value& value : values) {
    std::string_view name = TypeName(value);
    SCOPED_TRACE(std::string(name));
    auto check = [&](const auto& converter, std::string_view own, std::string_view message) {
      if (name == own) {
        EXPECT_TRUE(converter.has_value());
      } else {
        ASSERT_FALSE(converter.has_value());
        EXPECT_EQ(converter.error().Text(), message);
      }
    };
    check(NewStringConverter(value), "string", "not a string");
    check(NewIntConverter(value), "int", "not an int");
    check(NewBoolConverter(value), "bool", "not a boolean value");
    check(NewFloat32Converter(value), "float32", "not a float32 value");
    check(NewFloat64Converter(value), "float64", "not a float64 value");
    check(NewFloat32SliceConverter(value), "[]float32", "not a float32 list value");

    auto any = NewInterfaceConverter(value);
    if (value.HasValue()) {
      ASSERT_TRUE(any.has_value());
      EXPECT_EQ(any->value, value);
    } else {
      ASSERT_FALSE(any.has_value());
      EXPECT_EQ(any.error().Text(), "not an interface");
    }
  }

  auto floats = NewFloat32SliceConverter(Value(Floats{1.5f}));
  ASSERT_TRUE(floats.has_value());
  EXPECT_EQ(floats->value, Floats{1.5f});
}

TEST(TypeConversionsTest, InterfaceConverterRefusesValuesThatAreNoList) {
  auto converter = NewInterfaceConverter(Value("x"));
  ASSERT_TRUE(converter.has_value());
  auto converted = converter->To("[]string");
  ASSERT_FALSE(converted.has_value());
  EXPECT_EQ(converted.error().Text(), "cannot read a JSON string as []string");
  EXPECT_EQ(converter->To("string").error().Text(), "Cannot convert to type string");
}

TEST(ConversionCheckTest, RangeAndLossAreNamedWithTheResource) {
  struct Case {
    Value value;
    std::string to;
    bool fits;
    std::string loss;
  };
  const std::vector<Case> cases = {
      {Value(5.5), "int", true,
       "the value 5.5 for the int resource 'a.b' was stored as 5: the fraction was cut off"},
      {Value(-2.5), "int", true,
       "the value -2.5 for the int resource 'a.b' was stored as -2: the fraction was cut off"},
      {Value(true), "int", true,
       "the truth value true for the int resource 'a.b' was stored as the number 1"},
      {Value(false), "int", true,
       "the truth value false for the int resource 'a.b' was stored as the number 0"},
      {Value(7.0), "int", true, ""},
      {Value(-9223372036854775808.0), "int", true, ""},
      {Value(9223372036854775808.0), "int", false, ""},
      {Value(1e20), "int", false, ""},
      {Value(std::nan("")), "int", false, ""},
      {Value(5.5), "float", true, ""},
      {Value(true), "bool", true, ""},
      {Value("5"), "int", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToText(c.value) + " to " + c.to);
    const Status fits = CheckRange(c.value, c.to, "a.b");
    EXPECT_EQ(fits.has_value(), c.fits);
    if (!fits) {
      EXPECT_EQ(fits.error().Text(),
                "the value " + ToText(c.value) +
                    " for the resource 'a.b' lies outside the range of its type 'int' "
                    "(-9223372036854775808 to 9223372036854775807)");
    }
    EXPECT_EQ(ConversionLoss(c.value, c.to, "a.b"), c.loss);
  }
}

}  // namespace
}  // namespace common
