#include "common/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/quote.h"
#include "common/value_test_printer.h"

namespace common {
namespace {

TEST(ValueTest, TypeNameOfEveryAlternative) {
  const std::vector<std::pair<Value, std::string_view>> cases = {
      {Value(), "<nil>"},
      {Value(int64_t{1}), "int"},
      {Value(1.0), "float64"},
      {Value(1.0f), "float32"},
      {Value(true), "bool"},
      {Value("x"), "string"},
      {Value(std::vector<std::string>{}), "[]string"},
      {Value(std::vector<int64_t>{}), "[]int"},
      {Value(std::vector<bool>{}), "[]bool"},
      {Value(std::vector<float>{}), "[]float32"},
      {Value(List{}), "[]interface {}"},
      {Value(Object{}), "map[string]interface {}"},
  };
  for (const auto& [value, name] : cases) EXPECT_EQ(TypeName(value), name);
}

TEST(ValueTest, FormatDoubleShortestWithExponentOutsidePlainRange) {
  const std::vector<std::pair<double, std::string>> cases = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1.0, "1"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {0.10000000149011612, "0.10000000149011612"},
      {123.456, "123.456"},
      {1e6, "1000000"},
      {1e20, "100000000000000000000"},
      {123456789012345680000.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {1.23456789e21, "1.23456789e+21"},
      {1e100, "1e+100"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {0.00001, "1e-05"},
      {1.5e-7, "1.5e-07"},
      {-2.5e-10, "-2.5e-10"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(FormatFloat(value), text) << text;
}

TEST(ValueTest, FormatFloat32ShortestForFloat32) {
  const std::vector<std::pair<float, std::string>> cases = {
      {0.1f, "0.1"},
      {-0.75f, "-0.75"},
      {16777216.0f, "16777216"},
      {1e-5f, "1e-05"},
      {1e21f, "1e+21"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {std::numeric_limits<float>::infinity(), "+Inf"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(FormatFloat(value), text) << text;
}

TEST(ValueTest, ToTextOfEveryAlternative) {
  Object nested{{"z", Value(int64_t{1})}, {"a", Value(List{Value(), Value("q r")})}};
  const std::vector<std::pair<Value, std::string>> cases = {
      {Value(), "<nil>"},
      {Value(int64_t{-42}), "-42"},
      {Value(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {Value(2.5), "2.5"},
      {Value(1e21), "1e+21"},
      {Value(0.1f), "0.1"},
      {Value(true), "true"},
      {Value(false), "false"},
      {Value("text as it is \"\n"), "text as it is \"\n"},
      {Value(std::vector<std::string>{"a b", "c"}), "[a b c]"},
      {Value(std::vector<std::string>{}), "[]"},
      {Value(std::vector<int64_t>{1, -2, 3}), "[1 -2 3]"},
      {Value(std::vector<bool>{true, false}), "[true false]"},
      {Value(std::vector<float>{0.1f, 1.5f, 1e-7f}), "[0.1 1.5 1e-07]"},
      {Value(List{Value(1.0), Value("x"), Value(), Value(List{Value(false)})}),
       "[1 x <nil> [false]]"},
      {Value(Object{}), "map[]"},
      {Value(Object{{"b", Value(2.0)}, {"B", Value("u")}, {"a", Value(nested)}}),
       "map[B:u a:map[a:[<nil> q r] z:1] b:2]"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(ToText(value), text) << text;
}

TEST(ValueTest, TruncateToInt64TowardZeroOrSmallestOutsideRange) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  const std::vector<std::pair<double, int64_t>> cases = {
      {7.0, 7},
      {7.9, 7},
      {-2.5, -2},
      {-0.5, 0},
      {9223372036854774784.0, 9223372036854774784},  // largest double below 2^63
      {-9223372036854775808.0, kMin},
      {9223372036854775808.0, kMin},
      {-9223372036854777856.0, kMin},
      {1e300, kMin},
      {std::numeric_limits<double>::infinity(), kMin},
      {-std::numeric_limits<double>::infinity(), kMin},
      {std::numeric_limits<double>::quiet_NaN(), kMin},
  };
  for (const auto& [value, result] : cases) EXPECT_EQ(TruncateToInt64(value), result) << value;
}

}  // namespace
}  // namespace common
