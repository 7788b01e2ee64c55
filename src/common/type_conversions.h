// Conversion of values to the value that a declared type holds.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "common/value.h"

namespace common {

/// Refuses, before Convert, a value that the declared type `to` cannot hold: a 64-bit float
/// for "int" outside the int64 range, or NaN (Convert would give the smallest int64). The
/// message names the value, the resource `name` and the range.
Status CheckRange(const Value& value, std::string_view to, std::string_view name);

/// What converting `value` to the declared type `to` loses of what it said, as a sentence
/// naming the resource `name`: a fraction cut off (5.5 for "int") or a truth value stored as a
/// number (true for "int"); empty when nothing is lost.
std::string ConversionLoss(const Value& value, std::string_view to, std::string_view name);

/// Converts `val` to the value held by declared type `to` ("int", "float", "string", "bool",
/// "[]string", "[]int", "[]bool", "[]float"; compared exactly as spelled), or fails.
/// Pure: changes nothing, keeps no state.
Result<Value> Convert(const Value& val, std::string_view to);

}  // namespace common
