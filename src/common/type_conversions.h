// Conversion of values to the value that a declared type holds.
#pragma once

#include <string_view>

#include "common/error.h"
#include "common/value.h"

namespace common {

/// Converts `val` to the value held by declared type `to` ("int", "float", "string", "bool",
/// "[]string", "[]int", "[]bool", "[]float"; compared exactly as spelled), or fails.
/// Pure: changes nothing, keeps no state.
Result<Value> Convert(const Value& val, std::string_view to);

}  // namespace common
