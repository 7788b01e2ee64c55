// The names of the json library for headers that only pass documents and writers along: the
// document type is declared, not defined, so the full nlohmann/json library stays out. Code that
// builds or looks into a Document includes json/json.h.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"

namespace json {

/// An order-preserving DOM: object members keep the order in which they were read.
/// For repeated member names the last member wins, with its value and at its position.
using Document = nlohmann::ordered_json;

// Errors are the system's error values; their text is one readable line.
using base::Error;
using base::Result;

/// Deepest nesting of arrays and objects the readers accept; deeper input is an error,
/// so that no reader or converter recurses without bound.
inline constexpr int kMaxDepth = 512;

class Writer;

}  // namespace json
