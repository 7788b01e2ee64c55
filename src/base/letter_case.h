// Letter case of UTF-8 texts.
//
// JSON member names match under simple case folding: EqualCaseFolded. Folding is meant for
// comparing, so it also joins letters that lower-casing keeps apart: KELVIN SIGN and "k",
// LONG S and "s", MICRO SIGN and Greek mu, final sigma and sigma. Store keys are compared by
// their lower-case form (common/text.h), where those letters stay distinct.
#pragma once

#include <string_view>

namespace base {

/// The simple case folding of `c` for ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic, and
/// the signs that fold onto those letters; other code points fold to themselves.
char32_t FoldCase(char32_t c);

/// True when `a` and `b` are the same text under FoldCase, code point by code point. A byte
/// that starts no well-formed UTF-8 sequence equals only the same byte.
bool EqualCaseFolded(std::string_view a, std::string_view b);

}  // namespace base
