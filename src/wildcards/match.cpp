#include "wildcards/match.h"

#include "common/text.h"

namespace wildcards {

using common::EqualFold;

bool ContainsInStringSlice(const std::vector<std::string>& list, std::string_view text) {
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string& e) { return EqualFold(e, text); });
}

bool MatchesPattern(std::string_view a, std::string_view b) {
  // Walk both texts part by part; parts are compared ignoring case unless either is "*".
  size_t i = 0, j = 0;
  while (true) {
    size_t ea = a.find('.', i), eb = b.find('.', j);
    std::string_view pa =
        a.substr(i, ea == std::string_view::npos ? std::string_view::npos : ea - i);
    std::string_view pb =
        b.substr(j, eb == std::string_view::npos ? std::string_view::npos : eb - j);
    if (pa != "*" && pb != "*" && !EqualFold(pa, pb)) return false;
    bool endA = ea == std::string_view::npos, endB = eb == std::string_view::npos;
    if (endA || endB) return endA && endB;
    i = ea + 1;
    j = eb + 1;
  }
}

bool HasWildcard(std::string_view pattern) {
  return pattern == "*" || pattern.starts_with("*.") || pattern.ends_with(".*") ||
         pattern.find(".*.") != std::string_view::npos;
}

bool MatchesPatternInList(const std::vector<std::string>& patterns, std::string_view key) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& p) { return MatchesPattern(p, key); });
}

}  // namespace wildcards
