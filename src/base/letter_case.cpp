#include "base/letter_case.h"

#include "base/utf8.h"

namespace base {
namespace {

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

char32_t FoldCase(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
  if (c == 0x212A) return 'k';
  if (c == 0x017F) return 's';
  if (c == 0x00B5) return 0x03BC;
  if (c >= 0x00C0 && c <= 0x00DE && c != 0x00D7) return c + 0x20;
  if (c == 0x0178) return 0x00FF;
  if ((c >= 0x0100 && c <= 0x012F) || (c >= 0x0132 && c <= 0x0137) ||
      (c >= 0x014A && c <= 0x0177)) {
    return c | 1;
  }
  if ((c >= 0x0139 && c <= 0x0148) || (c >= 0x0179 && c <= 0x017E)) {
    return (c & 1) ? c + 1 : c;
  }
  if (c >= 0x0391 && c <= 0x03AB && c != 0x03A2) return c + 0x20;
  if (c == 0x0386) return 0x03AC;
  if (c >= 0x0388 && c <= 0x038A) return c + 0x25;
  if (c == 0x038C) return 0x03CC;
  if (c == 0x038E || c == 0x038F) return c + 0x3F;
  if (c == 0x03C2) return 0x03C3;
  if (c >= 0x0410 && c <= 0x042F) return c + 0x20;
  if (c >= 0x0400 && c <= 0x040F) return c + 0x50;
  return c;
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
