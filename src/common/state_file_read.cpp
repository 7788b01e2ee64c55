// The general reader of data and state documents: the text parsed into a JSON tree, then the
// tree read into the declared resources; and the public readers, which try the fast reader
// first.
#include <fmt/format.h>

#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "common/adapters.h"
#include "common/state_file.h"
#include "common/state_file_internal.h"
#include "common/text.h"
#include "common/value_json.h"
#include "json/json.h"
#include "platform/file.h"

namespace common {

namespace {

using ResourceMap = std::map<std::string, Resource, std::less<>>;

}  // namespace

Status checkAndAssign(Value value, std::string_view key, ResourceMap& resources) {
  auto it = resources.find(key);
  if (it == resources.end() || !value.HasValue()) return {};
  std::string note;
  auto converted = internal::ToDeclaredType(std::move(value), it->second.Type, key, &note);
  if (!converted) return std::unexpected(std::move(converted.error()));
  it->second.Value = std::move(*converted);
  it->second.ConversionNote = std::move(note);
  it->second.WasSet = true;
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
        found->second.WasSet = true;
        found->second.ConversionNote.clear();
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

}  // namespace common
