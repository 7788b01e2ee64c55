// What the writer, the readers and the merge of data and state documents share, and the two
// readers behind ReadStateFile and UnmarshalJSON, for the tests and fuzz targets that check them
// against each other; everyone else calls the public functions.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/error.h"
#include "common/state_file.h"
#include "common/storage.h"
#include "common/value.h"

namespace common::internal {

/// The number of elements of a list value, or -1 for a value that is no list.
ptrdiff_t ListLength(const Value& value);

/// `value` as the declared type `type` demands, or the reading error naming `key`. A list whose
/// elements already are of a typed list's element type becomes that list directly, as Convert
/// would make it; everything else goes through Convert.
/// A value out of the type's range is refused (CheckRange); what a conversion loses goes into
/// `note` (ConversionLoss) when given.
Result<Value> ToDeclaredType(Value value, std::string_view type, std::string_view key,
                             std::string* note = nullptr);

/// Reads a state document in one pass over the text, without building a JSON tree. Returns
/// false, with `stateFile` unchanged, whenever it is not certain to give what the general
/// reader gives (any syntax error, a repeated member name, a value that does not convert, deep
/// nesting, a byte-order mark, ...); the caller then uses the general reader.
bool FastReadStateFile(StateFile& stateFile, std::string_view text);

/// The general state document reader: parses the first JSON value, then reads the tree.
Status GeneralReadStateFile(StateFile& stateFile, std::string_view text);

/// FastReadStateFile for a data document that must be the whole of `text`.
bool FastUnmarshalJSON(Storage& store, std::string_view text);

/// The general data document reader.
Status GeneralUnmarshalJSON(Storage& store, std::string_view text);

}  // namespace common::internal
