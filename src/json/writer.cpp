#include "json/writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <utility>

#include "base/quote.h"
#include "json/reader.h"
#include "json/text_internal.h"

namespace json {
namespace {

using internal::isSpace;
using internal::skipSpace;
using internal::skipString;
using internal::skipValue;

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

}  // namespace json
