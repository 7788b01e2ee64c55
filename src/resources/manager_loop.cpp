// The manager loop: the one thread that owns the brokering bookkeeping and every write to the
// run's store, serving one request at a time.
#include <algorithm>
#include <utility>

#include "base/quote.h"
#include "common/state_file.h"
#include "common/suggest.h"
#include "common/text.h"
#include "common/utils/helpers.h"
#include "platform/clock.h"
#include "resources/manager_internal.h"

namespace resources {

using common::AdapterPtr;
using common::Status;

void WaitMap::Add(resourceStatus* entry, getRequest req) {
  for (auto& [e, list] : data) {
    if (e == entry) {
      list.push_back(std::move(req));
      return;
    }
  }
  data.emplace_back(entry, std::vector<getRequest>{});
  data.back().second.push_back(std::move(req));
}

std::vector<getRequest> WaitMap::Pop(resourceStatus* entry) {
  auto it = std::find_if(data.begin(), data.end(), [&](const auto& p) { return p.first == entry; });
  if (it == data.end()) return {};
  std::vector<getRequest> list = std::move(it->second);
  data.erase(it);
  return list;
}

std::optional<std::string> stageHint(std::string_view stage,
                                     const std::vector<AdapterPtr>& adapters) {
  std::vector<std::string> stages;
  for (const auto& adapter : adapters) {
    if (!utils::ContainsInStringSlice(stages, adapter->GetStage())) {
      stages.push_back(adapter->GetStage());
    }
  }
  if (stages.empty()) return std::nullopt;
  std::sort(stages.begin(), stages.end());
  std::vector<std::string_view> names(stages.begin(), stages.end());
  std::string text;
  if (auto closest = common::ClosestName(stage, names);
      closest && !common::EqualFold(*closest, stage)) {
    text = fmt::format("did you mean --stage {}? ", *closest);
  }
  return text + "Stages with adapters: " + common::JoinNames(names);
}

bool isActive(std::string_view status) {
  return status == common::kStatusQueued || status == common::kStatusRunning ||
         status == common::kStatusInitializing;
}

void BridgeManager::Impl::send(request req) {
  box->Send(std::move(req));
}

void BridgeManager::Impl::call(std::function<void()> fn) {
  auto out = newReply<bool>();
  send(callRequest{std::move(fn), out});
  out->Receive();
}

void BridgeManager::Impl::loop() {
  // The timeout tick: once an interval has passed since the last check, a deadlock check runs
  // between two requests (or when the mailbox has stayed empty that long), so checks never pile
  // up behind a busy loop and a steady stream of requests cannot hold them off.
  using clock = std::chrono::steady_clock;
  clock::time_point nextTick = clock::now() + tickInterval;
  for (;;) {
    common::Received<request> got = box->ReceiveUntil(nextTick);
    if (got.value) std::visit([this](auto& r) { handle(r); }, *got.value);
    // The mailbox is never closed, so no other status than a value or the time limit comes.
    if (clock::now() < nextTick) continue;
    CheckDeadlock(waitMap);
    nextTick = clock::now() + tickInterval;
  }
}

void BridgeManager::Impl::record(auditing::AuditEvent event) {
  recorder->Record(std::move(event));
}

void BridgeManager::Impl::warn(std::string_view message) {
  // Read at the moment of use, so a replacement made before the request takes effect.
  if (logWarning) logWarning(*self, message);
}

resourceStatus& BridgeManager::Impl::lookup(std::string_view key) {
  std::string normalized = common::StoreKey(key);
  // One search: where the entry is, or where a new one goes.
  auto it = resources.lower_bound(normalized);
  if (it != resources.end() && it->first == normalized) return *it->second;
  auto entry = std::make_unique<resourceStatus>();
  entry->key = std::string(key);
  return *resources.emplace_hint(it, std::move(normalized), std::move(entry))->second;
}

getResponse BridgeManager::Impl::responseForStatus(resourceStatus& entry) {
  if (entry.err) return {{}, entry.err};
  auto value = store.Get(entry.key);
  if (!value) return {{}, value.error()};
  entry.isSet = true;
  return {std::move(*value), std::nullopt};
}

void BridgeManager::Impl::recordWait(const getRequest& get, const resourceStatus& entry) {
  std::vector<std::string> names;
  auto add = [&names](const AdapterPtr& producer) {
    if (!utils::Contains(names, producer->GetName())) names.push_back(producer->GetName());
  };
  for (const AdapterPtr& producer : entry.producers) add(producer);
  for (const auto& [pattern, list] : producers) {
    if (!utils::MatchesPattern(pattern, entry.key)) continue;
    for (const AdapterPtr& producer : list) add(producer);
  }
  std::string message = fmt::format("Waiting for resource '{}' ", get.key);
  if (names.empty()) {
    message += "(no producer; waiting for a default adapter)";
  } else {
    message += "(producers: ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) message += ", ";
      message += names[i];
    }
    message += ')';
  }
  record(auditing::NewEvent(get.adapter->GetName(), auditing::kEventWaitStarted,
                            auditing::kLevelInfo, std::move(message)));
}

void BridgeManager::Impl::answer(getRequest& get, getResponse response) {
  if (get.parkedAt) {
    // Recorded before the answer leaves, so it precedes everything the adapter does next.
    auditing::AuditEvent event = auditing::NewEvent(
        get.adapter->GetName(), auditing::kEventWaitEnded, auditing::kLevelInfo, "");
    const double waited = std::chrono::duration<double>(event.Time - *get.parkedAt).count();
    event.Message = response.err
                        ? fmt::format("Stopped waiting for resource '{}' after {:.3f} s: {}",
                                      get.key, waited, response.err->Text())
                        : fmt::format("Received resource '{}' after {:.3f} s", get.key, waited);
    record(std::move(event));
  }
  // The asking adapter is running again from the moment its answer leaves the loop. Left to
  // its own thread, the status would stay "waiting" for a moment after the answer, and a check
  // in that moment would take the adapter for blocked and release a key it is about to set.
  if (get.adapter && get.adapter->GetStatus() == common::kStatusWaiting) {
    get.adapter->SetStatus(std::string(common::kStatusRunning));
  }
  get.out->Send(std::move(response));
}

void BridgeManager::Impl::banish(const AdapterPtr& adapter) {
  adapter->SetStatus(std::string(common::kStatusKilled));
  auto it = killList.find(adapter.get());
  if (it == killList.end()) return;
  self->LogInfo("Killing adapter " + adapter->String());
  // The queue has room for this one error and is filled only here, once.
  it->second->TrySend(common::Error("Adapter killed by Bridge Manager"));
  killList.erase(it);
}

void BridgeManager::Impl::handle(getRequest& r) {
  if (r.adapter && !utils::MatchesPatternInList(r.adapter->Consumes(), r.key)) {
    record(auditing::IllegalGetEvent(r.adapter->GetName(), r.key));
    banish(r.adapter);
    answer(r,
           getResponse{{},
                       common::Error(fmt::format(
                           "resource {} not in this adapters list of consumed resources", r.key))});
    return;
  }
  resourceStatus& entry = lookup(r.key);
  if (entry.isSet) {
    answer(r, responseForStatus(entry));
    return;
  }
  if (r.adapter) {
    if (auto elsewhere = producedOnlyElsewhere(entry)) {
      answer(r, getResponse{{}, std::move(*elsewhere)});
      return;
    }
    r.parkedAt = platform::Now();
    recordWait(r, entry);
  }
  waitMap.Add(&entry, std::move(r));
  CheckDeadlock(waitMap);
}

void BridgeManager::Impl::handle(setRequest& r) {
  r.out->Send(applySet(r.key, r.name, r.val));
}

Status BridgeManager::Impl::applySet(std::string_view key, std::string_view name,
                                     const common::Value& val) {
  resourceStatus& entry = lookup(key);
  if (Status stored = store.Set(key, val); !stored) return stored;
  auto resource = store.GetResource(key);
  if (resource) noteSecret(key, **resource, val);
  std::string reporter(name);
  if (entry.isSet) {
    record(auditing::ResourceOverWriteEvent(reporter, key));
    if (resource) {
      record(
          auditing::DebugOverWriteEvent(std::move(reporter), key, val, (*resource)->IsSensitive));
    }
  } else {
    record(auditing::ResourceSetEvent(reporter, key));
    if (resource) {
      record(auditing::DebugSetEvent(std::move(reporter), key, val, (*resource)->IsSensitive));
    }
    entry.isSet = true;
  }
  entry.err.reset();
  std::vector<getRequest> waiting = waitMap.Pop(&entry);
  if (!waiting.empty()) {
    getResponse response = responseForStatus(entry);
    for (auto& get : waiting) answer(get, response);
  }
  return {};
}

void BridgeManager::Impl::handle(appendRequest& a) {
  setRequest& r = a.req;
  r.out->Send(applyAppend(r.key, r.name, r.val));
}

Status BridgeManager::Impl::applyAppend(std::string_view key, std::string_view name,
                                        const common::Value& val) {
  resourceStatus& entry = lookup(key);
  if (Status appended = store.Append(key, val); !appended) return appended;
  // Parked gets stay parked and the entry's error stays: only a set or a check releases them.
  entry.isSet = true;
  std::string reporter(name);
  record(auditing::ResourceAppendEvent(reporter, key));
  if (auto resource = store.GetResource(key)) {
    noteSecret(key, **resource, val);
    record(auditing::DebugAppendEvent(std::move(reporter), key, val, (*resource)->IsSensitive));
  }
  return {};
}

void BridgeManager::Impl::noteSecret(std::string_view key, const common::Resource& resource,
                                     const common::Value& given) {
  if (!resource.IsSensitive) return;
  // Texts of earlier values stay: a command may still print a value that has been replaced.
  std::vector<std::string> texts;
  bool hasShort = false;
  common::AppendSecretTexts(given, texts, hasShort);
  common::AppendSecretTexts(resource.Value, texts, hasShort);
  bool added = false;
  for (std::string& text : texts) added = secretTexts.insert(std::move(text)).second || added;
  if (added) {
    masks.Set(std::make_shared<const common::Masker>(
        std::vector<std::string>(secretTexts.begin(), secretTexts.end())));
  }
  const std::string normalized = common::StoreKey(key);
  if (hasShort && !shortSecretKeys.contains(normalized)) {
    warn(fmt::format(
        "The sensitive resource '{}' has a value shorter than {} bytes: it is not masked in "
        "the output of commands",
        normalized, common::Masker::kMinLength));
    shortSecretKeys.insert(normalized);
  }
}

void BridgeManager::Impl::handle(mergeRequest& r) {
  r.out->Send(mergeOnLoop(*r.store, r.name));
}

Status BridgeManager::Impl::mergeOnLoop(const common::Storage& incoming, std::string_view name) {
  // Each change is served right here, as its own set or append request would be, in the same
  // order; only the trips through the mailbox are saved.
  struct loopSetter final : common::DataSetter {
    Impl& impl;
    std::string_view name;
    loopSetter(Impl& i, std::string_view n) : impl(i), name(n) {}
    Status Set(std::string_view key, const common::Value& value) override {
      return impl.applySet(key, name, value);
    }
    Status Append(std::string_view key, const common::Value& value) override {
      return impl.applyAppend(key, name, value);
    }
  } setter(*this, name);
  // The merge decides for each key of the incoming store by that key's current resource and
  // changes only that resource, so comparing against the live store is comparing against the
  // store as it stood when the merge began: no copy is needed.
  return common::MergeStorage(store, incoming, setter);
}

void BridgeManager::Impl::registerDefaultAdapter(const AdapterPtr& adapter) {
  for (const std::string& key : adapter->Produces()) {
    if (store.Get(key)) continue;
    if (defaultAdapters.contains(key)) {
      warn(fmt::format("A default adapter already exists for the resource {}, overwriting it",
                       base::QuoteVisible(key)));
    }
    defaultAdapters[key] = adapter;
  }
}

bool BridgeManager::Impl::processRunReq(const AdapterPtr& parent, const AdapterPtr& adapter) {
  adapters.push_back(adapter);
  {
    // Index the consumed patterns for the cycle check.
    size_t index = adapters.size() - 1;
    std::vector<std::string> consumes = adapter->Consumes();
    for (const std::string& pattern : consumes) {
      if (utils::HasWildcard(pattern)) {
        consumers.wildcard.emplace_back(index, pattern);
      } else {
        auto& list = consumers.exact[common::ToLower(pattern)];
        if (list.empty() || list.back() != index) list.push_back(index);
      }
    }
    consumers.consumes.push_back(std::move(consumes));
    const std::string& name = adapter->GetName();
    consumers.nameIds.push_back(
        consumers.idOfName.emplace(common::ToLower(name), consumers.idOfName.size()).first->second);
  }
  bool delivered = false;
  for (const auto& listener : adapterListeners) {
    // A closed queue (its execution loop has ended) refuses at once.
    if (listener->Send(adapter)) delivered = true;
  }
  if (delivered) announced.push_back(adapter);
  record(auditing::NewEvent(parent ? parent->GetName() : std::string(kReporterBridge),
                            auditing::kEventNewAdapterAdded, auditing::kLevelInfo,
                            "New adapter loaded: " + adapter->GetName()));
  if (utils::ContainsInStringSlice(self->Stages, adapter->GetStage())) updateProducers(adapter);
  return delivered;
}

std::optional<common::AddResult> BridgeManager::Impl::nameTaken(const AdapterPtr& adapter) const {
  auto it = names.find(adapter->GetName());
  if (it == names.end()) return std::nullopt;
  common::AddResult refused;
  refused.identical =
      common::SameDefinition(*it->second->AsAdapterConfig(), *adapter->AsAdapterConfig());
  return refused;
}

common::AddResult BridgeManager::Impl::registerAdapter(const AdapterPtr& parent,
                                                       const AdapterPtr& adapter) {
  names.emplace(adapter->GetName(), adapter);
  common::AddResult result{true, std::nullopt};
  if (adapter->AsAdapterConfig()->Type == kDefaultAdapterType) {
    registerDefaultAdapter(adapter);
    return result;
  }
  processRunReq(parent, adapter);
  if (Status cycle = CheckForCycles(adapter, {}); !cycle) {
    ++refusedCycles;
    result.error = cycle.error();
  }
  return result;
}

void BridgeManager::Impl::handle(runRequest& r) {
  if (auto taken = nameTaken(r.adapter)) {
    r.out->Send(std::move(*taken));
    return;
  }
  r.out->Send(registerAdapter(r.parent, r.adapter));
}

void BridgeManager::Impl::handle(addAdapterRequest& r) {
  if (auto taken = nameTaken(r.adapter)) {
    r.out->Send(std::move(*taken));
    return;
  }
  if (Status model = processModel(r.adapter); !model) {
    r.out->Send(common::AddResult{false, model.error()});
    return;
  }
  r.out->Send(registerAdapter(nullptr, r.adapter));
}

void BridgeManager::Impl::handle(killRequest& r) {
  killList[r.adapter.get()] = r.killChan;
  proxied[r.adapter.get()] = r.adapter;
  std::erase(announced, r.adapter);
}

void BridgeManager::Impl::handle(finishRequest&) {
  CheckDeadlock(waitMap);
}

void BridgeManager::Impl::handle(enableRequest& r) {
  std::map<std::string, std::vector<AdapterPtr>, std::less<>> stageWiseAdapters;
  for (const auto& adapter : adapters) stageWiseAdapters[adapter->GetStage()].push_back(adapter);
  for (const std::string& stage : r.stages) {
    if (!stageWiseAdapters.contains(stage)) {
      warn(fmt::format("no adapters queued for stage {}", stage));
      if (auto hint = stageHint(stage, adapters)) warn(*hint);
    }
  }
  bool adapterReady = false;
  for (const auto& adapter : adapters) {
    std::string status = adapter->GetStatus();
    if (status != common::kStatusLoaded && status != common::kStatusSkipped) continue;
    if (leaveOut(adapter, r.stages)) continue;
    if (utils::Contains(r.stages, common::ToLower(adapter->GetStage()))) {
      adapter->SetStatus(std::string(common::kStatusQueued));
      adapterReady = true;
    }
  }
  if (!adapterReady) warn("No adapters to run");
  r.out->Send(adapterReady);
}

void BridgeManager::Impl::handle(listenerRequest& r) {
  // Unbounded: the loop hands every adapter over without waiting, so a consumer that stops
  // reading cannot hold up any later request.
  auto listener = AdapterChannel::Unbounded();
  for (const auto& adapter : adapters) listener->Send(adapter);
  adapterListeners.push_back(listener);
  r.out->Send(std::move(listener));
}

void BridgeManager::Impl::handle(fieldsRequest& r) {
  std::vector<std::string> fields;
  for (const auto& [key, entry] : resources) {
    if (entry->isSet) fields.push_back(key);
  }
  r.out->Send(std::move(fields));
}

void BridgeManager::Impl::handle(callRequest& r) {
  r.fn();
  r.out->Send(true);
}

}  // namespace resources
