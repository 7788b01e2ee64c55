// The converter records behind Convert and the text and list readers they use. For the
// conversion code and its tests; everyone else calls Convert.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/value.h"

namespace common {

/// Converts a text: "int", "float", "string", "bool" and "[]string".
struct StringConverter {
  std::string value;
  Result<Value> To(std::string_view typeName) const;
};

/// Converts an integer: "int", "string" (decimal) and "bool" (true when not 0).
struct IntConverter {
  int64_t value = 0;
  Result<Value> To(std::string_view typeName) const;
};

/// Converts a boolean: "int" (1 or 0), "string" ("true" or "false") and "bool".
struct BoolConverter {
  bool value = false;
  Result<Value> To(std::string_view typeName) const;
};

/// A single float32 converts to nothing.
struct Float32Converter {
  float value = 0;
  Result<Value> To(std::string_view typeName) const;
};

/// Converts a double: "int" (TruncateToInt64) and "float".
struct Float64Converter {
  double value = 0;
  Result<Value> To(std::string_view typeName) const;
};

/// Converts a list of float32 values: "[]float" only.
struct Float32SliceConverter {
  std::vector<float> value;
  Result<Value> To(std::string_view typeName) const;
};

/// Converts a list of arbitrary values to "[]string", "[]int", "[]bool" and "[]float" by
/// writing it as JSON and reading that back as the typed list.
struct InterfaceConverter {
  Value value;
  Result<Value> To(std::string_view typeName) const;
};

/// Each constructor accepts only its own alternative ("not a string", "not an int", ...);
/// NewInterfaceConverter refuses only no value.
Result<StringConverter> NewStringConverter(const Value& value);
Result<IntConverter> NewIntConverter(const Value& value);
Result<BoolConverter> NewBoolConverter(const Value& value);
Result<Float32Converter> NewFloat32Converter(const Value& value);
Result<Float64Converter> NewFloat64Converter(const Value& value);
Result<Float32SliceConverter> NewFloat32SliceConverter(const Value& value);
Result<InterfaceConverter> NewInterfaceConverter(const Value& value);

/// Fills `out` with the elements of `value` read back from its JSON form: a JSON element of
/// another kind fails, a number that is not whole or beyond the int64 range fails for
/// integers, a number beyond the float32 range fails for float32, null gives the zero value.
Status toSliceOfType(const List& value, std::vector<int64_t>& out);
Status toSliceOfType(const List& value, std::vector<bool>& out);
Status toSliceOfType(const List& value, std::vector<float>& out);
Status toSliceOfType(const List& value, std::vector<std::string>& out);

/// An optional "+" or "-" and one or more ASCII digits, inside the int64 range.
Result<int64_t> parseInt(std::string_view text);
/// A decimal floating-point number (optional sign, fraction and exponent) or inf, infinity,
/// nan by name, rounded to the nearest float32; magnitudes beyond the float32 range fail,
/// magnitudes below it give zero.
Result<float> parseFloat32(std::string_view text);
/// Exactly 1 t T TRUE true True, or 0 f F FALSE false False.
Result<bool> parseBool(std::string_view text);
/// A JSON array of texts; null gives an empty list.
Result<std::vector<std::string>> parseStringList(std::string_view text);

}  // namespace common
