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

// Decodes one UTF-8 sequence at the start of `text`; returns its length and sets `rune`, or
// returns 0 for a malformed sequence (overlong forms, surrogates and values above U+10FFFF
// included).
size_t decodeRune(std::string_view text, char32_t& rune) {
  auto byte = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char b0 = byte(0);
  if (b0 < 0x80) {
    rune = b0;
    return 1;
  }
  size_t length = 0;
  char32_t minimum = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    rune = b0 & 0x1F;
    minimum = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    rune = b0 & 0x0F;
    minimum = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    rune = b0 & 0x07;
    minimum = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    rune = (rune << 6) | (byte(i) & 0x3F);
  }
  if (rune < minimum || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return 0;
  return length;
}

// Code points shown as escapes: controls, spaces other than the blank, line and paragraph
// separators, invisible format characters, private use and noncharacters. Other unassigned
// code points are kept as they are.
bool isPrintable(char32_t r) {
  struct Range {
    char32_t first, last;
  };
  static constexpr Range kHidden[] = {
      {0x0000, 0x001F},   {0x007F, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},
      {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},
      {0x08E2, 0x08E2},   {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},
      {0x2028, 0x202F},   {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},
      {0xE000, 0xF8FF},   {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},
      {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
      {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
  };
  if ((r & 0xFFFE) == 0xFFFE) return false;  // U+xFFFE and U+xFFFF in every plane
  for (const Range& range : kHidden) {
    if (r < range.first) return true;
    if (r <= range.last) return false;
  }
  return true;
}

void appendHex(std::string& out, uint32_t value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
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

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    char32_t rune = 0;
    size_t length = decodeRune(text, rune);
    if (length == 0) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(text[0]), 2);
      text.remove_prefix(1);
      continue;
    }
    switch (rune) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (isPrintable(rune)) {
          out.append(text.substr(0, length));
        } else if (rune < 0x20 || rune == 0x7F) {
          out += "\\x";
          appendHex(out, rune, 2);
        } else if (rune < 0x10000) {
          out += "\\u";
          appendHex(out, rune, 4);
        } else {
          out += "\\U";
          appendHex(out, rune, 8);
        }
    }
    text.remove_prefix(length);
  }
  out += '"';
  return out;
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
