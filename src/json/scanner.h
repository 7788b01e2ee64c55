// A strict one-pass scanner of JSON text, for the fast readers of our documents, which read
// straight from the text into their models and leave everything they are not sure about to
// json::Parse and its messages.
#pragma once

#include <string>
#include <string_view>

namespace json {

/// Reads JSON text token by token from the front. Every method returns false at the first byte
/// it cannot take as strict JSON (RFC 8259: no byte-order mark, no comments, no trailing
/// commas), where the position is then unspecified; the caller gives up on the text. White space
/// is the four JSON space bytes. Strings are checked UTF-8 (no overlong forms, no surrogates,
/// no raw control bytes); numbers are read as std::from_chars reads them and must be finite.
/// The scanner does not own the text.
class Scanner {
 public:
  /// Containers nested deeper than this are not passed over: a text that deep is left to the
  /// general parser, which knows the exact limit (json::kMaxDepth, far above this one).
  static constexpr int kMaxDepth = 64;

  explicit Scanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  /// The position in the text; after Peek, the first byte of the next token.
  const char* Position() const { return p_; }

  /// True when only white space is left.
  bool AtEnd() {
    skipSpace();
    return p_ == end_;
  }

  /// The next byte after white space, or 0 at the end (the caller tells a 0 byte by Take).
  char Peek() {
    skipSpace();
    return p_ < end_ ? *p_ : '\0';
  }

  /// Takes `c` when it is the next byte after white space.
  bool Take(char c) {
    skipSpace();
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }

  /// Takes `word` (true, false or null) when its bytes come next after white space.
  bool Literal(std::string_view word);

  /// A string, decoded into `out` (replacing what it held).
  bool String(std::string& out);

  /// A string of printable ASCII (0x20 to 0x7E) without escapes, as a view of the text; any
  /// other string is refused, valid or not.
  bool PlainString(std::string_view& out);

  /// A number, as the double json::Parse reads from it.
  bool Number(double& out);

  /// Any value, checked and passed over; `depth` counts the containers it stands in.
  bool Skip(int depth);

 private:
  void skipSpace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool hex4(char32_t& out);
  bool escape(std::string& out);

  const char* p_;
  const char* end_;
  std::string scratch_;  // the strings Skip passes over
};

}  // namespace json
