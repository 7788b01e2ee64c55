// Suggestions for mistyped names: the "did you mean" of messages.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

/// The candidate closest to `word` (letter case ignored), counting an insertion, a deletion, a
/// substitution or the swap of two neighbouring letters as one edit; nullopt when even the
/// closest needs more than a third of the word's length in edits (at least one edit is always
/// allowed), or `word` is itself a candidate (exactly). A candidate that differs in letter case
/// alone is the closest. Ties go to the earlier candidate.
std::optional<std::string> ClosestName(std::string_view word,
                                       const std::vector<std::string_view>& candidates);

/// The candidates joined by ", ", for a message that lists the valid choices.
std::string JoinNames(const std::vector<std::string_view>& names);

}  // namespace common
