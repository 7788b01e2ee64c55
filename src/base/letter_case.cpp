#include "base/letter_case.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "base/utf8.h"

namespace base {
namespace {

// Every `stride`-th code point from `first` to `last` maps to itself plus `delta`.
struct CaseRun {
  char32_t first;
  char32_t last;
  int32_t delta;
  uint32_t stride;
};

#include "base/letter_case_tables.inc"

template <size_t N>
char32_t mapped(const CaseRun (&runs)[N], char32_t c) {
  const CaseRun* run = std::lower_bound(std::begin(runs), std::end(runs), c,
                                        [](const CaseRun& r, char32_t x) { return r.last < x; });
  if (run == std::end(runs) || c < run->first || (c - run->first) % run->stride != 0) return c;
  return static_cast<char32_t>(static_cast<int32_t>(c) + run->delta);
}

// Decodes the code point of `s` at `i` and advances `i`. A byte that does not start a
// well-formed sequence yields a value above U+10FFFF that is unique to that byte, so that
// different malformed bytes never compare equal.
char32_t nextCodePoint(std::string_view s, size_t& i) {
  char32_t c = 0;
  const size_t len = DecodeUtf8(s.substr(i), c);
  if (len == 0) {
    return 0x110000 + static_cast<unsigned char>(s[i++]);
  }
  i += len;
  return c;
}

}  // namespace

char32_t LowerCase(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
  return mapped(kLowerCaseRuns, c);
}

std::string ToLower(std::string_view text) {
  // Names are nearly always ASCII: lower them in one copy, and decode only from the first byte
  // outside ASCII on.
  std::string out(text);
  size_t i = 0;
  for (; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    if (c >= 0x80) break;
    if (c >= 'A' && c <= 'Z') out[i] = static_cast<char>(c + 0x20);
  }
  if (i == out.size()) return out;
  out.resize(i);
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c));
      ++i;
      continue;
    }
    char32_t cp = 0;
    const size_t length = DecodeUtf8(text.substr(i), cp);
    if (length == 0) {
      out.push_back(text[i++]);  // a malformed byte passes through unchanged
      continue;
    }
    AppendUtf8(out, LowerCase(cp));
    i += length;
  }
  return out;
}

char32_t FoldCase(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
  return mapped(kCaseFoldRuns, c);
}

bool EqualCaseFolded(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[j]);
    if (ca < 0x80 && cb < 0x80) {
      if (FoldCase(ca) != FoldCase(cb)) return false;
      ++i;
      ++j;
      continue;
    }
    if (FoldCase(nextCodePoint(a, i)) != FoldCase(nextCodePoint(b, j))) return false;
  }
  return i == a.size() && j == b.size();
}

}  // namespace base
