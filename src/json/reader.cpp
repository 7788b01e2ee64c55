#include "json/reader.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <new>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_set>
#include <utility>

#include "base/letter_case.h"
#include "base/utf8.h"
#include "json/text_internal.h"

namespace json {
namespace {

using internal::skipSpace;
using internal::skipString;
using internal::skipValue;

constexpr std::string_view kHexDigitsUpper = "0123456789ABCDEF";

// The parser's names of what it expected, as its messages give them.
bool isTokenName(std::string_view text) {
  static constexpr std::string_view kNames[] = {"true literal",
                                                "false literal",
                                                "null literal",
                                                "string literal",
                                                "number literal",
                                                "'['",
                                                "'{'",
                                                "']'",
                                                "'}'",
                                                "':'",
                                                "','",
                                                "end of input",
                                                "'[', '{', or a literal",
                                                "<parse error>",
                                                "<uninitialized>",
                                                "<unknown token>"};
  for (std::string_view name : kNames) {
    if (text == name) return true;
  }
  return false;
}

// Makes a parser message one readable line that tells where the fault is and what was expected,
// and nothing of the document itself, which may hold secrets: drops the
// "[json.exception.<kind>.<id>] " prefix and the parser's "last read" excerpt of the text, and
// writes control characters as <U+XXXX> and malformed UTF-8 bytes as <0xXX>.
std::string cleanMessage(std::string_view message) {
  if (message.starts_with("[json.exception.")) {
    if (size_t end = message.find("] "); end != std::string_view::npos) {
      message.remove_prefix(end + 2);
    }
  }
  std::string withoutExcerpt;
  constexpr std::string_view kLastRead = "; last read: '";
  if (size_t pos = message.find(kLastRead); pos != std::string_view::npos) {
    // The excerpt ends at the quote before the "expected" part, or at the end of the message.
    // The excerpt may hold that text itself, so the part counts only when it names a token.
    size_t stop = message.size();
    constexpr std::string_view kExpected = "'; expected ";
    if (size_t at = message.rfind(kExpected); at != std::string_view::npos &&
                                              at >= pos + kLastRead.size() &&
                                              isTokenName(message.substr(at + kExpected.size()))) {
      stop = at + 1;
    }
    withoutExcerpt.append(message.substr(0, pos));
    withoutExcerpt.append(message.substr(stop));
    message = withoutExcerpt;
  }
  std::string out;
  out.reserve(message.size());
  const auto* p = reinterpret_cast<const unsigned char*>(message.data());
  for (size_t i = 0; i < message.size();) {
    const unsigned char c = p[i];
    if (c < 0x20 || c == 0x7F) {
      out += "<U+00";
      out += kHexDigitsUpper[c >> 4];
      out += kHexDigitsUpper[c & 0xF];
      out += '>';
      ++i;
      continue;
    }
    const size_t len = base::Utf8SequenceLength(p + i, message.size() - i);
    if (len == 0) {
      out += "<0x";
      out += kHexDigitsUpper[c >> 4];
      out += kHexDigitsUpper[c & 0xF];
      out += '>';
      ++i;
      continue;
    }
    out.append(message.substr(i, len));
    i += len;
  }
  return out;
}

// Builds the document without recursion and refuses nesting deeper than kMaxDepth. Members
// are appended as they arrive; repeated names are resolved when their object closes.
class Builder {
 public:
  using ObjectT = Document::object_t;
  using ArrayT = Document::array_t;

  bool null() { return add(Document(nullptr)); }
  bool boolean(bool v) { return add(Document(v)); }
  // The parser reads a number with a minus sign and no fraction or exponent as a signed
  // integer, and every other whole number as an unsigned one; so 0 arrives here only as -0,
  // which keeps its sign as a double.
  bool number_integer(Document::number_integer_t v) {
    return add(v == 0 ? Document(-0.0) : Document(v));
  }
  bool number_unsigned(Document::number_unsigned_t v) { return add(Document(v)); }
  bool number_float(Document::number_float_t v, const std::string&) { return add(Document(v)); }
  bool string(std::string& v) { return add(Document(std::move(v))); }
  bool binary(Document::binary_t&) {
    error_ = "binary values are not JSON";
    return false;
  }
  bool key(std::string& name) {
    key_ = std::move(name);
    return true;
  }
  bool start_object(std::size_t) { return open(Document::value_t::object); }
  bool start_array(std::size_t) { return open(Document::value_t::array); }
  bool end_object() {
    dedupe(stack_.back()->get_ref<ObjectT&>());
    stack_.pop_back();
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
    error_ = cleanMessage(e.what());
    errorPosition_ = position;
    return false;
  }

  /// Bytes the parser had read when it reported a syntax error (0 for other errors).
  size_t ErrorPosition() const { return errorPosition_; }

  Result<Document> Take(bool ok) {
    if (!ok) {
      return std::unexpected(Error{error_.empty() ? std::string("parse error") : error_});
    }
    return std::move(root_);
  }

 private:
  bool open(Document::value_t kind) {
    if (stack_.size() >= static_cast<size_t>(kMaxDepth)) {
      error_ = "parse error: arrays and objects nested deeper than " + std::to_string(kMaxDepth) +
               " levels";
      return false;
    }
    Document* node = place(Document(kind));
    stack_.push_back(node);
    return true;
  }

  bool add(Document&& value) {
    place(std::move(value));
    return true;
  }

  Document* place(Document&& value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Document& top = *stack_.back();
    if (top.is_array()) {
      auto& arr = top.get_ref<ArrayT&>();
      arr.push_back(std::move(value));
      return &arr.back();
    }
    // Appended without a lookup; end_object() resolves repeated names in one pass.
    auto& members = static_cast<ObjectT::Container&>(top.get_ref<ObjectT&>());
    members.emplace_back(std::move(key_), std::move(value));
    return &members.back().second;
  }

  // Keeps, for every name, only its last member, at the position of that last member.
  static void dedupe(ObjectT& object) {
    auto& members = static_cast<ObjectT::Container&>(object);
    const size_t n = members.size();
    if (n < 2) return;
    std::vector<bool> keep(n, true);
    bool any = false;
    if (n <= 16) {
      for (size_t i = 0; i < n; ++i) {
        for (size_t j = i + 1; j < n; ++j) {
          if (members[i].first == members[j].first) {
            keep[i] = false;
            any = true;
            break;
          }
        }
      }
    } else {
      std::unordered_set<std::string_view> seen;
      seen.reserve(n);
      for (size_t i = n; i-- > 0;) {
        if (!seen.insert(members[i].first).second) {
          keep[i] = false;
          any = true;
        }
      }
    }
    if (!any) return;
    ObjectT::Container kept;
    kept.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      if (keep[i]) kept.emplace_back(members[i].first, std::move(members[i].second));
    }
    members.swap(kept);
  }

  Document root_;
  std::vector<Document*> stack_;
  std::string key_;
  std::string error_;
  size_t errorPosition_ = 0;
};

// The parser takes a NUL byte outside a string for the end of the input, which would accept
// "[1]<NUL>junk" and misreport "[1,<NUL>2]"; this names the byte instead.
Error nulError(std::string_view text, size_t offset) {
  const std::string_view before = text.substr(0, offset);
  const size_t line = static_cast<size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
  const size_t lineStart = before.rfind('\n');
  const size_t column = offset - (lineStart == std::string_view::npos ? 0 : lineStart + 1) + 1;
  return Error{"parse error at line " + std::to_string(line) + ", column " +
               std::to_string(column) + ": invalid character U+0000 (NUL)"};
}

Result<Document> parse(std::string_view text, bool strict) {
  try {
    Builder builder;
    const bool ok = Document::sax_parse(text.begin(), text.end(), &builder,
                                        nlohmann::json::input_format_t::json, strict);
    if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
      if (ok ? strict : builder.ErrorPosition() > nul) return std::unexpected(nulError(text, nul));
    }
    return builder.Take(ok);
  } catch (const std::bad_alloc&) {
    return std::unexpected(Error{"parse error: out of memory"});
  } catch (const std::exception& e) {
    return std::unexpected(Error{cleanMessage(e.what())});
  } catch (...) {
    return std::unexpected(Error{"parse error"});
  }
}

// ---------------------------------------------------------------------------------------------
// Source texts of values (of text that the parser has accepted)

// The first byte of the first value: after a byte order mark, which the parser passes over,
// and white space.
size_t firstByte(std::string_view t) {
  return skipSpace(t, t.starts_with("\xEF\xBB\xBF") ? 3 : 0);
}

unsigned hexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return 0;
}

char32_t hex4(std::string_view t, size_t i) {
  char32_t c = 0;
  for (size_t k = i; k < i + 4 && k < t.size(); ++k) c = (c << 4) | hexValue(t[k]);
  return c;
}

// The decoded content of the string literal `quoted` (quotes included).
std::string decodeString(std::string_view quoted) {
  std::string out;
  if (quoted.size() < 2) return out;
  const std::string_view body = quoted.substr(1, quoted.size() - 2);
  if (body.find('\\') == std::string_view::npos) return std::string(body);
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\' || i + 1 == body.size()) {
      out.push_back(body[i]);
      continue;
    }
    const char e = body[++i];
    switch (e) {
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        char32_t c = hex4(body, i + 1);
        i += 4;
        if (c >= 0xD800 && c <= 0xDBFF && i + 6 < body.size() && body.substr(i + 1, 2) == "\\u") {
          const char32_t low = hex4(body, i + 3);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            i += 6;
          }
        }
        base::AppendUtf8(out, c);
        break;
      }
      default:  // " \ /
        out.push_back(e);
    }
  }
  return out;
}

}  // namespace

Result<Document> Parse(std::string_view text) {
  return parse(text, /*strict=*/true);
}

Result<Document> ParseFirst(std::string_view text) {
  return parse(text, /*strict=*/false);
}

const Document* Member(const Document& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto& members = object.get_ref<const Document::object_t&>();
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (base::EqualCaseFolded(it->first, name)) return &it->second;
  }
  return nullptr;
}

std::string_view ValueText(std::string_view text) {
  const size_t start = firstByte(text);
  return text.substr(start, skipValue(text, start) - start);
}

std::optional<std::string_view> MemberText(std::string_view objectText, std::string_view name) {
  const std::string_view t = objectText;
  size_t i = firstByte(t);
  if (i >= t.size() || t[i] != '{') return std::nullopt;
  std::optional<std::string_view> found;
  i = skipSpace(t, i + 1);
  while (i < t.size() && t[i] == '"') {
    const size_t keyEnd = skipString(t, i);
    const std::string key = decodeString(t.substr(i, keyEnd - i));
    i = skipSpace(t, keyEnd);
    if (i >= t.size() || t[i] != ':') break;
    const size_t start = skipSpace(t, i + 1);
    const size_t end = skipValue(t, start);
    if (base::EqualCaseFolded(key, name)) found = t.substr(start, end - start);
    i = skipSpace(t, end);
    if (i >= t.size() || t[i] != ',') break;
    i = skipSpace(t, i + 1);
  }
  return found;
}

std::vector<std::string_view> ElementTexts(std::string_view arrayText) {
  const std::string_view t = arrayText;
  std::vector<std::string_view> elements;
  size_t i = firstByte(t);
  if (i >= t.size() || t[i] != '[') return elements;
  i = skipSpace(t, i + 1);
  while (i < t.size() && t[i] != ']') {
    const size_t end = skipValue(t, i);
    if (end == i) break;
    elements.push_back(t.substr(i, end - i));
    i = skipSpace(t, end);
    if (i >= t.size() || t[i] != ',') break;
    i = skipSpace(t, i + 1);
  }
  return elements;
}

std::string_view KindName(const Document& doc) {
  switch (doc.type()) {
    case Document::value_t::null:
      return "null";
    case Document::value_t::boolean:
      return "bool";
    case Document::value_t::number_integer:
    case Document::value_t::number_unsigned:
    case Document::value_t::number_float:
      return "number";
    case Document::value_t::string:
      return "string";
    case Document::value_t::array:
      return "array";
    case Document::value_t::object:
      return "object";
    case Document::value_t::binary:
      return "binary";
    case Document::value_t::discarded:
      break;
  }
  return "discarded";
}

bool FirstValueScanner::Feed(std::string_view chunk) {
  auto blank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  for (const char ch : chunk) {
    if (done_) break;
    const auto c = static_cast<unsigned char>(ch);
    if (inString_) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        inString_ = false;
        done_ = depth_ == 0;
      } else if (c < 0x20) {
        done_ = true;  // not JSON
      }
      continue;
    }
    if (!started_) {
      if (blank(c)) continue;
      started_ = true;
      if (c == '{' || c == '[') {
        depth_ = 1;
      } else if (c == '"') {
        inString_ = true;
      } else if (std::isalnum(c) || c == '-') {
        scalar_ = true;
      } else {
        done_ = true;  // not JSON
      }
      continue;
    }
    if (scalar_) {
      done_ = !(std::isalnum(c) || c == '-' || c == '+' || c == '.');
      continue;
    }
    if (c == '"') {
      inString_ = true;
    } else if (c == '{' || c == '[') {
      ++depth_;
    } else if (c == '}' || c == ']') {
      done_ = --depth_ == 0;
    } else if (c < 0x20 && !blank(c)) {
      done_ = true;  // not JSON
    }
  }
  return done_;
}

std::function<bool(std::string_view)> FirstValueReader() {
  return [scanner = FirstValueScanner()](std::string_view chunk) mutable {
    return scanner.Feed(chunk);
  };
}

}  // namespace json
