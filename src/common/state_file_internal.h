// The two readers behind ReadStateFile and UnmarshalJSON, for the tests and fuzz targets that
// check them against each other; everyone else calls the public functions.
#pragma once

#include <string_view>

#include "common/error.h"
#include "common/state_file.h"
#include "common/storage.h"

namespace common::internal {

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
