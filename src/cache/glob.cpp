#include "cache/glob.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "platform/system.h"

namespace cache {

namespace {

std::vector<std::string_view> parts(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") out.push_back(part);
    start = end + 1;
  }
  return out;
}

bool hasWildcard(std::string_view text) {
  return text.find_first_of("*?") != std::string::npos;
}

// One part against one pattern part: "*" and "?" as in MatchesPath, by backtracking to the last
// star.
bool matchPart(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool matchParts(const std::vector<std::string_view>& pattern, std::size_t p,
                const std::vector<std::string_view>& path, std::size_t t) {
  if (p == pattern.size()) return t == path.size();
  if (pattern[p] == "**") {
    for (std::size_t skip = t; skip <= path.size(); ++skip) {
      if (matchParts(pattern, p + 1, path, skip)) return true;
    }
    return false;
  }
  return t < path.size() && matchPart(pattern[p], path[t]) &&
         matchParts(pattern, p + 1, path, t + 1);
}

std::string joined(const std::vector<std::string_view>& pieces, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += '/';
    out += pieces[i];
  }
  return out;
}

}  // namespace

bool MatchesPath(std::string_view pattern, std::string_view path) {
  return matchParts(parts(pattern), 0, parts(path), 0);
}

common::Result<std::vector<std::string>> MatchFiles(const std::string& root,
                                                    const std::vector<std::string>& patterns) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  const fs::path base = platform::ToPath(root);
  for (const std::string& pattern : patterns) {
    const std::vector<std::string_view> pieces = parts(pattern);
    std::size_t fixed = 0;
    while (fixed < pieces.size() && !hasWildcard(pieces[fixed])) ++fixed;
    std::vector<std::string> matches;
    const std::string prefix = joined(pieces, fixed);
    std::error_code error;
    if (fixed == pieces.size()) {
      if (!pieces.empty() && fs::is_regular_file(base / platform::ToPath(prefix), error)) {
        matches.push_back(prefix);
      }
    } else {
      const fs::path start = prefix.empty() ? base : base / platform::ToPath(prefix);
      if (fs::is_directory(fs::symlink_status(start, error))) {
        fs::recursive_directory_iterator it(start, fs::directory_options::skip_permission_denied,
                                            error);
        if (error) return common::Fail("cannot list " + start.string() + ": " + error.message());
        for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
          if (error) return common::Fail("cannot list " + start.string() + ": " + error.message());
          std::error_code kindError;
          if (!it->is_regular_file(kindError)) continue;
          std::string relative = it->path().lexically_relative(base).generic_string();
          if (matchParts(pieces, 0, parts(relative), 0)) matches.push_back(std::move(relative));
        }
      }
    }
    std::sort(matches.begin(), matches.end());
    for (std::string& match : matches) {
      if (seen.insert(match).second) out.push_back(std::move(match));
    }
  }
  return out;
}

}  // namespace cache
