#include "common/state_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "common/file_write.h"
#include "common/state_file_internal.h"
#include "common/text.h"
#include "common/type_conversions.h"
#include "common/value_json.h"
#include "json/json.h"
#include "platform/file.h"

namespace common {

namespace {

using ResourceMap = std::map<std::string, Resource, std::less<>>;

// The number of elements of a list value, or -1 for a value that is no list.
ptrdiff_t listLength(const Value& value) {
  return std::visit(
      [](const auto& v) -> ptrdiff_t {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::vector<std::string>> ||
                      std::is_same_v<T, std::vector<int64_t>> ||
                      std::is_same_v<T, std::vector<bool>> ||
                      std::is_same_v<T, std::vector<float>> || std::is_same_v<T, List>) {
          return static_cast<ptrdiff_t>(v.size());
        } else {
          return -1;
        }
      },
      static_cast<const ValueVariant&>(value));
}

// Calls `each` with every element of a list value, in order, as a value of its own; stops at
// the first error.
template <class F>
Status forEachElement(const Value& value, F&& each) {
  return std::visit(
      [&each](const auto& v) -> Status {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::vector<std::string>> ||
                      std::is_same_v<T, std::vector<int64_t>> ||
                      std::is_same_v<T, std::vector<bool>> ||
                      std::is_same_v<T, std::vector<float>> || std::is_same_v<T, List>) {
          for (const auto& element : v) {
            using E = std::decay_t<decltype(element)>;
            Status status = each(Value(E(element)));
            if (!status) return status;
          }
        }
        return {};
      },
      static_cast<const ValueVariant&>(value));
}

// The data document as a tree of the store's own values: no value is copied, except an object
// value, which loses its empty objects as the tree does. Children are kept in ascending byte
// order of their names, the order in which they are written.
struct Node {
  std::map<std::string_view, Node, std::less<>> children;
  const Value* leaf = nullptr;
  std::optional<Object> pruned;  // an object leaf without its empty objects
};

// The words of a declared name; "_" and "." both separate words.
void splitWords(std::string_view name, std::vector<std::string_view>& words) {
  words.clear();
  size_t start = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '.' || name[i] == '_') {
      words.push_back(name.substr(start, i - start));
      start = i + 1;
    }
  }
  words.push_back(name.substr(start));
}

Node dataTree(const Storage& store) {
  Node root;
  std::vector<std::string_view> words;
  for (const auto& [key, resource] : store.Resources) {
    if (!resource.Value.HasValue()) continue;
    splitWords(resource.Namespace, words);
    if (words.size() < 2) continue;
    if (listLength(resource.Value) == 0) continue;
    Node* current = &root;
    for (size_t i = 0; i + 1 < words.size(); ++i) {
      // Only a store that bypassed the naming rules has a value on another's path; the later
      // resource wins, here as at the last word.
      current = &current->children[words[i]];
      current->leaf = nullptr;
      current->pruned.reset();
    }
    Node& last = current->children[words.back()];
    last.children.clear();
    last.leaf = &resource.Value;
    last.pruned.reset();
    if (const Object* object = resource.Value.If<Object>()) {
      last.pruned = *object;
      removeEmptyEntries(*last.pruned);
    }
  }
  return root;
}

// True when the node writes something: a value other than an emptied object, or a child that
// writes something.
bool writesSomething(const Node& node) {
  if (node.leaf != nullptr) return !node.pruned || !node.pruned->empty();
  for (const auto& [name, child] : node.children) {
    if (writesSomething(child)) return true;
  }
  return false;
}

void writeTree(json::Writer& writer, const Node& node) {
  if (node.leaf != nullptr) {
    if (node.pruned) {
      WriteValue(writer, Value(*node.pruned));
    } else {
      WriteValue(writer, *node.leaf);
    }
    return;
  }
  writer.BeginObject();
  for (const auto& [name, child] : node.children) {
    if (!writesSomething(child)) continue;
    writer.Key(name);
    writeTree(writer, child);
  }
  writer.EndObject();
}

void writeData(json::Writer& writer, const Storage& store) {
  writeTree(writer, dataTree(store));
}

// A list read from JSON whose elements already are of a typed list's element type becomes
// that list directly, as Convert would make it; nullopt leaves the case to Convert.
std::optional<Value> directList(List& list, std::string_view type) {
  if (type == "[]string") {
    for (const Value& element : list) {
      if (!element.Is<std::string>()) return std::nullopt;
    }
    std::vector<std::string> out;
    out.reserve(list.size());
    for (Value& element : list) out.push_back(std::move(element.As<std::string>()));
    return Value(std::move(out));
  }
  if (type == "[]bool") {
    std::vector<bool> out;
    out.reserve(list.size());
    for (const Value& element : list) {
      const bool* flag = element.If<bool>();
      if (flag == nullptr) return std::nullopt;
      out.push_back(*flag);
    }
    return Value(std::move(out));
  }
  if (type == "[]int") {
    // Whole numbers of at most 2^53 in magnitude are exact: their JSON text is the integer.
    std::vector<int64_t> out;
    out.reserve(list.size());
    for (const Value& element : list) {
      const double* number = element.If<double>();
      if (number == nullptr || std::trunc(*number) != *number || std::fabs(*number) > 0x1p53) {
        return std::nullopt;
      }
      out.push_back(static_cast<int64_t>(*number));
    }
    return Value(std::move(out));
  }
  if (type == "[]float") {
    // A double that is exactly a normal float32 (or a zero of either sign) rounds to it from
    // any text that reads back to the double.
    std::vector<float> out;
    out.reserve(list.size());
    for (const Value& element : list) {
      const double* number = element.If<double>();
      if (number == nullptr) return std::nullopt;
      if (*number == 0) {
        out.push_back(static_cast<float>(*number));
        continue;
      }
      const auto single = static_cast<float>(*number);
      if (static_cast<double>(single) != *number || std::fpclassify(single) != FP_NORMAL) {
        return std::nullopt;
      }
      out.push_back(single);
    }
    return Value(std::move(out));
  }
  return std::nullopt;
}

// `value` as the declared type `type` demands, or the reading error naming `key`.
Result<Value> toDeclaredType(Value value, std::string_view type, std::string_view key) {
  if (TypeName(value) == type) return value;
  if (List* list = std::get_if<List>(&value)) {
    if (auto direct = directList(*list, type)) return std::move(*direct);
  }
  auto converted = Convert(value, type);
  if (!converted) {
    return Fail(fmt::format(
        "the type of the value '{}' in state file do not match with the type '{}' associated "
        "with the resource '{}'",
        TypeName(value), type, key));
  }
  return std::move(*converted);
}

Result<std::string> finish(json::Writer&& writer, bool lineFeed) {
  auto text = std::move(writer).Finish();
  if (!text) return std::unexpected(std::move(text.error()));
  if (lineFeed) text->push_back('\n');
  return std::move(*text);
}

Result<std::string> marshal(const Storage& store, bool indent) {
  json::Writer writer(indent);
  writeData(writer, store);
  return finish(std::move(writer), indent);
}

Status writeDocument(const std::string& filepath, const Result<std::string>& text) {
  if (!text) return std::unexpected(text.error());
  return WriteFileReplacing(filepath, *text);
}

// ---------------------------------------------------------------------------------------------
// The fast reader: one pass over the text, values made straight from it, assignments kept aside
// and made only once the whole document has been read without doubt. Whatever it is not sure
// about makes it give up, so that the general reader decides, with the same result and its own
// messages.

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
      auto converted = toDeclaredType(std::move(value), found->Type, key);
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

void removeEmptyEntries(Object& object) {
  for (auto it = object.begin(); it != object.end();) {
    if (Object* inner = std::get_if<Object>(&it->second)) {
      removeEmptyEntries(*inner);
      if (inner->empty()) {
        it = object.erase(it);
        continue;
      }
    }
    ++it;
  }
}

Result<std::string> MarshalJSON(const Storage& store) {
  return marshal(store, false);
}

Status ToFile(const Storage& store, const std::string& filepath) {
  return writeDocument(filepath, FileText(store));
}

Result<std::string> FileText(const Storage& store) {
  return marshal(store, true);
}

Status checkAndAssign(Value value, std::string_view key, ResourceMap& resources) {
  auto it = resources.find(key);
  if (it == resources.end() || !value.HasValue()) return {};
  auto converted = toDeclaredType(std::move(value), it->second.Type, key);
  if (!converted) return std::unexpected(std::move(converted.error()));
  it->second.Value = std::move(*converted);
  return {};
}

Status deserializeEach(const json::Document& object, std::string_view prefix,
                       ResourceMap& resources) {
  std::string key;
  for (auto it = object.begin(); it != object.end(); ++it) {
    key.assign(prefix);
    key += '.';
    key += ToLower(it.key());
    const json::Document& member = it.value();
    if (member.is_object()) {
      if (auto found = resources.find(key); found != resources.end()) {
        auto value = ValueFromJson(member);
        if (!value) return std::unexpected(std::move(value.error()));
        found->second.Value = std::move(*value);
        continue;
      }
      if (auto status = deserializeEach(member, key, resources); !status) return status;
      continue;
    }
    // Only declared keys are worth the reading of their value.
    if (!resources.contains(key)) continue;
    auto value = ValueFromJson(member);
    if (!value) return std::unexpected(std::move(value.error()));
    if (auto status = checkAndAssign(std::move(*value), key, resources); !status) return status;
  }
  return {};
}

Status ReadDataDocument(Storage& store, const json::Document& data) {
  if (data.is_null()) return {};
  if (!data.is_object()) {
    return Fail(
        fmt::format("a data document must be a JSON object, found {}", json::KindName(data)));
  }
  for (auto it = data.begin(); it != data.end(); ++it) {
    if (!it.value().is_object()) continue;
    if (auto status = deserializeEach(it.value(), ToLower(it.key()), store.Resources); !status) {
      return status;
    }
  }
  return {};
}

Status internal::GeneralUnmarshalJSON(Storage& store, std::string_view data) {
  auto doc = json::Parse(data);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return ReadDataDocument(store, *doc);
}

Status UnmarshalJSON(Storage& store, std::string_view data) {
  if (internal::FastUnmarshalJSON(store, data)) return {};
  return internal::GeneralUnmarshalJSON(store, data);
}

Result<std::string> StateFile::MarshalJSON(bool indent) const {
  return MarshalStateFile(Data, Adapters, indent);
}

Result<std::string> MarshalStateFile(const Storage& data,
                                     const std::vector<AdapterConfigPtr>& adapters, bool indent) {
  json::Writer writer(indent);
  writer.BeginObject();
  writer.Key("data");
  writeData(writer, data);
  writer.Key("adapters");
  if (adapters.empty()) {
    writer.Null();
  } else {
    writer.BeginArray();
    for (const AdapterConfigPtr& config : adapters) {
      if (config == nullptr) {
        writer.Null();
      } else {
        WriteAdapterConfig(writer, *config);
      }
    }
    writer.EndArray();
  }
  writer.EndObject();
  return finish(std::move(writer), indent);
}

Status StateFile::ToFile(const std::string& filepath) const {
  return writeDocument(filepath, MarshalJSON(/*indent=*/true));
}

Status ReadStateFile(StateFile& stateFile, std::string_view text) {
  if (internal::FastReadStateFile(stateFile, text)) return {};
  return internal::GeneralReadStateFile(stateFile, text);
}

Status internal::GeneralReadStateFile(StateFile& stateFile, std::string_view text) {
  constexpr std::string_view context = "the state document";
  auto doc = json::ParseFirst(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  if (doc->is_null()) return {};
  if (!doc->is_object()) {
    return Fail(fmt::format("{} must be a JSON object, found {}", context, json::KindName(*doc)));
  }
  if (const json::Document* data = json::Member(*doc, "data"); data != nullptr) {
    if (!data->is_null() && !data->is_object()) {
      return Fail(fmt::format("the member \"data\" of {} must be an object, found {}", context,
                              json::KindName(*data)));
    }
    if (auto status = ReadDataDocument(stateFile.Data, *data); !status) return status;
  }
  if (const json::Document* adapters = json::Member(*doc, "adapters"); adapters != nullptr) {
    if (!adapters->is_null() && !adapters->is_array()) {
      return Fail(fmt::format("the member \"adapters\" of {} must be an array, found {}", context,
                              json::KindName(*adapters)));
    }
    auto configs =
        AdapterConfigsFromJson(*adapters, json::MemberText(text, "adapters").value_or(""));
    if (!configs) return std::unexpected(std::move(configs.error()));
    stateFile.Adapters = std::move(*configs);
  }
  return {};
}

Result<StateFile> StateFromFile(const std::string& filepath, const Storage* existingStore) {
  auto fresh = newStorageFunc();
  if (!fresh) return std::unexpected(std::move(fresh.error()));
  StateFile stateFile;
  stateFile.Data = std::move(*fresh);
  if (existingStore != nullptr) {
    // Keys come in ascending order, so each one belongs right after the one before.
    auto& resources = stateFile.Data.Resources;
    auto hint = resources.begin();
    for (const auto& [key, resource] : existingStore->Resources) {
      hint = std::next(resources.insert_or_assign(hint, key, resource.CloneWithoutValue()));
    }
  }
  // A file the user named: a pipe is read up to the end of its first value.
  auto content = platform::ReadNamedFile(filepath, json::FirstValueReader());
  if (!content) return std::unexpected(std::move(content.error()));
  if (auto status = ReadStateFile(stateFile, *content); !status) {
    return std::unexpected(std::move(status.error()));
  }
  return stateFile;
}

Status MergeStorage(const Storage& currentStore, const Storage& storeFromStateFile,
                    DataSetter& state) {
  for (const auto& [key, fromFile] : storeFromStateFile.Resources) {
    auto current = currentStore.Resources.find(key);
    if (current == currentStore.Resources.end()) {
      if (auto status = state.Set(key, fromFile.Value); !status) return status;
      continue;
    }
    const Resource& now = current->second;
    if (now.Type != fromFile.Type) continue;
    if (listLength(now.Value) == 0 && listLength(fromFile.Value) > 0) {
      auto status = forEachElement(
          fromFile.Value, [&](const Value& element) { return state.Append(key, element); });
      if (!status) return status;
    } else if (!now.Value.HasValue() && fromFile.Value.HasValue()) {
      if (auto status = state.Set(key, fromFile.Value); !status) return status;
    }
  }
  return {};
}

}  // namespace common
