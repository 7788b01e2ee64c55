#include "json/scanner.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "base/utf8.h"

namespace json {

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

bool Scanner::Literal(std::string_view word) {
  skipSpace();
  if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) {
    return false;
  }
  p_ += word.size();
  return true;
}

bool Scanner::String(std::string& out) {
  out.clear();
  if (!Take('"')) return false;
  for (;;) {
    const char* run = p_;
    while (p_ < end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++p_;
    }
    out.append(run, static_cast<size_t>(p_ - run));
    if (p_ == end_) return false;
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      ++p_;
      return true;
    }
    if (c < 0x20) return false;
    if (c >= 0x80) {
      const size_t len =
          base::Utf8SequenceLength(std::string_view(p_, static_cast<size_t>(end_ - p_)));
      if (len == 0) return false;
      out.append(p_, len);
      p_ += len;
      continue;
    }
    if (!escape(out)) return false;
  }
}

bool Scanner::PlainString(std::string_view& out) {
  if (!Take('"')) return false;
  const char* start = p_;
  while (p_ < end_ && *p_ != '"') {
    const auto c = static_cast<unsigned char>(*p_);
    if (c < 0x20 || c >= 0x7F || c == '\\') return false;
    ++p_;
  }
  if (p_ == end_) return false;
  out = std::string_view(start, static_cast<size_t>(p_ - start));
  ++p_;
  return true;
}

bool Scanner::Number(double& out) {
  skipSpace();
  const char* start = p_;
  if (p_ < end_ && *p_ == '-') ++p_;
  if (p_ == end_) return false;
  if (*p_ == '0') {
    ++p_;
  } else if (*p_ >= '1' && *p_ <= '9') {
    while (p_ < end_ && isDigit(*p_)) ++p_;
  } else {
    return false;
  }
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    if (p_ == end_ || !isDigit(*p_)) return false;
    while (p_ < end_ && isDigit(*p_)) ++p_;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_ || !isDigit(*p_)) return false;
    while (p_ < end_ && isDigit(*p_)) ++p_;
  }
  auto [ptr, ec] = std::from_chars(start, p_, out, std::chars_format::general);
  return ec == std::errc() && ptr == p_ && std::isfinite(out);
}

bool Scanner::Skip(int depth) {
  switch (Peek()) {
    case '{': {
      if (++depth > kMaxDepth) return false;
      ++p_;
      if (Take('}')) return true;
      do {
        if (!String(scratch_) || !Take(':') || !Skip(depth)) return false;
      } while (Take(','));
      return Take('}');
    }
    case '[': {
      if (++depth > kMaxDepth) return false;
      ++p_;
      if (Take(']')) return true;
      do {
        if (!Skip(depth)) return false;
      } while (Take(','));
      return Take(']');
    }
    case '"':
      return String(scratch_);
    case 't':
      return Literal("true");
    case 'f':
      return Literal("false");
    case 'n':
      return Literal("null");
    default: {
      double ignored;
      return Number(ignored);
    }
  }
}

bool Scanner::hex4(char32_t& out) {
  if (end_ - p_ < 4) return false;
  out = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = *p_++;
    out <<= 4;
    if (c >= '0' && c <= '9') {
      out |= static_cast<char32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      out |= static_cast<char32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      out |= static_cast<char32_t>(c - 'A' + 10);
    } else {
      return false;
    }
  }
  return true;
}

// At a backslash inside a string.
bool Scanner::escape(std::string& out) {
  // kBytes[i] is the byte that the escape of kEscapes[i] stands for.
  static constexpr std::string_view kEscapes = "\"\\/bfnrt";
  static constexpr std::string_view kBytes = "\"\\/\b\f\n\r\t";
  ++p_;
  if (p_ == end_) return false;
  const char e = *p_++;
  if (e != 'u') {
    const size_t at = kEscapes.find(e);
    if (at == std::string_view::npos) return false;
    out.push_back(kBytes[at]);
    return true;
  }
  char32_t c;
  if (!hex4(c)) return false;
  if (c >= 0xDC00 && c <= 0xDFFF) return false;
  if (c >= 0xD800 && c <= 0xDBFF) {
    char32_t low;
    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
    p_ += 2;
    if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
  }
  base::AppendUtf8(out, c);
  return true;
}

}  // namespace json
