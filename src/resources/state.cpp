// The per-adapter state view: the manager seen from one adapter's run.
#include "resources/state.h"

#include <memory>
#include <optional>
#include <utility>

#include "common/state_file.h"
#include "json/json.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "resources/bridge_manager.h"
#include "resources/resource_book.h"
#include "wildcards/match.h"

namespace resources {

using common::AdapterPtr;
using common::Error;
using common::Result;
using common::Status;
using common::Value;

State::State(std::shared_ptr<BridgeManager> manager, AdapterPtr adapter)
    : adapter_(std::move(adapter)), bridge_(std::move(manager)) {}

State::~State() = default;

common::AddResult State::AddAdapter(AdapterPtr adapter) {
  return bridge_->AddAdapter(std::move(adapter));
}

void State::AddToStorage(std::string_view key, const common::Schema& schema) {
  (void)bridge_->AddToStorage(key, schema);
}

Status State::Append(std::string_view key, const Value& value) {
  return bridge_->Append(adapter_->GetName(), key, value);
}

bool State::CheckForAdapter(std::string_view name) {
  return bridge_->WithAdapters(
      [&](const AdapterBook& adapters) { return adapters.HasRegistered(name); });
}

std::vector<std::string> State::Fields() {
  return bridge_->Fields();
}

Result<Value> State::Get(std::string_view key) {
  return bridge_->Get(adapter_, key);
}

Result<std::string> State::GetResourceType(std::string_view key) {
  return bridge_->WithStore(
      [&](const common::Storage& store) { return store.GetResourceType(key); });
}

auditing::EventStream State::Listen() {
  return bridge_->Listen();
}

Result<ResourceMap> State::LoadData(const std::vector<std::string>& require,
                                    const std::vector<std::string>& optional) {
  if (require.empty() && optional.empty()) return ResourceMap{};

  // The declarations are read on the loop, which may be writing the store meanwhile.
  common::SchemaMap schema;
  std::vector<common::Resource> optionalResources;
  std::optional<common::Error> failure;
  bridge_->WithStore([&](const common::Storage& store) {
    for (const std::string& key : require) {
      if (key.find('*') != std::string::npos) {
        failure = common::Error(
            "Resource namespaces that contain wildcard pattern are not allowed in the "
            "\"require\" field");
        return;
      }
      auto resource = store.GetResource(key);
      if (!resource) {
        failure = resource.error();
        return;
      }
      schema[key] = common::Schema{"", (*resource)->Type, (*resource)->IsSensitive};
    }
    for (const std::string& pattern : optional) {
      for (const std::string& key : store.GetWildCardPatternMatches(pattern)) {
        auto resource = store.GetResource(key);
        if (!resource) continue;
        optionalResources.push_back(**resource);
        schema[key] = common::Schema{"", (*resource)->Type, (*resource)->IsSensitive};
      }
    }
  });
  if (failure) return common::Fail(std::move(*failure));

  common::Storage data;
  if (Status initialized = data.Initialize(schema); !initialized) {
    return common::Fail(initialized.error());
  }
  for (const std::string& key : require) {
    auto value = bridge_->Get(adapter_, key);
    if (!value) return common::Fail(value.error());
    if (Status stored = data.Set(key, std::move(*value)); !stored) {
      return common::Fail(stored.error());
    }
  }
  for (const common::Resource& resource : optionalResources) {
    const std::string& key = resource.Namespace;
    auto value = bridge_->Get(adapter_, key);
    common::Value got;
    if (value) {
      got = std::move(*value);
    } else if (value.error().Kind() == common::ErrorKind::NotFound) {
      return common::Fail(value.error());
    } else if (value.error().Kind() == common::ErrorKind::NotInitialized) {
      (void)data.Set(key, common::Value{});
      continue;
    }
    if (Status stored = data.Set(key, std::move(got)); !stored) {
      bridge_->LogError(stored.error().Text());
    }
  }
  return ResourceMap(data.Resources.begin(), data.Resources.end());
}

void State::LogError(std::string_view message) {
  bridge_->LogError(message);
}

void State::LogInfo(std::string_view message) {
  bridge_->LogInfo(message);
}

void State::LogOutput(std::string_view message) {
  bridge_->LogMessage(adapter_->GetName(), auditing::kLevelOutput, message);
}

void State::LogOutputs(const std::vector<std::string_view>& messages) {
  // One block of the history, each event made in its place there. The lines are recorded
  // together at one moment, so they carry one time, read once.
  const std::string& name = adapter_->GetName();
  const platform::TimePoint now = platform::Now();
  bridge_->Recorder().RecordAll(messages.size(), [&](std::size_t i, auditing::AuditEvent& event) {
    // The fields NewEvent gives an event, set where it lies.
    event.Reporter = name;
    event.Time = now;
    event.EventType = auditing::kEventMessage;
    event.Message = messages[i];
    event.Level = auditing::kLevelOutput;
  });
}

void State::LogOutputEach(const std::function<bool(std::string_view&)>& next) {
  const std::string& name = adapter_->GetName();
  const platform::TimePoint now = platform::Now();
  bridge_->Recorder().RecordEach([&](auditing::AuditEvent& event) {
    std::string_view text;
    if (!next(text)) return false;
    event.Reporter = name;
    event.Time = now;
    event.EventType = auditing::kEventMessage;
    event.Message = text;
    event.Level = auditing::kLevelOutput;
    return true;
  });
}

void State::LogErrorOutputs(const std::vector<std::string_view>& messages) {
  if (messages.empty()) return;
  auditing::EventRecorder& recorder = bridge_->Recorder();
  const std::vector<std::string> modes = recorder.GetLogModes();
  if (!wildcards::Contains(modes, auditing::kModeVerbose) &&
      !wildcards::Contains(modes, auditing::kModeDebug)) {
    return;
  }
  const std::string& name = adapter_->GetName();
  const platform::TimePoint now = platform::Now();
  recorder.RecordAll(messages.size(), [&](std::size_t i, auditing::AuditEvent& event) {
    event.Reporter = name;
    event.Time = now;
    event.EventType = auditing::kEventStderrOutput;
    event.Message.reserve(8 + messages[i].size());
    event.Message.append("stderr: ").append(messages[i]);
    event.Level = auditing::kLevelOutput;
  });
}

void State::LogWarning(std::string_view message) {
  bridge_->LogWarning(message);
}

std::shared_ptr<const common::Masker> State::Masks() {
  return bridge_->Masks();
}

std::vector<common::Resource> State::Query(std::string_view pattern) {
  std::vector<std::string> keys = bridge_->WithStore(
      [&](const common::Storage& store) { return store.GetWildCardPatternMatches(pattern); });
  std::vector<common::Resource> result;
  for (const std::string& key : keys) {
    // A key outside the consumed resources kills the adapter here; the query goes on.
    if (!Get(key)) continue;
    std::optional<common::Resource> copy =
        bridge_->WithStore([&](const common::Storage& store) -> std::optional<common::Resource> {
          if (auto resource = store.GetResource(key); resource && *resource) return **resource;
          return std::nullopt;
        });
    if (copy) result.push_back(std::move(*copy));
  }
  return result;
}

void State::Record(auditing::AuditEvent event) {
  if (event.Reporter.empty()) event.Reporter = adapter_->GetName();
  bridge_->Recorder().Record(std::move(event));
}

bool State::Strict() {
  return bridge_->Strict();
}

cache::StepCache* State::StepCache() {
  return bridge_->StepCache();
}

std::vector<std::string> State::SensitiveKeys(const std::vector<std::string>& patterns) {
  return bridge_->WithStore([&](const common::Storage& store) {
    std::vector<std::string> keys;
    for (const std::string& pattern : patterns) {
      for (const std::string& key : store.GetWildCardPatternMatches(pattern)) {
        if (auto found = store.GetResource(key); found && (*found)->IsSensitive) {
          keys.push_back(key);
        }
      }
    }
    return keys;
  });
}

Status State::Run(AdapterPtr adapter) {
  return bridge_->RunAdapter(std::move(adapter), adapter_);
}

Status State::Set(std::string_view key, const Value& value) {
  return bridge_->Set(adapter_->GetName(), key, value);
}

namespace {

Result<json::Document> readDocument(const std::string& path) {
  auto text = platform::ReadFile(path);
  if (!text) return common::Fail(text.error());
  // One JSON value is decoded; whatever follows it is not looked at.
  auto document = json::ParseFirst(*text);
  if (!document) return common::Fail(document.error());
  return std::move(*document);
}

}  // namespace

Result<common::Storage> State::StorageFromFile(const std::string& path) {
  auto document = readDocument(path);
  if (!document) return common::Fail(std::move(document.error()));
  // Typed on the loop by what the adapter produces, as the run's store declares it.
  return bridge_->WithStore([&](const common::Storage& store) {
    return StoreFromDocument(store, adapter_->Produces(), *document);
  });
}

Result<common::Storage> State::ReadBack(const std::vector<std::string>& produce,
                                        ResultsFile& file) {
  // The file is read and parsed here; typing it needs the run's store, so the rest is done on
  // the loop, as one request: the sets and the merge are those the step-by-step read-back
  // makes through this view, without a round trip for each.
  auto document = file.Document();
  if (!document) return common::Fail(ReadBackReadFailure(document.error()));
  return bridge_->ReadBack(adapter_, produce, **document);
}

Status State::UpdateStore(const common::Storage& store, common::DataSetter& setter) {
  // This view as the setter forwards every change to the manager under the adapter's name:
  // the manager can serve that merge in one request.
  if (&setter == this) return bridge_->UpdateStore(store, adapter_->GetName());
  return bridge_->UpdateStore(store, setter);
}

Result<common::Storage> ReadBackStepByStep(State& state, const std::vector<std::string>& produce,
                                           ResultsFile& file) {
  auto read = state.StorageFromFile(file.Path());
  if (!read) return common::Fail(ReadBackReadFailure(read.error()));
  for (const std::string& pattern : produce) {
    for (const std::string& key : read->GetWildCardPatternMatches(pattern)) {
      auto value = read->Get(key);
      if (!value) continue;
      if (auto set = state.Set(key, *value); !set) return std::unexpected(std::move(set.error()));
    }
  }
  if (auto merged = state.UpdateStore(*read, state); !merged) {
    return common::Fail(ReadBackMergeFailure(merged.error()));
  }
  return read;
}

struct ResultsFile::Contents {
  Result<std::string> text;
  Result<json::Document> document;
  std::optional<Result<std::vector<common::AdapterConfigPtr>>> adapters;
};

ResultsFile::ResultsFile(std::string path) : path_(std::move(path)) {}

ResultsFile::~ResultsFile() = default;

ResultsFile::Contents& ResultsFile::read() {
  if (contents_) return *contents_;
  contents_ = std::make_unique<Contents>();
  contents_->text = platform::ReadFile(path_);
  if (contents_->text) {
    contents_->document = json::ParseFirst(*contents_->text);
  } else {
    contents_->document = common::Fail(contents_->text.error());
  }
  return *contents_;
}

Result<const std::string*> ResultsFile::Text() {
  Contents& read = this->read();
  if (!read.text) return common::Fail(read.text.error());
  return &*read.text;
}

Result<const json::Document*> ResultsFile::Document() {
  Contents& read = this->read();
  if (!read.document) return common::Fail(read.document.error());
  return &*read.document;
}

Result<std::vector<common::AdapterConfigPtr>> ResultsFile::Adapters() {
  Contents& read = this->read();
  if (!read.adapters) {
    common::AdapterHolder holder;
    Status filled = !read.text      ? common::Fail(read.text.error())
                    : read.document ? holder.Read(*read.text, *read.document)
                                    : common::Fail(read.document.error());
    if (filled) {
      read.adapters = std::move(holder.Adapters);
    } else {
      read.adapters = std::unexpected(std::move(filled.error()));
    }
  }
  return *read.adapters;
}

std::unique_ptr<State> NewAdapterState(std::shared_ptr<BridgeManager> manager, AdapterPtr adapter) {
  return std::make_unique<State>(std::move(manager), std::move(adapter));
}

}  // namespace resources
