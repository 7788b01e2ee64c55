// Letter-case handling of texts (UTF-8).
#pragma once

#include <string>
#include <string_view>

namespace common {

/// Lower-cases ASCII letters and the capitals of Latin-1, Latin Extended-A, Greek and Cyrillic;
/// malformed UTF-8 bytes pass through unchanged.
std::string ToLower(std::string_view text);

/// Equality ignoring letter case (as ToLower).
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace common
