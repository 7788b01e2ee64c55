// Reading typed members of JSON records: missing or null members leave the field as it is, a
// wrong JSON kind is an error naming the member and the record.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "json/json_fwd.h"

namespace common {

/// "the member "<member>" of <context> must be <expected>, found <kind of found>"
Status WrongKind(std::string_view member, std::string_view context, std::string_view expected,
                 const json::Document& found);

/// A text member.
Status ReadText(const json::Document& object, std::string_view member, std::string_view context,
                std::string& out);

/// A list of texts; a null element reads as the empty text, as a null does for a single text.
Status ReadTexts(const json::Document& object, std::string_view member, std::string_view context,
                 std::vector<std::string>& out);

}  // namespace common
