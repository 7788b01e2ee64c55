#include "common/state_file.h"

#include <fmt/format.h>

#include <type_traits>
#include <utility>

#include "common/file_write.h"
#include "common/text.h"
#include "common/type_conversions.h"
#include "common/value_json.h"
#include "platform/file.h"

namespace common {

namespace {

using ResourceMap = std::map<std::string, Resource, std::less<>>;

Error fromJson(json::Error error) {
  return Error(std::move(error.message));
}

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

// The data document as an object tree: values copied into place, then empty objects removed.
Object dataDocument(const Storage& store) {
  Object root;
  std::vector<std::string_view> words;
  std::string name;
  for (const auto& [key, resource] : store.Resources) {
    if (!resource.Value.HasValue()) continue;
    name = resource.Namespace;
    for (char& c : name) {
      if (c == '_') c = '.';
    }
    words.clear();
    std::string_view rest(name);
    for (size_t dot; (dot = rest.find('.')) != std::string_view::npos;) {
      words.push_back(rest.substr(0, dot));
      rest.remove_prefix(dot + 1);
    }
    words.push_back(rest);
    if (words.size() < 2) continue;

    Object* current = &root;
    for (size_t i = 0; i + 1 < words.size(); ++i) {
      auto it = current->find(words[i]);
      if (it == current->end()) {
        it = current->emplace(std::string(words[i]), Object()).first;
      } else if (!it->second.Is<Object>()) {
        // Only a store that bypassed the naming rules puts a value on another's path; the
        // later resource wins, as it does at the last word.
        it->second = Object();
      }
      current = &it->second.As<Object>();
    }
    if (listLength(resource.Value) == 0) continue;
    current->insert_or_assign(std::string(words.back()), resource.Value);
  }
  removeEmptyEntries(root);
  return root;
}

Result<std::string> finish(json::Writer&& writer, bool lineFeed) {
  auto text = std::move(writer).Finish();
  if (!text) return std::unexpected(fromJson(std::move(text.error())));
  if (lineFeed) text->push_back('\n');
  return std::move(*text);
}

Result<std::string> marshal(const Storage& store, bool indent) {
  json::Writer writer(indent);
  WriteValue(writer, Value(dataDocument(store)));
  return finish(std::move(writer), indent);
}

Status writeDocument(const std::string& filepath, const Result<std::string>& text) {
  if (!text) return std::unexpected(text.error());
  return WriteFileReplacing(filepath, *text);
}

}  // namespace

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
  return writeDocument(filepath, marshal(store, true));
}

Status checkAndAssign(Value value, std::string_view key, ResourceMap& resources) {
  auto it = resources.find(key);
  if (it == resources.end() || !value.HasValue()) return {};
  Resource& resource = it->second;
  if (TypeName(value) == resource.Type) {
    resource.Value = std::move(value);
    return {};
  }
  auto converted = Convert(value, resource.Type);
  if (!converted) {
    return Fail(fmt::format(
        "the type of the value '{}' in state file do not match with the type '{}' associated "
        "with the resource '{}'",
        TypeName(value), resource.Type, key));
  }
  resource.Value = std::move(*converted);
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

Status UnmarshalJSON(Storage& store, std::string_view data) {
  auto doc = json::Parse(data);
  if (!doc) return std::unexpected(fromJson(std::move(doc.error())));
  return ReadDataDocument(store, *doc);
}

Result<std::string> StateFile::MarshalJSON(bool indent) const {
  json::Writer writer(indent);
  writer.BeginObject();
  writer.Key("data");
  WriteValue(writer, Value(dataDocument(Data)));
  writer.Key("adapters");
  if (Adapters.empty()) {
    writer.Null();
  } else {
    writer.BeginArray();
    for (const AdapterConfigPtr& config : Adapters) {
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
  constexpr std::string_view context = "the state document";
  auto doc = json::ParseFirst(text);
  if (!doc) return std::unexpected(fromJson(std::move(doc.error())));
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
    auto configs = AdapterConfigsFromJson(*adapters);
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
    for (const auto& [key, resource] : existingStore->Resources) {
      stateFile.Data.Resources.insert_or_assign(key, resource.CloneWithoutValue());
    }
  }
  auto content = platform::ReadFile(filepath);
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
