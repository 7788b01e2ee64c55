// The manager's public operations: each builds its request, hands it to the loop and waits for
// the answer; the few that need no answer from the loop's bookkeeping say so.
#include "resources/bridge_manager.h"

#include <algorithm>
#include <set>
#include <thread>
#include <utility>

#include "base/quote.h"
#include "common/file_write.h"
#include "common/state_file.h"
#include "platform/clock.h"
#include "resources/adapter_run.h"
#include "resources/manager_internal.h"

namespace resources {

using common::AdapterPtr;
using common::Error;
using common::Result;
using common::Status;
using common::Value;

namespace {

// True when a data document carries `value`: it has one and is not an empty list.
bool writtenToDocuments(const Value& value) {
  return std::visit(
      [](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return false;
        } else if constexpr (requires { v.empty(); } && !std::is_same_v<T, std::string> &&
                             !std::is_same_v<T, common::Object>) {
          return !v.empty();
        } else {
          return true;
        }
      },
      static_cast<const common::ValueVariant&>(value));
}

}  // namespace

BridgeManager::BridgeManager(ManagerOptions options, common::Storage store)
    : impl_(std::make_unique<Impl>(*this, std::move(store), std::move(options))) {}

BridgeManager::~BridgeManager() = default;

Result<std::shared_ptr<BridgeManager>> BridgeManager::New() {
  return New(ManagerOptions{});
}

Result<std::shared_ptr<BridgeManager>> BridgeManager::New(ManagerOptions options) {
  if (!options.runUnattended) {
    options.runUnattended = [](std::shared_ptr<BridgeManager> manager, AdapterPtr adapter) {
      std::thread([manager = std::move(manager), adapter = std::move(adapter)] {
        (void)RunWithLifeCycle(manager, adapter);
      }).detach();
    };
  }
  auto store = common::NewStorage();
  if (!store) return common::Fail(store.error());
  std::shared_ptr<BridgeManager> manager(new BridgeManager(std::move(options), std::move(*store)));
  // The loop keeps the manager alive for the rest of the process: nothing ever stops it, and a
  // caller dropping its last reference must not pull the bookkeeping from under it.
  std::thread([manager] { manager->impl_->loop(); }).detach();
  return manager;
}

Result<Value> BridgeManager::Get(const AdapterPtr& adapter, std::string_view key) {
  if (adapter) adapter->SetStatus(common::kStatusWaiting);
  auto out = NewReply<GetResponse>();
  impl_->send(GetRequest{std::string(key), adapter, out});
  GetResponse response = *out->Receive();
  // A kill while waiting leaves "killed" in place.
  if (adapter) adapter->ChangeStatus({common::kStatusWaiting}, common::kStatusRunning);
  if (response.err) return common::Fail(std::move(*response.err));
  return std::move(response.val);
}

Status BridgeManager::Set(std::string_view reporter, std::string_view key, Value value) {
  auto out = NewReply<Status>();
  impl_->send(SetRequest{std::string(key), std::string(reporter), out, std::move(value)});
  return *out->Receive();
}

Status BridgeManager::Append(std::string_view reporter, std::string_view key, Value value) {
  auto out = NewReply<Status>();
  impl_->send(
      AppendRequest{SetRequest{std::string(key), std::string(reporter), out, std::move(value)}});
  return *out->Receive();
}

std::vector<std::string> BridgeManager::Fields() {
  auto out = NewReply<std::vector<std::string>>();
  impl_->send(FieldsRequest{out});
  return *out->Receive();
}

Status BridgeManager::RunAdapter(AdapterPtr adapter, AdapterPtr parent) {
  const std::string name = adapter->GetName();
  common::AddResult result = RegisterAdapter(std::move(adapter), std::move(parent));
  if (result.error) return common::Fail(std::move(*result.error));
  if (!result.added && !result.identical) {
    return common::Fail(common::DuplicateAdapterMessage(name));
  }
  return {};
}

common::AddResult BridgeManager::RegisterAdapter(AdapterPtr adapter, AdapterPtr parent) {
  auto out = NewReply<common::AddResult>();
  impl_->send(RunRequest{std::move(parent), std::move(adapter), out});
  return *out->Receive();
}

GraphInput BridgeManager::GraphSnapshot(const std::vector<std::string>& stages) {
  GraphInput input;
  input.stages = stages;
  auto declared = std::make_shared<std::set<std::string, std::less<>>>();
  auto valued = std::make_shared<std::set<std::string, std::less<>>>();
  auto remembered = std::make_shared<std::set<std::string, std::less<>>>();
  input.only = Only();
  read([&](const ManagerView& view) {
    input.adapters = view.adapters.Registered();
    for (const auto& [key, adapter] : view.adapters.Defaults()) {
      if (std::find(input.defaults.begin(), input.defaults.end(), adapter) ==
          input.defaults.end()) {
        input.defaults.push_back(adapter);
      }
    }
    for (const auto& [key, resource] : view.resources.Store().Resources) {
      declared->insert(key);
      input.declaredKeys.push_back(key);
      if (resource.Value.HasValue()) valued->insert(key);
      if (resource.Remembered) remembered->insert(key);
    }
  });
  input.declared = [declared](std::string_view key) { return declared->contains(key); };
  input.hasValue = [valued](std::string_view key) { return valued->contains(key); };
  input.remembered = [remembered](std::string_view key) { return remembered->contains(key); };
  return input;
}

std::vector<CycleRefusal> BridgeManager::RefusedCycles() {
  return WithAdapters([](const AdapterBook& adapters) { return adapters.RefusedCycles(); });
}

common::AddResult BridgeManager::AddAdapter(AdapterPtr adapter) {
  auto out = NewReply<common::AddResult>();
  impl_->send(AddAdapterRequest{std::move(adapter), out});
  return *out->Receive();
}

void BridgeManager::NewAdapterProxy(AdapterPtr adapter, std::shared_ptr<KillChannel> killChan) {
  impl_->send(KillRequest{std::move(adapter), std::move(killChan)});
}

void BridgeManager::FinishAdapter(AdapterPtr adapter) {
  impl_->send(FinishRequest{std::move(adapter)});
}

bool BridgeManager::EnableAdaptersForStages(std::vector<std::string> stages) {
  auto out = NewReply<bool>();
  impl_->send(EnableRequest{std::move(stages), out});
  return *out->Receive();
}

std::shared_ptr<AdapterChannel> BridgeManager::ListenForAdapters() {
  auto out = NewReply<std::shared_ptr<AdapterChannel>>();
  impl_->send(ListenerRequest{out});
  return *out->Receive();
}

Status BridgeManager::ExtendState(const common::SchemaMap& schema) {
  auto out = NewReply<Status>();
  impl_->send(DeclareRequest{&schema, {}, {}, out});
  return *out->Receive();
}

Status BridgeManager::AddToStorage(std::string_view key, const common::Schema& schema) {
  auto out = NewReply<Status>();
  impl_->send(DeclareRequest{nullptr, std::string(key), schema, out});
  return *out->Receive();
}

Result<common::Storage> BridgeManager::ReadBack(const AdapterPtr& adapter,
                                                const std::vector<std::string>& produce,
                                                const json::Document& document) {
  auto out = NewReply<Result<common::Storage>>();
  impl_->send(ReadBackRequest{adapter, &produce, &document, out});
  return std::move(*out->Receive());
}

Status BridgeManager::UpdateStore(const common::Storage& store, common::DataSetter& setter) {
  // The merge compares against a copy taken on the loop and sends every change through the
  // setter, which reaches the loop again: running the merge on the loop would wait for itself.
  common::Storage current = WithStore([](const common::Storage& run) { return run; });
  return common::MergeStorage(current, store, setter);
}

Status BridgeManager::UpdateStore(const common::Storage& store, std::string_view reporter) {
  auto out = NewReply<Status>();
  impl_->send(MergeRequest{&store, std::string(reporter), out});
  return *out->Receive();
}

std::shared_ptr<const common::Masker> BridgeManager::Masks() const {
  return impl_->resources.Masks().Get();
}

void BridgeManager::read(const std::function<void(const ManagerView&)>& use) {
  auto out = NewReply<bool>();
  impl_->send(ReadRequest{use, out});
  out->Receive();
}

std::vector<common::AdapterPtr> BridgeManager::Adapters() {
  return WithAdapters([](const AdapterBook& adapters) { return adapters.Registered(); });
}

Result<common::StateFile> BridgeManager::ReadStateFile(const std::string& path) {
  return WithStore(
      [&](const common::Storage& store) { return common::StateFromFile(path, &store); });
}

Status BridgeManager::ToFile(const std::string& path) {
  // The document is made on the loop from the store as it stands, with no copy of the store;
  // only the writing of the file happens here. The bytes are those of StateFile::ToFile.
  Result<std::string> text = common::Fail("");
  bool holdsSecrets = false;
  read([&](const ManagerView& view) {
    const common::Storage& store = view.resources.Store();
    std::vector<common::AdapterConfigPtr> adapters;
    for (const auto& adapter : view.adapters.Registered()) {
      adapters.push_back(adapter->AsAdapterConfig());
    }
    text = common::MarshalStateFile(store, adapters, /*indent=*/true);
    for (const auto& [key, resource] : store.Resources) {
      if (resource.IsSensitive && writtenToDocuments(resource.Value)) holdsSecrets = true;
    }
  });
  if (!text) return std::unexpected(std::move(text.error()));
  if (!holdsSecrets) return common::WriteFileReplacing(path, *text);
  LogWarning(fmt::format(
      "The state document {} holds values of sensitive resources: only its owner may read it",
      base::QuoteVisible(path)));
  return common::WriteFileReplacing(path, *text, 0666, common::FileReaders::OwnerOnly);
}

std::vector<const common::Adapter*> BridgeManager::Parked() {
  std::vector<const common::Adapter*> parked;
  read([&](const ManagerView& view) {
    for (const auto& [entry, gets] : view.resources.Waits().data) {
      for (const GetRequest& get : gets) {
        if (get.adapter) parked.push_back(get.adapter.get());
      }
    }
  });
  return parked;
}

void BridgeManager::LogInfo(std::string_view message) {
  LogMessage(kReporterBridge, auditing::kLevelInfo, message);
}

void BridgeManager::LogWarning(std::string_view message) {
  LogMessage(kReporterBridge, auditing::kLevelWarning, message);
}

void BridgeManager::LogFinding(std::string_view message) {
  {
    std::lock_guard lock(findingsMu_);
    findings_.emplace_back(message);
  }
  LogWarning(message);
}

std::vector<std::string> BridgeManager::Findings() {
  std::lock_guard lock(findingsMu_);
  return findings_;
}

void BridgeManager::LogError(std::string_view message) {
  LogMessage(kReporterBridge, auditing::kLevelError, message);
}

void BridgeManager::LogError(const common::Error& error) {
  LogError(error.Text());
  if (!error.Advice().empty()) LogError(error.Advice());
}

void BridgeManager::Error(std::string_view message) {
  LogError(message);
}

void BridgeManager::LogMessage(std::string_view reporter, std::string_view level,
                               std::string_view message) {
  impl_->recorder->Record(auditing::NewEvent(std::string(reporter), auditing::kEventMessage, level,
                                             std::string(message)));
}

auditing::EventStream BridgeManager::Listen() {
  return impl_->recorder->Listen();
}

void BridgeManager::Reset() {
  impl_->recorder->Reset();
}

auditing::EventRecorder& BridgeManager::Recorder() {
  return *impl_->recorder;
}

}  // namespace resources
