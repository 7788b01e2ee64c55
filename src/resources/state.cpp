// The per-adapter state view: the manager seen from one adapter's run.
#include "resources/state.h"

#include <memory>
#include <optional>
#include <utility>

#include "common/state_file.h"
#include "common/utils/helpers.h"
#include "json/json.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "resources/manager_internal.h"

namespace resources {

using common::AdapterPtr;
using common::Error;
using common::Result;
using common::Status;
using common::Value;

/// Binds the manager to the adapter it was made for. Reads and declarations of the run's store
/// and of the adapter list are made on the manager loop, which owns them.
class adapterState final : public State {
 public:
  adapterState(std::shared_ptr<BridgeManager> bridge, AdapterPtr adapter)
      : adapter_(std::move(adapter)), bridge_(std::move(bridge)) {}

  common::AddResult AddAdapter(AdapterPtr adapter) override {
    return bridge_->AddAdapter(std::move(adapter));
  }

  void AddToStorage(std::string_view key, const common::Schema& schema) override {
    impl().call([&] { (void)impl().store.AddToStorage(key, schema); });
  }

  Status Append(std::string_view key, const Value& value) override {
    return bridge_->Append(adapter_->GetName(), key, value);
  }

  bool CheckForAdapter(std::string_view name) override {
    bool found = false;
    impl().call([&] {
      for (const auto& registered : impl().adapters) {
        if (registered->GetName() == name) {
          found = true;
          return;
        }
      }
    });
    return found;
  }

  std::vector<std::string> Fields() override { return bridge_->Fields(); }

  Result<Value> Get(std::string_view key) override { return bridge_->Get(adapter_, key); }

  Result<std::string> GetResourceType(std::string_view key) override {
    Result<std::string> type = common::Fail("");
    impl().call([&] { type = impl().store.GetResourceType(key); });
    return type;
  }

  auditing::EventStream Listen() override { return bridge_->Listen(); }

  Result<ResourceMap> LoadData(const std::vector<std::string>& require,
                               const std::vector<std::string>& optional) override {
    return impl().loadData(adapter_, require, optional);
  }

  void LogError(std::string_view message) override { bridge_->LogError(message); }
  void LogInfo(std::string_view message) override { bridge_->LogInfo(message); }
  void LogOutput(std::string_view message) override {
    bridge_->LogMessage(adapter_->GetName(), auditing::kLevelOutput, message);
  }
  void LogOutputs(const std::vector<std::string_view>& messages) override {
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
  void LogOutputEach(const std::function<bool(std::string_view&)>& next) override {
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
  void LogErrorOutputs(const std::vector<std::string_view>& messages) override {
    if (messages.empty()) return;
    auditing::EventRecorder& recorder = bridge_->Recorder();
    const std::vector<std::string> modes = recorder.GetLogModes();
    if (!utils::Contains(modes, auditing::kModeVerbose) &&
        !utils::Contains(modes, auditing::kModeDebug)) {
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
  void LogWarning(std::string_view message) override { bridge_->LogWarning(message); }
  std::shared_ptr<const common::Masker> Masks() override { return bridge_->Masks(); }

  std::vector<common::Resource> Query(std::string_view pattern) override {
    std::vector<std::string> keys;
    impl().call([&] { keys = impl().store.GetWildCardPatternMatches(pattern); });
    std::vector<common::Resource> result;
    for (const std::string& key : keys) {
      // A key outside the consumed resources kills the adapter here; the query goes on.
      if (!Get(key)) continue;
      std::optional<common::Resource> copy;
      impl().call([&] {
        if (auto resource = impl().store.GetResource(key); resource && *resource) {
          copy = **resource;
        }
      });
      if (copy) result.push_back(std::move(*copy));
    }
    return result;
  }

  void Record(auditing::AuditEvent event) override {
    if (event.Reporter.empty()) event.Reporter = adapter_->GetName();
    bridge_->Recorder().Record(std::move(event));
  }

  bool Strict() override { return bridge_->Strict(); }
  cache::StepCache* StepCache() override { return bridge_->StepCache(); }
  std::vector<std::string> SensitiveKeys(const std::vector<std::string>& patterns) override {
    std::vector<std::string> keys;
    impl().call([&] {
      for (const std::string& pattern : patterns) {
        for (const std::string& key : impl().store.GetWildCardPatternMatches(pattern)) {
          if (auto found = impl().store.GetResource(key); found && (*found)->IsSensitive) {
            keys.push_back(key);
          }
        }
      }
    });
    return keys;
  }

  Status Run(AdapterPtr adapter) override {
    return bridge_->RunAdapter(std::move(adapter), adapter_);
  }

  Status Set(std::string_view key, const Value& value) override {
    return bridge_->Set(adapter_->GetName(), key, value);
  }

  Result<common::Storage> StorageFromFile(const std::string& path) override {
    auto document = readDocument(path);
    if (!document) return common::Fail(std::move(document.error()));
    Result<common::Storage> store = common::Fail("");
    impl().call([&] { store = storageFromDocument(*document); });
    return store;
  }

  Result<common::Storage> ReadBack(const std::vector<std::string>& produce,
                                   ResultsFile& file) override {
    // The file is read and parsed here; typing it needs the run's store, so the rest is done on
    // the loop, as one request: the sets and the merge are those the generic read-back makes
    // through this view, without a round trip for each.
    auto document = file.Document();
    if (!document) return common::Fail(ReadBackReadFailure(document.error()));
    Result<common::Storage> result = common::Fail("");
    impl().call([&] {
      auto read = storageFromDocument(**document);
      if (!read) {
        result = common::Fail(ReadBackReadFailure(read.error()));
        return;
      }
      const std::string& name = adapter_->GetName();
      for (const std::string& pattern : produce) {
        for (const std::string& key : read->GetWildCardPatternMatches(pattern)) {
          auto value = read->Get(key);
          if (!value) continue;
          if (auto set = impl().applySet(key, name, *value); !set) {
            result = std::unexpected(std::move(set.error()));
            return;
          }
        }
      }
      if (auto merged = impl().mergeOnLoop(*read, name); !merged) {
        result = common::Fail(ReadBackMergeFailure(merged.error()));
        return;
      }
      result = std::move(read);
    });
    return result;
  }

  Status UpdateStore(const common::Storage& store, common::DataSetter& setter) override {
    // This view as the setter forwards every change to the manager under the adapter's name:
    // the manager can serve that merge in one request.
    if (&setter == this) return bridge_->UpdateStore(store, adapter_->GetName());
    return bridge_->UpdateStore(store, setter);
  }

 private:
  BridgeManager::Impl& impl() { return *bridge_->impl_; }

  static Result<json::Document> readDocument(const std::string& path) {
    auto text = platform::ReadFile(path);
    if (!text) return common::Fail(text.error());
    // One JSON value is decoded; whatever follows it is not looked at.
    auto document = json::ParseFirst(*text);
    if (!document) return common::Fail(document.error());
    return std::move(*document);
  }

  // On the loop: the document typed by what the adapter produces, as the run's store declares
  // it.
  Result<common::Storage> storageFromDocument(const json::Document& document) {
    common::SchemaMap schema;
    for (const std::string& pattern : adapter_->Produces()) {
      for (const std::string& key : impl().store.GetWildCardPatternMatches(pattern)) {
        if (auto resource = impl().store.GetResource(key)) {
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

  AdapterPtr adapter_;
  std::shared_ptr<BridgeManager> bridge_;
};

struct ResultsFile::contents {
  Result<std::string> text;
  Result<json::Document> document;
  std::optional<Result<std::vector<common::AdapterConfigPtr>>> adapters;
};

ResultsFile::ResultsFile(std::string path) : path_(std::move(path)) {}

ResultsFile::~ResultsFile() = default;

ResultsFile::contents& ResultsFile::read() {
  if (contents_) return *contents_;
  contents_ = std::make_unique<contents>();
  contents_->text = platform::ReadFile(path_);
  if (contents_->text) {
    contents_->document = json::ParseFirst(*contents_->text);
  } else {
    contents_->document = common::Fail(contents_->text.error());
  }
  return *contents_;
}

Result<const std::string*> ResultsFile::Text() {
  contents& read = this->read();
  if (!read.text) return common::Fail(read.text.error());
  return &*read.text;
}

Result<const json::Document*> ResultsFile::Document() {
  contents& read = this->read();
  if (!read.document) return common::Fail(read.document.error());
  return &*read.document;
}

Result<std::vector<common::AdapterConfigPtr>> ResultsFile::Adapters() {
  contents& read = this->read();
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
  return std::make_unique<adapterState>(std::move(manager), std::move(adapter));
}

}  // namespace resources
