#include "json/json.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <exception>
#include <new>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "base/letter_case.h"
#include "base/quote.h"
#include "base/utf8.h"

namespace json {
namespace {

// ---------------------------------------------------------------------------------------------
// Reading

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
// Writing

std::string unsupported(double value) {
  if (std::isnan(value)) return "json: unsupported value: NaN";
  return value > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf";
}

// Appends `value` in the writer's float format; false (and nothing appended) for NaN or an
// infinity. The digits are always the shortest that read back to `value`; the plain form pads
// them with zeros (1e20 is 100000000000000000000, not the exact binary value's digits).
template <class F>
bool appendFloat(std::string& out, F value) {
  if (!std::isfinite(value)) return false;
  char buf[64];
  const std::to_chars_result r =
      std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const char* end = r.ptr;
  // buf holds [-]d[.ddd]e(+|-)dd[d]
  const char* p = buf;
  if (*p == '-') out.push_back(*p++);
  const char* e = std::find(p, end, 'e');
  const F magnitude = std::fabs(value);
  if (magnitude != 0 && (magnitude < F(1e-6) || magnitude >= F(1e21))) {
    // Mantissa as written, then the exponent with its sign and without leading zeros.
    out.append(p, static_cast<size_t>(e - p));
    out.push_back('e');
    out.push_back(e[1]);
    const char* digits = e + 2;
    while (digits + 1 < end && *digits == '0') ++digits;
    out.append(digits, static_cast<size_t>(end - digits));
    return true;
  }
  int exponent = 0;
  std::from_chars(e + 2, end, exponent);
  if (e[1] == '-') exponent = -exponent;
  char digits[32];
  size_t n = 0;
  for (const char* q = p; q < e; ++q) {
    if (*q != '.') digits[n++] = *q;
  }
  if (magnitude == 0) {
    out.push_back('0');
  } else if (exponent < 0) {
    out.append("0.");
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out.append(digits, n);
  } else {
    const size_t intDigits = static_cast<size_t>(exponent) + 1;
    if (n <= intDigits) {
      out.append(digits, n);
      out.append(intDigits - n, '0');
    } else {
      out.append(digits, intDigits);
      out.push_back('.');
      out.append(digits + intDigits, n - intDigits);
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Source texts of values (of text that the parser has accepted)

bool isSpace(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

size_t skipSpace(std::string_view t, size_t i) {
  while (i < t.size() && isSpace(t[i])) ++i;
  return i;
}

// The first byte of the first value: after a byte order mark, which the parser passes over,
// and white space.
size_t firstByte(std::string_view t) {
  return skipSpace(t, t.starts_with("\xEF\xBB\xBF") ? 3 : 0);
}

// At the opening quote of a string: the position after its closing quote.
size_t skipString(std::string_view t, size_t i) {
  for (++i; i < t.size(); ++i) {
    if (t[i] == '\\') {
      ++i;
    } else if (t[i] == '"') {
      return i + 1;
    }
  }
  return t.size();
}

// At the first byte of a value: the position after its last byte.
size_t skipValue(std::string_view t, size_t i) {
  if (i >= t.size()) return t.size();
  if (t[i] == '"') return skipString(t, i);
  if (t[i] == '{' || t[i] == '[') {
    size_t depth = 0;
    while (i < t.size()) {
      const char c = t[i];
      if (c == '"') {
        i = skipString(t, i);
        continue;
      }
      if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return t.size();
  }
  while (i < t.size() && !isSpace(t[i]) && t[i] != ',' && t[i] != ']' && t[i] != '}') ++i;
  return i;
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

// Accepts exactly one JSON value, as Parse would (nesting aside).
bool isOneValue(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return false;
  try {
    return Document::accept(text.begin(), text.end());
  } catch (...) {
    return false;
  }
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

Result<std::string> FormatDouble(double value) {
  std::string out;
  if (!appendFloat(out, value)) return std::unexpected(Error{unsupported(value)});
  return out;
}

Result<std::string> FormatFloat32(float value) {
  std::string out;
  if (!appendFloat(out, value)) return std::unexpected(Error{unsupported(value)});
  return out;
}

// ---------------------------------------------------------------------------------------------
// Writer

void Writer::fail(std::string message) {
  if (error_.empty()) error_ = std::move(message);
}

void Writer::newline() {
  if (!indent_) return;
  out_.push_back('\n');
  out_.append(2 * stack_.size(), ' ');
}

void Writer::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (stack_.empty()) {
    if (started_) fail("json: more than one top-level value written");
    started_ = true;
    return;
  }
  Level& level = stack_.back();
  if (level.isObject) {
    fail("json: object member written without a name");
    return;
  }
  if (!level.empty) out_.push_back(',');
  level.empty = false;
  newline();
}

void Writer::BeginObject() {
  beforeValue();
  out_.push_back('{');
  stack_.push_back(Level{true});
}

void Writer::BeginArray() {
  beforeValue();
  out_.push_back('[');
  stack_.push_back(Level{false});
}

void Writer::EndObject() {
  close(true);
}

void Writer::EndArray() {
  close(false);
}

void Writer::close(bool isObject) {
  if (stack_.empty() || stack_.back().isObject != isObject || afterKey_) {
    fail(isObject ? "json: EndObject without a matching open object"
                  : "json: EndArray without a matching open array");
    return;
  }
  const bool empty = stack_.back().empty;
  stack_.pop_back();
  if (!empty) newline();
  out_.push_back(isObject ? '}' : ']');
}

void Writer::Key(std::string_view name) {
  if (stack_.empty() || !stack_.back().isObject || afterKey_) {
    fail("json: member name written outside an object");
    return;
  }
  Level& level = stack_.back();
  if (!level.empty) out_.push_back(',');
  level.empty = false;
  newline();
  base::AppendJsonQuoted(out_, name);
  out_.push_back(':');
  if (indent_) out_.push_back(' ');
  afterKey_ = true;
}

void Writer::String(std::string_view text) {
  beforeValue();
  base::AppendJsonQuoted(out_, text);
}

void Writer::Int(int64_t value) {
  beforeValue();
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, static_cast<size_t>(r.ptr - buf));
}

void Writer::Uint(uint64_t value) {
  beforeValue();
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, static_cast<size_t>(r.ptr - buf));
}

void Writer::Double(double value) {
  beforeValue();
  if (!appendFloat(out_, value)) {
    fail(unsupported(value));
    out_.push_back('0');  // keeps the text well formed; Finish() reports the error
  }
}

void Writer::Float32(float value) {
  beforeValue();
  if (!appendFloat(out_, value)) {
    fail(unsupported(value));
    out_.push_back('0');
  }
}

void Writer::Bool(bool value) {
  beforeValue();
  out_.append(value ? "true" : "false");
}

void Writer::Null() {
  beforeValue();
  out_.append("null");
}

void Writer::Value(const Document& doc, bool sortKeys) {
  using MemberRef = std::pair<const std::string*, const Document*>;
  // One frame per open container; iterative so that no document depth can exhaust the stack.
  struct Frame {
    const Document* node;
    size_t next = 0;
    std::vector<MemberRef> members;  // objects only
  };
  std::vector<Frame> frames;

  auto writeScalarOrOpen = [&](const Document& v) {
    switch (v.type()) {
      case Document::value_t::null:
        Null();
        break;
      case Document::value_t::boolean:
        Bool(v.get<bool>());
        break;
      case Document::value_t::number_integer:
        Int(v.get<Document::number_integer_t>());
        break;
      case Document::value_t::number_unsigned:
        Uint(v.get<Document::number_unsigned_t>());
        break;
      case Document::value_t::number_float:
        Double(v.get<Document::number_float_t>());
        break;
      case Document::value_t::string:
        String(v.get_ref<const std::string&>());
        break;
      case Document::value_t::array:
        BeginArray();
        frames.push_back(Frame{&v, 0, {}});
        break;
      case Document::value_t::object: {
        BeginObject();
        Frame frame{&v, 0, {}};
        const auto& obj = v.get_ref<const Document::object_t&>();
        frame.members.reserve(obj.size());
        for (const auto& [name, value] : obj) frame.members.emplace_back(&name, &value);
        if (sortKeys) {
          std::sort(frame.members.begin(), frame.members.end(),
                    [](const MemberRef& a, const MemberRef& b) { return *a.first < *b.first; });
        }
        frames.push_back(std::move(frame));
        break;
      }
      case Document::value_t::binary:
      case Document::value_t::discarded:
        fail(std::string("json: unsupported type: ") + std::string(KindName(v)));
        Null();
        break;
    }
  };

  writeScalarOrOpen(doc);
  while (!frames.empty()) {
    Frame& top = frames.back();
    if (top.node->is_array()) {
      const auto& arr = top.node->get_ref<const Document::array_t&>();
      if (top.next == arr.size()) {
        frames.pop_back();
        EndArray();
        continue;
      }
      writeScalarOrOpen(arr[top.next++]);  // may grow `frames`: `top` is not used after this
    } else {
      if (top.next == top.members.size()) {
        frames.pop_back();
        EndObject();
        continue;
      }
      const MemberRef m = top.members[top.next++];
      Key(*m.first);
      writeScalarOrOpen(*m.second);
    }
  }
}

void Writer::Raw(std::string_view text) {
  beforeValue();
  if (!isOneValue(text)) {
    fail("json: invalid JSON text given as a raw value");
    out_.append("null");  // keeps the text well formed; Finish() reports the error
    return;
  }
  const size_t base = stack_.size();
  size_t depth = 0;
  auto line = [&](size_t level) {
    out_.push_back('\n');
    out_.append(2 * (base + level), ' ');
  };
  const size_t n = text.size();
  for (size_t i = skipSpace(text, 0); i < n;) {
    const char c = text[i];
    if (isSpace(c)) {
      ++i;
      continue;
    }
    if (c == '"') {
      const size_t end = skipString(text, i);
      size_t run = i;
      auto flush = [&](size_t to) { out_.append(text.data() + run, to - run); };
      for (size_t k = i + 1; k + 1 < end; ++k) {
        const auto b = static_cast<unsigned char>(text[k]);
        if (b == '\\') {
          ++k;  // the escaped byte is kept with its backslash
        } else if (b == '<' || b == '>' || b == '&') {
          flush(k);
          out_ += b == '<' ? "\\u003c" : b == '>' ? "\\u003e" : "\\u0026";
          run = k + 1;
        } else if (b == 0xE2 && k + 2 < end && static_cast<unsigned char>(text[k + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[k + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[k + 2]) == 0xA9)) {
          flush(k);
          out_ += static_cast<unsigned char>(text[k + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
          k += 2;
          run = k + 1;
        }
      }
      flush(end);
      i = end;
      continue;
    }
    if (c == '{' || c == '[') {
      out_.push_back(c);
      const size_t next = skipSpace(text, i + 1);
      if (next < n && (text[next] == '}' || text[next] == ']')) {
        out_.push_back(text[next]);
        i = next + 1;
        continue;
      }
      ++depth;
      if (indent_) line(depth);
      i = next;
      continue;
    }
    if (c == '}' || c == ']') {
      --depth;
      if (indent_) line(depth);
      out_.push_back(c);
      ++i;
      continue;
    }
    if (c == ',') {
      out_.push_back(c);
      if (indent_) line(depth);
      ++i;
      continue;
    }
    if (c == ':') {
      out_.push_back(':');
      if (indent_) out_.push_back(' ');
      ++i;
      continue;
    }
    const size_t end = skipValue(text, i);
    out_.append(text.data() + i, end - i);
    i = end;
  }
}

Result<std::string> Writer::Finish() && {
  if (error_.empty() && (!stack_.empty() || afterKey_)) fail("json: document left incomplete");
  if (error_.empty() && !started_) fail("json: no value written");
  if (!error_.empty()) return std::unexpected(Error{std::move(error_)});
  return std::move(out_);
}

Result<std::string> Write(const Document& doc, bool indent, bool sortKeys) {
  Writer writer(indent);
  writer.Value(doc, sortKeys);
  return std::move(writer).Finish();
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
