// The fast reader of data and state documents: one pass over the text, values made straight
// from it, assignments kept aside and made only once the whole document has been read without
// doubt. Whatever it is not sure about makes it give up, so that the general reader decides,
// with the same result and its own messages.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "common/adapters.h"
#include "common/state_file.h"
#include "common/state_file_internal.h"
#include "common/text.h"
#include "json/json.h"

namespace common {

namespace {

using ResourceMap = std::map<std::string, Resource, std::less<>>;

// Deeper documents are left to the general reader, which knows the exact limit.
constexpr int kFastDepth = 64;

bool isAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Appends `name` lower-cased as ToLower does it (ASCII here; anything else through ToLower).
void appendLower(std::string& out, std::string_view name) {
  if (!isAscii(name)) {
    out += ToLower(name);
    return;
  }
  for (char c : name) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
}

bool asciiEqualFold(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != lower[i]) return false;
  }
  return true;
}

// Strict JSON scanner over the text. Every method returns false at the first doubt.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  const char* Position() const { return p_; }
  bool AtEnd() {
    skipSpace();
    return p_ == end_;
  }

  /// The next significant byte, or 0 at the end.
  char Peek() {
    skipSpace();
    return p_ < end_ ? *p_ : '\0';
  }
  bool Take(char c) {
    skipSpace();
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }

  /// A string at the current position, decoded into `out` (replacing its content).
  bool String(std::string& out) {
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

  /// A number at the current position, as the general reader's double.
  bool Number(double& out) {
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

  /// Any value at the current position, checked and passed over.
  bool Skip(int depth) {
    switch (Peek()) {
      case '{': {
        if (++depth > kFastDepth) return false;
        ++p_;
        if (Take('}')) return true;
        do {
          if (!String(scratch_) || !Take(':') || !Skip(depth)) return false;
        } while (Take(','));
        return Take('}');
      }
      case '[': {
        if (++depth > kFastDepth) return false;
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
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default: {
        double ignored;
        return Number(ignored);
      }
    }
  }

  /// Any value at the current position, read as ValueFromJson reads it.
  bool Read(Value& out, int depth) {
    switch (Peek()) {
      case '{': {
        if (++depth > kFastDepth) return false;
        ++p_;
        Object object;
        if (!Take('}')) {
          std::string name;
          do {
            Value member;
            if (!String(name) || !Take(':') || !Read(member, depth)) return false;
            object.insert_or_assign(name, std::move(member));
          } while (Take(','));
          if (!Take('}')) return false;
        }
        out = std::move(object);
        return true;
      }
      case '[': {
        if (++depth > kFastDepth) return false;
        ++p_;
        List list;
        if (!Take(']')) {
          do {
            list.emplace_back();
            if (!Read(list.back(), depth)) return false;
          } while (Take(','));
          if (!Take(']')) return false;
        }
        out = std::move(list);
        return true;
      }
      case '"': {
        std::string text;
        if (!String(text)) return false;
        out = std::move(text);
        return true;
      }
      case 't':
        out = true;
        return literal("true");
      case 'f':
        out = false;
        return literal("false");
      case 'n':
        out = Value();
        return literal("null");
      default: {
        double number;
        if (!Number(number)) return false;
        out = number;
        return true;
      }
    }
  }

 private:
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  void skipSpace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) {
      return false;
    }
    p_ += word.size();
    return true;
  }

  bool hex4(char32_t& out) {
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
  bool escape(std::string& out) {
    ++p_;
    if (p_ == end_) return false;
    switch (*p_++) {
      case '"':
        out.push_back('"');
        return true;
      case '\\':
        out.push_back('\\');
        return true;
      case '/':
        out.push_back('/');
        return true;
      case 'b':
        out.push_back('\b');
        return true;
      case 'f':
        out.push_back('\f');
        return true;
      case 'n':
        out.push_back('\n');
        return true;
      case 'r':
        out.push_back('\r');
        return true;
      case 't':
        out.push_back('\t');
        return true;
      case 'u': {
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
      default:
        return false;
    }
  }

  const char* p_;
  const char* end_;
  std::string scratch_;
};

// A value to store once the whole document has been read.
struct Assignment {
  Resource* resource;
  Value value;
};

// Remembers the member names of one object and tells a repeated one.
class NameSet {
 public:
  bool Insert(const std::string& name) {
    if (!set_.empty()) return set_.insert(name).second;
    for (const std::string& seen : names_) {
      if (seen == name) return false;
    }
    names_.push_back(name);
    if (names_.size() > 16) set_.insert(names_.begin(), names_.end());
    return true;
  }

 private:
  std::vector<std::string> names_;
  std::unordered_set<std::string> set_;
};

class FastDataReader {
 public:
  FastDataReader(Scanner& scanner, ResourceMap& resources) : scanner_(scanner) {
    keys_.reserve(resources.size());
    for (auto& [key, resource] : resources) keys_.push_back({key, &resource});
  }

  /// The data document at the current position: an object (null is left to the general reader).
  bool Document() {
    if (!scanner_.Take('{')) return false;
    if (scanner_.Take('}')) return true;
    NameSet names;
    std::string name;
    std::string key;
    do {
      if (!scanner_.String(name) || !names.Insert(name) || !scanner_.Take(':')) return false;
      key.clear();
      appendLower(key, name);
      const Range below = within({keys_.begin(), keys_.end()}, key);
      if (scanner_.Peek() != '{' || below.first == below.second) {
        if (!scanner_.Skip(2)) return false;
        continue;
      }
      if (!members(key, below, 3)) return false;
    } while (scanner_.Take(','));
    return scanner_.Take('}');
  }

  std::vector<Assignment>& Assignments() { return assignments_; }

 private:
  using Key = std::pair<std::string_view, Resource*>;
  using Range = std::pair<std::vector<Key>::iterator, std::vector<Key>::iterator>;

  // The keys of `range` that begin with `prefix` and a dot: one stretch of the sorted keys.
  static Range within(Range range, std::string_view prefix) {
    auto less = [](const Key& k, std::string_view text) { return k.first < text; };
    std::string bound(prefix);
    bound.push_back('.');
    auto first = std::lower_bound(range.first, range.second, bound, less);
    bound.back() = '.' + 1;
    auto last = std::lower_bound(first, range.second, bound, less);
    return {first, last};
  }

  static Resource* find(Range range, std::string_view key) {
    auto it = std::lower_bound(range.first, range.second, key,
                               [](const Key& k, std::string_view text) { return k.first < text; });
    return it != range.second && it->first == key ? it->second : nullptr;
  }

  // The members of the object at the current position, under `prefix`; `range` holds the
  // declared keys below it, and is not empty.
  bool members(const std::string& prefix, Range range, int depth) {
    if (depth > kFastDepth || !scanner_.Take('{')) return false;
    if (scanner_.Take('}')) return true;
    NameSet names;
    std::string name;
    std::string key;
    do {
      if (!scanner_.String(name) || !names.Insert(name) || !scanner_.Take(':')) return false;
      key.assign(prefix);
      key.push_back('.');
      appendLower(key, name);
      Resource* found = find(range, key);
      const bool isObject = scanner_.Peek() == '{';
      if (found == nullptr) {
        // Below a key that no declared key extends, nothing can be stored.
        const Range below = isObject ? within(range, key) : Range{};
        if (below.first == below.second) {
          if (!scanner_.Skip(depth)) return false;
        } else if (!members(key, below, depth + 1)) {
          return false;
        }
        continue;
      }
      Value value;
      if (!scanner_.Read(value, depth)) return false;
      if (isObject) {
        assignments_.push_back({found, std::move(value)});
        continue;
      }
      if (!value.HasValue()) continue;
      auto converted = internal::ToDeclaredType(std::move(value), found->Type, key);
      if (!converted) return false;
      assignments_.push_back({found, std::move(*converted)});
    } while (scanner_.Take(','));
    return scanner_.Take('}');
  }

  Scanner& scanner_;
  std::vector<Key> keys_;  // the store's keys, in its ascending byte order
  std::vector<Assignment> assignments_;
};

void assign(std::vector<Assignment>& assignments) {
  for (Assignment& a : assignments) a.resource->Value = std::move(a.value);
}

}  // namespace

namespace internal {

bool FastUnmarshalJSON(Storage& store, std::string_view text) {
  Scanner scanner(text);
  FastDataReader reader(scanner, store.Resources);
  if (!reader.Document() || !scanner.AtEnd()) return false;
  assign(reader.Assignments());
  return true;
}

bool FastReadStateFile(StateFile& stateFile, std::string_view text) {
  Scanner scanner(text);
  FastDataReader reader(scanner, stateFile.Data.Resources);
  if (!scanner.Take('{')) return false;
  bool seenData = false;
  std::string_view adapters;
  if (!scanner.Take('}')) {
    std::string name;
    do {
      if (!scanner.String(name) || !scanner.Take(':')) return false;
      // Member names are matched as the general reader matches them only where both are
      // plain ASCII.
      if (!isAscii(name)) return false;
      if (asciiEqualFold(name, "data")) {
        if (seenData) return false;
        seenData = true;
        if (scanner.Peek() != '{' || !reader.Document()) return false;
      } else if (asciiEqualFold(name, "adapters")) {
        if (adapters.data() != nullptr) return false;
        scanner.Peek();  // to the value's first byte
        const char* start = scanner.Position();
        if (!scanner.Skip(1)) return false;
        adapters = std::string_view(start, static_cast<size_t>(scanner.Position() - start));
      } else if (!scanner.Skip(1)) {
        return false;
      }
    } while (scanner.Take(','));
    if (!scanner.Take('}')) return false;
  }

  std::vector<AdapterConfigPtr> configs;
  if (adapters.data() != nullptr) {
    auto doc = json::Parse(adapters);
    if (!doc || !(doc->is_null() || doc->is_array())) return false;
    auto read = AdapterConfigsFromJson(*doc, adapters);
    if (!read) return false;
    configs = std::move(*read);
  }
  assign(reader.Assignments());
  if (adapters.data() != nullptr) stateFile.Adapters = std::move(configs);
  return true;
}

}  // namespace internal

}  // namespace common
