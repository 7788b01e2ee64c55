#include "common/suggest.h"

#include <algorithm>

#include "common/text.h"

namespace common {

namespace {

// Optimal string alignment distance: edits of single letters and swaps of neighbours.
size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::optional<std::string> ClosestName(std::string_view word,
                                       const std::vector<std::string_view>& candidates) {
  const std::string lowered = ToLower(word);
  const size_t allowed = std::max<size_t>(1, lowered.size() / 3);
  std::optional<std::string> best;
  size_t bestDistance = allowed + 1;
  for (std::string_view candidate : candidates) {
    if (candidate == word) return std::nullopt;
  }
  for (std::string_view candidate : candidates) {
    // A difference of letter case alone is the closest there is.
    const size_t distance = editDistance(lowered, ToLower(candidate));
    if (distance < bestDistance) {
      bestDistance = distance;
      best = std::string(candidate);
    }
  }
  return best;
}

std::string JoinNames(const std::vector<std::string_view>& names) {
  std::string text;
  for (std::string_view name : names) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

}  // namespace common
