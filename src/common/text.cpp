#include "common/text.h"

#include <cstdint>

#include "base/utf8.h"

namespace common {
namespace {

// Simple lower-case mapping for the scripts that commonly appear in names.
int32_t lowerRune(int32_t cp) {
  if (cp >= 'A' && cp <= 'Z') return cp + 32;
  if (cp < 0x80) return cp;
  if ((cp >= 0xC0 && cp <= 0xDE && cp != 0xD7)) return cp + 32;  // Latin-1
  if (cp == 0x178) return 0xFF;
  if (cp >= 0x100 && cp <= 0x17F && cp != 0x130 && cp != 0x131 && cp != 0x138 && cp != 0x149 &&
      cp != 0x17F) {  // Latin Extended-A
    bool evenUpper = (cp < 0x139) || (cp > 0x148 && cp < 0x179);
    if (evenUpper) return (cp % 2 == 0) ? cp + 1 : cp;
    return (cp % 2 == 1) ? cp + 1 : cp;
  }
  if (cp >= 0x391 && cp <= 0x3AB && cp != 0x3A2) return cp + 32;  // Greek
  if (cp >= 0x410 && cp <= 0x42F) return cp + 32;                 // Cyrillic
  if (cp >= 0x400 && cp <= 0x40F) return cp + 80;
  return cp;
}

}  // namespace

std::string ToLower(std::string_view text) {
  // Names are nearly always ASCII: lower them in one copy, and decode only from the first byte
  // outside ASCII on.
  std::string out(text);
  size_t i = 0;
  for (; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    if (c >= 0x80) break;
    if (c >= 'A' && c <= 'Z') out[i] = static_cast<char>(c + 32);
  }
  if (i == out.size()) return out;
  out.resize(i);
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      ++i;
      continue;
    }
    char32_t cp = 0;
    const size_t length = base::DecodeUtf8(text.substr(i), cp);
    if (length == 0) {
      out += text[i++];  // a malformed byte passes through unchanged
    } else {
      base::AppendUtf8(out, static_cast<char32_t>(lowerRune(static_cast<int32_t>(cp))));
      i += length;
    }
  }
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() == b.size()) {
    bool same = true;
    for (size_t i = 0; i < a.size() && same; ++i) {
      auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
      if (x >= 0x80 || y >= 0x80) return ToLower(a) == ToLower(b);
      same = (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
    }
    return same;
  }
  return ToLower(a) == ToLower(b);
}

}  // namespace common
