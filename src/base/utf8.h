// The one UTF-8 decoder of the system.
//
// Well formed means as the Unicode standard defines it: the shortest form of a code point up to
// U+10FFFF that is not a surrogate. Overlong forms ("\xC0\xAF" for "/"), surrogates and larger
// values are malformed, and every reader treats them as bytes that stand for no character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

/// Length of the well-formed UTF-8 sequence at `p` (of which `n` bytes may be read), or 0 when
/// none starts there, also for n == 0. 1 for an ASCII byte.
inline size_t Utf8SequenceLength(const unsigned char* p, size_t n) {
  if (n == 0) return 0;
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  auto cont = [&](size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < n && p[i] >= lo && p[i] <= hi;
  };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
    return cont(1, lo, hi) && cont(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    return cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

/// Length of the well-formed UTF-8 sequence at the start of `bytes`, or 0 (see above).
inline size_t Utf8SequenceLength(std::string_view bytes) {
  return Utf8SequenceLength(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

/// Decodes the well-formed sequence at the start of `bytes` into `codePoint` and returns its
/// length; returns 0 and leaves `codePoint` alone when none starts there.
inline size_t DecodeUtf8(std::string_view bytes, char32_t& codePoint) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t len = Utf8SequenceLength(p, bytes.size());
  switch (len) {
    case 0:
      break;
    case 1:
      codePoint = p[0];
      break;
    case 2:
      codePoint = (char32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
      break;
    case 3:
      codePoint = (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
      break;
    default:
      codePoint = (char32_t(p[0] & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) |
                  (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
  }
  return len;
}

/// Appends the UTF-8 form of `c` (at most U+1FFFFF: four bytes) to `out`.
inline void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace base
