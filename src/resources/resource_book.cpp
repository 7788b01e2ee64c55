// The resources' side of the manager: entries, parked gets, sets, appends and merges, and the
// masked texts of sensitive values.
#include "resources/resource_book.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "common/adapter_status.h"
#include "common/state_file.h"

namespace resources {

using common::Status;

void Voice::Say(std::string_view level, std::string_view message) const {
  Record(auditing::NewEvent(std::string(kReporterBridge), auditing::kEventMessage, level,
                            std::string(message)));
}

Answer MakeAnswer(GetRequest get, GetResponse response, const Voice& voice) {
  if (get.parkedAt) {
    auditing::AuditEvent event = auditing::NewEvent(
        get.adapter->GetName(), auditing::kEventWaitEnded, auditing::kLevelInfo, "");
    const double waited = std::chrono::duration<double>(event.Time - *get.parkedAt).count();
    event.Message = response.err
                        ? fmt::format("Stopped waiting for resource '{}' after {:.3f} s: {}",
                                      get.key, waited, response.err->Text())
                        : fmt::format("Received resource '{}' after {:.3f} s", get.key, waited);
    voice.Record(std::move(event));
  }
  // The asking adapter is running again from the moment its answer is made. Left to its own
  // thread, the status would stay "waiting" for a moment after the answer, and a check in that
  // moment would take the adapter for blocked and release a key it is about to set.
  if (get.adapter) get.adapter->ChangeStatus({common::kStatusWaiting}, common::kStatusRunning);
  return Answer{std::move(get), std::move(response)};
}

void WaitMap::Add(ResourceStatus* entry, GetRequest req) {
  for (auto& [e, list] : data) {
    if (e == entry) {
      list.push_back(std::move(req));
      return;
    }
  }
  data.emplace_back(entry, std::vector<GetRequest>{});
  data.back().second.push_back(std::move(req));
}

std::vector<GetRequest> WaitMap::Pop(ResourceStatus* entry) {
  auto it = std::find_if(data.begin(), data.end(), [&](const auto& p) { return p.first == entry; });
  if (it == data.end()) return {};
  std::vector<GetRequest> list = std::move(it->second);
  data.erase(it);
  return list;
}

ResourceStatus& ResourceBook::Entry(std::string_view key) {
  std::string normalized = common::StoreKey(key);
  // One search: where the entry is, or where a new one goes.
  auto it = entries_.lower_bound(normalized);
  if (it != entries_.end() && it->first == normalized) return *it->second;
  auto entry = std::make_unique<ResourceStatus>();
  entry->key = std::string(key);
  entry->normalized = normalized;
  return *entries_.emplace_hint(it, std::move(normalized), std::move(entry))->second;
}

const ResourceStatus* ResourceBook::Find(std::string_view normalized) const {
  auto it = entries_.find(normalized);
  return it == entries_.end() ? nullptr : it->second.get();
}

GetResponse ResourceBook::ResponseFor(ResourceStatus& entry) {
  if (entry.err) return {{}, entry.err};
  auto value = store_.Get(entry.key);
  if (!value) return {{}, value.error()};
  entry.isSet = true;
  return {std::move(*value), std::nullopt};
}

void ResourceBook::Release(ResourceStatus* entry, Answers& answers) {
  std::vector<GetRequest> waiting = waits_.Pop(entry);
  if (waiting.empty()) return;
  GetResponse response = ResponseFor(*entry);
  for (auto& get : waiting) answers.push_back(MakeAnswer(std::move(get), response, voice_));
}

ResourceStatus* ResourceBook::Get(GetRequest get, Answers& answers) {
  ResourceStatus& entry = Entry(get.key);
  return Get(entry, std::move(get), answers);
}

ResourceStatus* ResourceBook::Get(ResourceStatus& entry, GetRequest get, Answers& answers) {
  if (entry.isSet) {
    answers.push_back(MakeAnswer(std::move(get), ResponseFor(entry), voice_));
    return nullptr;
  }
  if (get.adapter) get.parkedAt = platform::Now();
  waits_.Add(&entry, std::move(get));
  return &entry;
}

Status ResourceBook::Set(std::string_view key, std::string_view name, const common::Value& val,
                         Answers& answers) {
  ResourceStatus& entry = Entry(key);
  if (Status stored = store_.Set(key, val); !stored) return stored;
  auto resource = store_.GetResource(key);
  if (resource) noteSecret(key, **resource, val);
  std::string reporter(name);
  if (entry.isSet) {
    voice_.Record(auditing::ResourceOverWriteEvent(reporter, key));
    if (resource) {
      voice_.Record(masked(
          auditing::DebugOverWriteEvent(std::move(reporter), key, val, (*resource)->IsSensitive)));
    }
  } else {
    voice_.Record(auditing::ResourceSetEvent(reporter, key));
    if (resource) {
      voice_.Record(
          masked(auditing::DebugSetEvent(std::move(reporter), key, val, (*resource)->IsSensitive)));
    }
    entry.isSet = true;
  }
  entry.err.reset();
  Release(&entry, answers);
  // Stored as the conversion rules say, but never silently.
  if (resource && !(*resource)->ConversionNote.empty()) voice_.Warn((*resource)->ConversionNote);
  return {};
}

Status ResourceBook::Append(std::string_view key, std::string_view name, const common::Value& val) {
  ResourceStatus& entry = Entry(key);
  if (Status appended = store_.Append(key, val); !appended) return appended;
  entry.isSet = true;
  std::string reporter(name);
  voice_.Record(auditing::ResourceAppendEvent(reporter, key));
  if (auto resource = store_.GetResource(key)) {
    noteSecret(key, **resource, val);
    voice_.Record(masked(
        auditing::DebugAppendEvent(std::move(reporter), key, val, (*resource)->IsSensitive)));
  }
  return {};
}

auditing::AuditEvent ResourceBook::masked(auditing::AuditEvent event) const {
  // A value that is no secret itself may hold one (a tool that copied its inputs).
  if (std::string text; masks_.Get()->Mask(event.Message, text)) event.Message = std::move(text);
  return event;
}

void ResourceBook::noteSecret(std::string_view key, const common::Resource& resource,
                              const common::Value& given) {
  if (!resource.IsSensitive) return;
  // Texts of earlier values stay: a command may still print a value that has been replaced.
  std::vector<std::string> texts;
  bool hasShort = false;
  common::AppendSecretTexts(given, texts, hasShort);
  common::AppendSecretTexts(resource.Value, texts, hasShort);
  bool added = false;
  for (std::string& text : texts) added = secretTexts_.insert(std::move(text)).second || added;
  if (added) {
    masks_.Set(std::make_shared<const common::Masker>(
        std::vector<std::string>(secretTexts_.begin(), secretTexts_.end())));
  }
  const std::string normalized = common::StoreKey(key);
  if (hasShort && !shortSecretKeys_.contains(normalized)) {
    voice_.Warn(fmt::format(
        "The sensitive resource '{}' has a value shorter than {} bytes: it is not masked in "
        "the output of commands",
        normalized, common::Masker::kMinLength));
    shortSecretKeys_.insert(normalized);
  }
}

Status ResourceBook::Merge(const common::Storage& incoming, std::string_view name,
                           Answers& answers) {
  // Each change is served right here, as its own set or append request would be, in the same
  // order; only the trips through the mailbox are saved.
  struct BookSetter final : common::DataSetter {
    ResourceBook& book;
    std::string_view name;
    Answers& answers;
    BookSetter(ResourceBook& b, std::string_view n, Answers& a) : book(b), name(n), answers(a) {}
    Status Set(std::string_view key, const common::Value& value) override {
      return book.Set(key, name, value, answers);
    }
    Status Append(std::string_view key, const common::Value& value) override {
      return book.Append(key, name, value);
    }
  } setter(*this, name, answers);
  // The merge decides for each key of the incoming store by that key's current resource and
  // changes only that resource, so comparing against the live store is comparing against the
  // store as it stood when the merge began: no copy is needed.
  return common::MergeStorage(store_, incoming, setter);
}

common::Result<common::Storage> ResourceBook::ReadBack(const std::vector<std::string>& produces,
                                                       const std::vector<std::string>& produce,
                                                       const json::Document& document,
                                                       std::string_view name, Answers& answers) {
  auto read = StoreFromDocument(store_, produces, document);
  if (!read) return common::Fail(ReadBackReadFailure(read.error()));
  for (const std::string& pattern : produce) {
    for (const std::string& key : read->GetWildCardPatternMatches(pattern)) {
      auto value = read->Get(key);
      if (!value) continue;
      if (auto set = Set(key, name, *value, answers); !set) {
        return std::unexpected(std::move(set.error()));
      }
    }
  }
  if (auto merged = Merge(*read, name, answers); !merged) {
    return common::Fail(ReadBackMergeFailure(merged.error()));
  }
  return read;
}

std::vector<std::string> ResourceBook::Fields() const {
  std::vector<std::string> fields;
  for (const auto& [key, entry] : entries_) {
    if (entry->isSet) fields.push_back(key);
  }
  return fields;
}

Status ResourceBook::Extend(const common::SchemaMap& schema) {
  return store_.ValidateAndInitializeSchema(schema);
}

Status ResourceBook::AddToStorage(std::string_view key, const common::Schema& schema) {
  return store_.AddToStorage(key, schema);
}

common::Result<common::Storage> StoreFromDocument(const common::Storage& run,
                                                  const std::vector<std::string>& produces,
                                                  const json::Document& document) {
  common::SchemaMap schema;
  for (const std::string& pattern : produces) {
    for (const std::string& key : run.GetWildCardPatternMatches(pattern)) {
      if (auto resource = run.GetResource(key)) {
        schema[key] = common::Schema{"", (*resource)->Type, (*resource)->IsSensitive};
      }
    }
  }
  common::Storage store;
  (void)store.Initialize(schema);
  if (Status read = common::ReadDataDocument(store, document); !read) {
    return common::Fail(read.error());
  }
  return store;
}

}  // namespace resources
