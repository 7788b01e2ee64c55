// Membership and wildcard matching of dot-separated keys.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace wildcards {

/// True when `container` holds an element equal to `value` (texts compare exactly).
template <class T, class U>
bool Contains(const std::vector<T>& container, const U& value) {
  return std::find(container.begin(), container.end(), value) != container.end();
}

/// True when `container` has a key equal to `value`.
template <class K, class V, class C, class U>
bool Contains(const std::map<K, V, C>& container, const U& value) {
  return container.find(value) != container.end();
}

/// True when an element equals `text` ignoring letter case.
bool ContainsInStringSlice(const std::vector<std::string>& list, std::string_view text);

/// Wildcard match of two dot-separated texts, letter case ignored: the same number of parts,
/// each pair equal or either side exactly "*". The wildcard is symmetric and stands for one
/// whole part: "project.*" matches "project.name" but not "project" or "project.name.short".
bool MatchesPattern(std::string_view a, std::string_view b);

/// True when a part of `pattern` is exactly "*", so that MatchesPattern can match it to other
/// texts than its own spelling. A "*" inside a part ("project.na*") is a plain character.
bool HasWildcard(std::string_view pattern);

/// True when `MatchesPattern(pattern, key)` holds for any pattern of the list.
bool MatchesPatternInList(const std::vector<std::string>& patterns, std::string_view key);

}  // namespace wildcards
