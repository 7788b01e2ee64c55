#include "common/value.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <type_traits>

namespace common {

namespace {

// Exponent form is used when the decimal exponent is below this or at least kMaxPlainExponent.
constexpr int kMinPlainExponent = -4;
constexpr int kMaxPlainExponent = 21;

template <class F>
std::string formatShortest(F value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";

  // Shortest round-trip digits in scientific form: "-d.ddde+XX".
  std::array<char, 64> buffer{};
  auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                              std::chars_format::scientific);
  std::string_view sci(buffer.data(), static_cast<size_t>(result.ptr - buffer.data()));

  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  size_t ePos = sci.find('e');
  std::string_view mantissa = sci.substr(0, ePos);
  int exponent = std::atoi(std::string(sci.substr(ePos + 1)).c_str());

  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }

  if (exponent < kMinPlainExponent || exponent >= kMaxPlainExponent) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
    return out;
  }

  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
    return out;
  }
  size_t integerDigits = static_cast<size_t>(exponent) + 1;
  if (digits.size() <= integerDigits) {
    out += digits;
    out.append(integerDigits - digits.size(), '0');
  } else {
    out.append(digits, 0, integerDigits);
    out += '.';
    out.append(digits, integerDigits);
  }
  return out;
}

void appendText(std::string& out, const Value& value);

template <class Seq, class Each>
void appendSequence(std::string& out, const Seq& seq, Each each) {
  out += '[';
  bool first = true;
  for (const auto& element : seq) {
    if (!first) out += ' ';
    first = false;
    each(element);
  }
  out += ']';
}

void appendText(std::string& out, const Value& value) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out += "<nil>";
        } else if constexpr (std::is_same_v<T, int64_t>) {
          out += std::to_string(v);
        } else if constexpr (std::is_same_v<T, double> || std::is_same_v<T, float>) {
          out += FormatFloat(v);
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::string>) {
          out += v;
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          appendSequence(out, v, [&out](const std::string& s) { out += s; });
        } else if constexpr (std::is_same_v<T, std::vector<int64_t>>) {
          appendSequence(out, v, [&out](int64_t i) { out += std::to_string(i); });
        } else if constexpr (std::is_same_v<T, std::vector<bool>>) {
          appendSequence(out, v, [&out](bool b) { out += b ? "true" : "false"; });
        } else if constexpr (std::is_same_v<T, std::vector<float>>) {
          appendSequence(out, v, [&out](float f) { out += FormatFloat(f); });
        } else if constexpr (std::is_same_v<T, List>) {
          appendSequence(out, v, [&out](const Value& e) { appendText(out, e); });
        } else {
          static_assert(std::is_same_v<T, Object>);
          out += "map[";
          bool first = true;
          for (const auto& [key, member] : v) {
            if (!first) out += ' ';
            first = false;
            out += key;
            out += ':';
            appendText(out, member);
          }
          out += ']';
        }
      },
      static_cast<const ValueVariant&>(value));
}

}  // namespace

std::string_view TypeName(const Value& value) {
  static constexpr std::string_view kNames[] = {
      "<nil>",    "int",   "float64", "float32",   "bool",           "string",
      "[]string", "[]int", "[]bool",  "[]float32", "[]interface {}", "map[string]interface {}",
  };
  static_assert(std::size(kNames) == std::variant_size_v<ValueVariant>);
  return kNames[value.index()];
}

std::string ToText(const Value& value) {
  std::string out;
  appendText(out, value);
  return out;
}

std::string FormatFloat(double value) {
  return formatShortest(value);
}
std::string FormatFloat(float value) {
  return formatShortest(value);
}

int64_t TruncateToInt64(double value) {
  // 2^63 is exact in a double; every double in [-2^63, 2^63) truncates into the int64 range.
  constexpr double kLimit = 9223372036854775808.0;
  if (std::isnan(value) || value >= kLimit || value < -kLimit) {
    return std::numeric_limits<int64_t>::min();
  }
  return static_cast<int64_t>(value);
}

}  // namespace common
