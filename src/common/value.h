// The dynamically typed resource value, its type names and its natural text form.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace common {

struct Value;
using List = std::vector<Value>;
/// Object: map from text to value, members in ascending byte order of their names.
using Object = std::map<std::string, Value, std::less<>>;

using ValueVariant = std::variant<std::monostate,            // no value
                                  int64_t,                   // "int"
                                  double,                    // "float64"
                                  float,                     // "float32"
                                  bool,                      // "bool"
                                  std::string,               // "string"
                                  std::vector<std::string>,  // "[]string"
                                  std::vector<int64_t>,      // "[]int"
                                  std::vector<bool>,         // "[]bool"
                                  std::vector<float>,        // "[]float32"
                                  List,                      // "[]interface {}"
                                  Object>;                   // "map[string]interface {}"

/// A resource value; std::monostate is "no value". Construct with the exact alternative
/// (`Value(int64_t{5})`, `Value(std::string("x"))`); a bare literal may pick another one.
struct Value : ValueVariant {
  using ValueVariant::ValueVariant;
  Value() = default;
  Value(const char* text) : ValueVariant(std::string(text)) {}

  bool HasValue() const { return !std::holds_alternative<std::monostate>(*this); }
  template <class T>
  bool Is() const {
    return std::holds_alternative<T>(*this);
  }
  template <class T>
  const T& As() const {
    return std::get<T>(*this);
  }
  template <class T>
  T& As() {
    return std::get<T>(*this);
  }
  /// Pointer to the alternative T, or nullptr.
  template <class T>
  const T* If() const {
    return std::get_if<T>(this);
  }
};

/// The fixed type name of the value's alternative ("int", "float64", ..., "<nil>" for none).
std::string_view TypeName(const Value& value);

/// The natural text form ("%v"): texts as they are, integers in decimal, doubles in their
/// shortest round-trip digits (exponent form like 1e+21 or 1e-05 only when the decimal
/// exponent is below -4 or at least 21), true/false, lists as "[a b c]", objects as
/// "map[k:v k2:v2]" with keys sorted, no value as "<nil>".
std::string ToText(const Value& value);

/// Shortest round-trip text of a double / float in the "%v" form described above.
std::string FormatFloat(double value);
std::string FormatFloat(float value);

/// Converts a double to int64 by truncation toward zero; outside the int64 range or NaN it
/// gives the smallest int64 (never undefined behaviour).
int64_t TruncateToInt64(double value);

}  // namespace common
