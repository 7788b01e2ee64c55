// Readable test output for values: GoogleTest finds PrintTo by argument-dependent lookup, so a
// failed comparison shows the type name and the text form instead of raw bytes.
#pragma once

#include <ostream>

#include "common/error.h"
#include "common/value.h"

namespace common {

inline void PrintTo(const Value& value, std::ostream* os) {
  *os << TypeName(value) << "(" << ToText(value) << ")";
}

inline void PrintTo(const Result<Value>& result, std::ostream* os) {
  if (result) {
    PrintTo(*result, os);
  } else {
    *os << "error(" << result.error().Text() << ")";
  }
}

}  // namespace common
