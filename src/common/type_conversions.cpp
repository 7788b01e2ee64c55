#include "common/type_conversions.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

#include "base/quote.h"
#include "common/type_conversions_internal.h"
#include "common/value_json.h"
#include "json/json.h"

namespace common {

namespace {

std::unexpected<Error> refuse(std::string_view typeName) {
  return Fail(fmt::format("Cannot convert to type {}", typeName));
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The decimal exponent e with 0.1 <= |number| / 10^e < 1 for a syntactically valid decimal
// number, saturated far beyond the float range; tells overflow from underflow.
int64_t decimalMagnitude(std::string_view text) {
  size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  int64_t magnitude = 0;
  bool seenNonZero = false;
  for (; i < text.size() && isDigit(text[i]); ++i) {
    if (text[i] != '0') seenNonZero = true;
    if (seenNonZero) ++magnitude;
  }
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && isDigit(text[i]); ++i) {
      if (seenNonZero) continue;
      if (text[i] != '0') {
        seenNonZero = true;
      } else {
        --magnitude;
      }
    }
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t exponent = 0;
    for (; i < text.size() && isDigit(text[i]); ++i) {
      if (exponent < 1'000'000) exponent = exponent * 10 + (text[i] - '0');
    }
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude;
}

// Rounds the text of a number to float32; `what` names the number in messages.
Result<float> toFloat32(std::string_view text, std::string_view what) {
  std::string_view body = text;
  if (!body.empty() && body.front() == '+') {
    body.remove_prefix(1);
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) body = {};
  }
  if (!body.empty()) {
    const char* end = body.data() + body.size();
    float result = 0;
    auto [ptr, ec] = std::from_chars(body.data(), end, result, std::chars_format::general);
    if (ptr == end && ec == std::errc()) return result;
    if (ptr == end && ec == std::errc::result_out_of_range) {
      if (decimalMagnitude(body) <= 0) return body.front() == '-' ? -0.0f : 0.0f;
      return Fail(fmt::format("cannot parse {} as {}: value out of range", what, "a float"));
    }
  }
  return Fail(fmt::format("cannot parse {} as a float", what));
}

// Element kinds of the typed lists, for messages.
template <class T>
constexpr std::string_view kElementName = "";
template <>
constexpr std::string_view kElementName<int64_t> = "int";
template <>
constexpr std::string_view kElementName<bool> = "bool";
template <>
constexpr std::string_view kElementName<float> = "float32";
template <>
constexpr std::string_view kElementName<std::string> = "string";

std::string numberText(const json::Document& element) {
  if (element.is_number_integer() && !element.is_number_unsigned()) {
    return std::to_string(element.get<int64_t>());
  }
  if (element.is_number_unsigned()) return std::to_string(element.get<uint64_t>());
  // A parsed number is finite, so its shortest form always exists.
  return json::FormatDouble(element.get<double>()).value_or("NaN");
}

template <class T>
Result<T> readElement(const json::Document& element, size_t index) {
  auto wrongKind = [&] {
    return Fail(fmt::format("cannot read a JSON {} as {} (element {})", json::KindName(element),
                            kElementName<T>, index));
  };
  if (element.is_null()) return T{};
  if constexpr (std::is_same_v<T, std::string>) {
    if (!element.is_string()) return wrongKind();
    return element.template get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!element.is_boolean()) return wrongKind();
    return element.template get<bool>();
  } else if constexpr (std::is_same_v<T, int64_t>) {
    if (!element.is_number()) return wrongKind();
    if (element.is_number_unsigned()) {
      uint64_t number = element.template get<uint64_t>();
      if (number <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return static_cast<int64_t>(number);
      }
      return Fail(
          fmt::format("cannot read the JSON number {} as int (element {}): value out of "
                      "range",
                      numberText(element), index));
    }
    if (element.is_number_integer()) return element.template get<int64_t>();
    // The reader gives a float for a whole number only for -0 and beyond the integer range.
    double number = element.template get<double>();
    if (number == 0) return int64_t{0};
    return Fail(fmt::format("cannot read the JSON number {} as int (element {}){}",
                            numberText(element), index,
                            std::trunc(number) == number ? ": value out of range" : ""));
  } else {
    static_assert(std::is_same_v<T, float>);
    if (!element.is_number()) return wrongKind();
    // Rounded from the number's text, as written, so that no double rounding occurs.
    std::string text = numberText(element);
    auto number = toFloat32(text, text);
    if (!number) {
      return Fail(
          fmt::format("cannot read the JSON number {} as float32 (element {}): value out "
                      "of range",
                      text, index));
    }
    return *number;
  }
}

template <class T>
Status readList(const json::Document& doc, std::vector<T>& out) {
  out.clear();
  if (doc.is_null()) return {};
  if (!doc.is_array()) {
    return Fail(fmt::format("cannot read a JSON {} as []{}", json::KindName(doc), kElementName<T>));
  }
  out.reserve(doc.size());
  size_t index = 0;
  for (const auto& element : doc) {
    auto item = readElement<T>(element, index++);
    if (!item) {
      out.clear();
      return std::unexpected(std::move(item.error()));
    }
    out.push_back(std::move(*item));
  }
  return {};
}

// Writes `value` as JSON and reads that back into `out`.
template <class T>
Status viaJson(const Value& value, std::vector<T>& out) {
  out.clear();
  json::Writer writer;
  WriteValue(writer, value);
  auto text = std::move(writer).Finish();
  if (!text) return Fail(text.error());
  auto doc = json::Parse(*text);
  if (!doc) return Fail(doc.error());
  return readList(*doc, out);
}

template <class T>
Result<Value> listViaJson(const Value& value) {
  std::vector<T> out;
  if (auto status = viaJson(value, out); !status) return std::unexpected(status.error());
  return Value(std::move(out));
}

}  // namespace

Result<int64_t> parseInt(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  bool wellFormed = !digits.empty();
  for (char c : digits) wellFormed = wellFormed && isDigit(c);
  if (!wellFormed)
    return Fail(fmt::format("cannot parse {} as an integer", base::QuoteVisible(text)));
  // from_chars takes a leading "-" but no "+".
  std::string_view number = text.front() == '+' ? digits : text;
  int64_t result = 0;
  auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), result);
  if (ec == std::errc::result_out_of_range) {
    return Fail(
        fmt::format("cannot parse {} as an integer: value out of range", base::QuoteVisible(text)));
  }
  if (ec != std::errc() || ptr != number.data() + number.size()) {
    return Fail(fmt::format("cannot parse {} as an integer", base::QuoteVisible(text)));
  }
  return result;
}

Result<float> parseFloat32(std::string_view text) {
  return toFloat32(text, base::QuoteVisible(text));
}

Result<bool> parseBool(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" ||
      text == "True") {
    return true;
  }
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" ||
      text == "False") {
    return false;
  }
  return Fail(fmt::format("cannot parse {} as a boolean", base::QuoteVisible(text)));
}

Result<std::vector<std::string>> parseStringList(std::string_view text) {
  auto doc = json::Parse(text);
  if (!doc) return Fail(doc.error());
  std::vector<std::string> out;
  if (auto status = readList(*doc, out); !status) return std::unexpected(status.error());
  return out;
}

Status toSliceOfType(const List& value, std::vector<int64_t>& out) {
  return viaJson(Value(value), out);
}
Status toSliceOfType(const List& value, std::vector<bool>& out) {
  return viaJson(Value(value), out);
}
Status toSliceOfType(const List& value, std::vector<float>& out) {
  return viaJson(Value(value), out);
}
Status toSliceOfType(const List& value, std::vector<std::string>& out) {
  return viaJson(Value(value), out);
}

Result<Value> StringConverter::To(std::string_view typeName) const {
  if (typeName == "int") {
    auto number = parseInt(value);
    if (!number) return std::unexpected(number.error());
    return Value(*number);
  }
  if (typeName == "float") {
    auto number = parseFloat32(value);
    if (!number) return std::unexpected(number.error());
    return Value(static_cast<double>(*number));
  }
  if (typeName == "string") return Value(value);
  if (typeName == "bool") {
    auto flag = parseBool(value);
    if (!flag) return std::unexpected(flag.error());
    return Value(*flag);
  }
  if (typeName == "[]string") {
    auto list = parseStringList(value);
    if (!list) return std::unexpected(list.error());
    return Value(std::move(*list));
  }
  return refuse(typeName);
}

Result<Value> IntConverter::To(std::string_view typeName) const {
  if (typeName == "int") return Value(value);
  if (typeName == "string") return Value(std::to_string(value));
  if (typeName == "bool") return Value(value != 0);
  return refuse(typeName);
}

Result<Value> BoolConverter::To(std::string_view typeName) const {
  if (typeName == "int") return Value(int64_t{value ? 1 : 0});
  if (typeName == "string") return Value(std::string(value ? "true" : "false"));
  if (typeName == "bool") return Value(value);
  return refuse(typeName);
}

Result<Value> Float32Converter::To(std::string_view typeName) const {
  return refuse(typeName);
}

Status CheckRange(const Value& value, std::string_view to, std::string_view name) {
  const double* number = value.If<double>();
  if (to != "int" || number == nullptr) return {};
  // 2^63 is exact in a double; every double in [-2^63, 2^63) truncates into the int64 range.
  constexpr double kLimit = 9223372036854775808.0;
  if (!std::isnan(*number) && *number < kLimit && *number >= -kLimit) return {};
  return Fail(fmt::format(
      "the value {} for the resource '{}' lies outside the range of its type 'int' ({} to {})",
      ToText(value), name, std::numeric_limits<int64_t>::min(),
      std::numeric_limits<int64_t>::max()));
}

std::string ConversionLoss(const Value& value, std::string_view to, std::string_view name) {
  if (to != "int") return "";
  if (const double* number = value.If<double>();
      number && std::isfinite(*number) && std::trunc(*number) != *number) {
    return fmt::format(
        "the value {} for the int resource '{}' was stored as {}: the fraction was cut off",
        ToText(value), name, TruncateToInt64(*number));
  }
  if (const bool* flag = value.If<bool>()) {
    return fmt::format("the truth value {} for the int resource '{}' was stored as the number {}",
                       *flag ? "true" : "false", name, *flag ? 1 : 0);
  }
  return "";
}

Result<Value> Float64Converter::To(std::string_view typeName) const {
  if (typeName == "int") return Value(TruncateToInt64(value));
  if (typeName == "float") return Value(value);
  return refuse(typeName);
}

Result<Value> Float32SliceConverter::To(std::string_view typeName) const {
  if (typeName == "[]float") return Value(value);
  return refuse(typeName);
}

Result<Value> InterfaceConverter::To(std::string_view typeName) const {
  if (typeName == "[]string") return listViaJson<std::string>(value);
  if (typeName == "[]int") return listViaJson<int64_t>(value);
  if (typeName == "[]bool") return listViaJson<bool>(value);
  if (typeName == "[]float") return listViaJson<float>(value);
  return refuse(typeName);
}

Result<StringConverter> NewStringConverter(const Value& value) {
  if (const auto* text = value.If<std::string>()) return StringConverter{*text};
  return Fail("not a string");
}

Result<IntConverter> NewIntConverter(const Value& value) {
  if (const auto* number = value.If<int64_t>()) return IntConverter{*number};
  return Fail("not an int");
}

Result<BoolConverter> NewBoolConverter(const Value& value) {
  if (const auto* flag = value.If<bool>()) return BoolConverter{*flag};
  return Fail("not a boolean value");
}

Result<Float32Converter> NewFloat32Converter(const Value& value) {
  if (const auto* number = value.If<float>()) return Float32Converter{*number};
  return Fail("not a float32 value");
}

Result<Float64Converter> NewFloat64Converter(const Value& value) {
  if (const auto* number = value.If<double>()) return Float64Converter{*number};
  return Fail("not a float64 value");
}

Result<Float32SliceConverter> NewFloat32SliceConverter(const Value& value) {
  if (const auto* list = value.If<std::vector<float>>()) return Float32SliceConverter{*list};
  return Fail("not a float32 list value");
}

Result<InterfaceConverter> NewInterfaceConverter(const Value& value) {
  if (!value.HasValue()) return Fail("not an interface");
  return InterfaceConverter{value};
}

namespace {

template <class Converter>
Result<Value> convertWith(const Result<Converter>& converter, std::string_view to) {
  if (!converter) return std::unexpected(converter.error());
  return converter->To(to);
}

}  // namespace

Result<Value> Convert(const Value& val, std::string_view to) {
  std::string_view from = TypeName(val);
  if (from == "string") return convertWith(NewStringConverter(val), to);
  if (from == "int") return convertWith(NewIntConverter(val), to);
  if (from == "bool") return convertWith(NewBoolConverter(val), to);
  if (from == "float32") return convertWith(NewFloat32Converter(val), to);
  if (from == "[]float32") return convertWith(NewFloat32SliceConverter(val), to);
  if (from == "float64") return convertWith(NewFloat64Converter(val), to);
  if (from == "[]interface {}") return convertWith(NewInterfaceConverter(val), to);
  return Fail(fmt::format("No type converts available for {}", from));
}

}  // namespace common
