// The fast reader of data and state documents: one pass over the text, values made straight
// from it, assignments kept aside and made only once the whole document has been read without
// doubt. Whatever it is not sure about makes it give up, so that the general reader decides,
// with the same result and its own messages.
#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/adapters.h"
#include "common/state_file.h"
#include "common/state_file_internal.h"
#include "common/text.h"
#include "json/json.h"
#include "json/scanner.h"

namespace common {

namespace {

using ResourceMap = std::map<std::string, Resource, std::less<>>;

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

// Any value at the scanner's position, read as ValueFromJson reads it; `depth` counts the
// containers it stands in.
bool readValue(json::Scanner& scanner, Value& out, int depth) {
  switch (scanner.Peek()) {
    case '{': {
      if (++depth > json::Scanner::kMaxDepth || !scanner.Take('{')) return false;
      Object object;
      if (!scanner.Take('}')) {
        std::string name;
        do {
          Value member;
          if (!scanner.String(name) || !scanner.Take(':') || !readValue(scanner, member, depth)) {
            return false;
          }
          object.insert_or_assign(name, std::move(member));
        } while (scanner.Take(','));
        if (!scanner.Take('}')) return false;
      }
      out = std::move(object);
      return true;
    }
    case '[': {
      if (++depth > json::Scanner::kMaxDepth || !scanner.Take('[')) return false;
      List list;
      if (!scanner.Take(']')) {
        do {
          list.emplace_back();
          if (!readValue(scanner, list.back(), depth)) return false;
        } while (scanner.Take(','));
        if (!scanner.Take(']')) return false;
      }
      out = std::move(list);
      return true;
    }
    case '"': {
      std::string text;
      if (!scanner.String(text)) return false;
      out = std::move(text);
      return true;
    }
    case 't':
      out = true;
      return scanner.Literal("true");
    case 'f':
      out = false;
      return scanner.Literal("false");
    case 'n':
      out = Value();
      return scanner.Literal("null");
    default: {
      double number;
      if (!scanner.Number(number)) return false;
      out = number;
      return true;
    }
  }
}

// A value to store once the whole document has been read.
struct Assignment {
  Resource* resource;
  Value value;
  std::string note = {};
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
  FastDataReader(json::Scanner& scanner, ResourceMap& resources) : scanner_(scanner) {
    keys_.reserve(resources.size());
    for (auto& [key, resource] : resources) keys_.push_back({key, &resource});
  }

  /// The data document at the current position: an object (null is left to the general reader).
  bool Document() {
    std::string key;
    return eachMember([&](const std::string& name) {
      key.clear();
      appendLower(key, name);
      const Range below = within({keys_.begin(), keys_.end()}, key);
      if (scanner_.Peek() != '{' || below.first == below.second) return scanner_.Skip(2);
      return members(key, below, 3);
    });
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

  // Calls `each` with the name of every member of the object at the current position, the
  // scanner at the member's value, which `each` reads or passes over; false at the first doubt,
  // a repeated name included.
  template <class F>
  bool eachMember(F&& each) {
    if (!scanner_.Take('{')) return false;
    if (scanner_.Take('}')) return true;
    NameSet names;
    std::string name;
    do {
      if (!scanner_.String(name) || !names.Insert(name) || !scanner_.Take(':') || !each(name)) {
        return false;
      }
    } while (scanner_.Take(','));
    return scanner_.Take('}');
  }

  // The members of the object at the current position, under `prefix`; `range` holds the
  // declared keys below it, and is not empty.
  bool members(const std::string& prefix, Range range, int depth) {
    if (depth > json::Scanner::kMaxDepth) return false;
    std::string key;
    return eachMember([&](const std::string& name) {
      key.assign(prefix);
      key.push_back('.');
      appendLower(key, name);
      Resource* found = find(range, key);
      const bool isObject = scanner_.Peek() == '{';
      if (found == nullptr) {
        // Below a key that no declared key extends, nothing can be stored.
        const Range below = isObject ? within(range, key) : Range{};
        if (below.first == below.second) return scanner_.Skip(depth);
        return members(key, below, depth + 1);
      }
      Value value;
      if (!readValue(scanner_, value, depth)) return false;
      if (isObject) {
        assignments_.push_back({found, std::move(value)});
        return true;
      }
      if (!value.HasValue()) return true;
      std::string note;
      auto converted = internal::ToDeclaredType(std::move(value), found->Type, key, &note);
      if (!converted) return false;
      assignments_.push_back({found, std::move(*converted), std::move(note)});
      return true;
    });
  }

  json::Scanner& scanner_;
  std::vector<Key> keys_;  // the store's keys, in its ascending byte order
  std::vector<Assignment> assignments_;
};

void assign(std::vector<Assignment>& assignments) {
  for (Assignment& a : assignments) {
    a.resource->Value = std::move(a.value);
    a.resource->WasSet = true;
    a.resource->ConversionNote = std::move(a.note);
  }
}

}  // namespace

namespace internal {

bool FastUnmarshalJSON(Storage& store, std::string_view text) {
  json::Scanner scanner(text);
  FastDataReader reader(scanner, store.Resources);
  if (!reader.Document() || !scanner.AtEnd()) return false;
  assign(reader.Assignments());
  return true;
}

bool FastReadStateFile(StateFile& stateFile, std::string_view text) {
  json::Scanner scanner(text);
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
