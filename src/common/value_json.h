// Values to and from JSON: the open-structure reading of documents and the writing of values.
#pragma once

#include <string_view>

#include "common/error.h"
#include "common/value.h"
#include "json/json_fwd.h"

namespace common {

/// Reads a parsed document as an open structure: null gives no value, every number (whole
/// ones too) a double, arrays a List, objects an Object. Nesting deeper than json::kMaxDepth
/// is an error, so that reading never recurses without bound.
Result<Value> ValueFromJson(const json::Document& doc);

/// Parses `text` (exactly one JSON value) and reads it as ValueFromJson does.
Result<Value> ParseValue(std::string_view text);

/// Writes `value` as the next value of `writer`: integers as integers, doubles and float32
/// values (lists of float32 included) in their shortest forms, objects with their members in
/// ascending byte order of the names, no value as null. NaN and infinities leave the writer
/// with its encoding error.
void WriteValue(json::Writer& writer, const Value& value);

}  // namespace common
