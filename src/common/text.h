// Letter case of names, as the store and the matching helpers use it: the two mappings of
// base/letter_case.h (lower-casing and case folding) under the names used here.
#pragma once

#include <string>
#include <string_view>

#include "base/letter_case.h"

namespace common {

/// The lower-case form of `text` (base::ToLower): store keys, declared types, stage names and
/// type names are made with it.
inline std::string ToLower(std::string_view text) {
  return base::ToLower(text);
}

/// Equality under simple case folding (base::EqualCaseFolded): wildcard words and the matching
/// helpers compare with it.
inline bool EqualFold(std::string_view a, std::string_view b) {
  return base::EqualCaseFolded(a, b);
}

}  // namespace common
