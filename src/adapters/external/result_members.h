// The members of a command's result file that are not filed as resources, each with the
// reason and the fix, so that nothing a command writes back is dropped without a word.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/storage.h"
#include "json/json_fwd.h"

namespace external {

/// One warning (for an event whose reporter names the adapter) per value of the data document
/// `document` (a result file's first JSON value) that the read-back did not take: every value that
/// `taken` (the store read from the file) does not hold under the key the reader gives it. The
/// members "adapters" and "schema" of the top level belong to the adapters document and are passed
/// over, as are null values. The reasons: a member name with "." or "_" in it, or a value at the
/// top level, which the reader never takes (fix: nested objects, shown for the value); a key that
/// `declared` does not know (fix: --model); a key outside `produce` (fix: add it to produce).
/// A value that stands in `written` (the exchange file as it went to the tool) under the same
/// member names, unchanged, is an input the tool left alone: no warning.
std::vector<std::string> DroppedMemberWarnings(
    const json::Document& document, const common::Storage& taken,
    const std::vector<std::string>& produce, const std::function<bool(std::string_view)>& declared,
    const json::Document* written = nullptr);

}  // namespace external
