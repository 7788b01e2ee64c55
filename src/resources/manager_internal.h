// Internals of the bridge manager shared by its source files: the request records, the loop's
// bookkeeping and the loop itself. Nothing here is part of the package's interface.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "auditing/audit.h"
#include "common/adapters.h"
#include "common/channel.h"
#include "common/error.h"
#include "common/masker.h"
#include "common/storage.h"
#include "common/value.h"
#include "resources/bridge_manager.h"
#include "resources/state.h"

namespace resources {

/// The type text by which the manager recognises a default adapter (exact, lower case).
inline constexpr std::string_view kDefaultAdapterType = "default";
/// The reporter of the manager's own events.
inline constexpr std::string_view kReporterBridge = "Bridge";

/// Every reply queue has room for its one answer, so the loop never waits for a requester that
/// has gone on to something else, and released gets need no delivery thread.
template <class T>
using replyChan = std::shared_ptr<common::Channel<T>>;
template <class T>
replyChan<T> newReply() {
  return common::Channel<T>::Bounded(1);
}

struct getResponse {
  common::Value val;
  std::optional<common::Error> err;
};

struct getRequest {
  std::string key;
  common::AdapterPtr adapter;  // nullptr: the program itself
  replyChan<getResponse> out;
  /// Set when the loop parks the get of an adapter: its answer then records how long it waited.
  std::optional<platform::TimePoint> parkedAt = std::nullopt;
};

struct setRequest {
  std::string key;
  std::string name;  // the reporter named in the events
  replyChan<common::Status> out;
  common::Value val;
};

/// An append carries the same record as a set; the wrapper tells the two apart in the mailbox.
struct appendRequest {
  setRequest req;
};

/// A whole merge of `store` (owned by the requester, who waits for the answer) served as one
/// request: every change is made as a set or an append of `name` would make it.
struct mergeRequest {
  const common::Storage* store;
  std::string name;
  replyChan<common::Status> out;
};

/// A registration; the answer says whether the adapter was taken and carries the cycle error.
struct runRequest {
  common::AdapterPtr parent;
  common::AdapterPtr adapter;
  replyChan<common::AddResult> out;
};

/// Never answered: the requests sent after it are served after it.
struct killRequest {
  common::AdapterPtr adapter;
  std::shared_ptr<KillChannel> killChan;
};

/// Never answered.
struct finishRequest {
  common::AdapterPtr adapter;
};

struct fieldsRequest {
  replyChan<std::vector<std::string>> out;
};

struct listenerRequest {
  replyChan<std::shared_ptr<AdapterChannel>> out;
};

struct enableRequest {
  std::vector<std::string> stages;
  replyChan<bool> out;
};

/// The whole of AddAdapter (name check, model, registration) as one step of the loop, so that
/// two adapters of one name added at the same time cannot both pass the check.
struct addAdapterRequest {
  common::AdapterPtr adapter;
  replyChan<common::AddResult> out;
};

/// Runs `fn` on the loop thread: how callers on other threads read or extend the store and the
/// adapter list without racing the loop's writes.
struct callRequest {
  std::function<void()> fn;
  replyChan<bool> out;
};

using request = std::variant<getRequest, setRequest, appendRequest, mergeRequest, runRequest,
                             killRequest, finishRequest, fieldsRequest, listenerRequest,
                             enableRequest, addAdapterRequest, callRequest>;

/// The one mailbox of the loop: a queue that never makes a sender wait, served one request at a
/// time in the order the requests were queued. A sender that needs to know its request was
/// served waits for the answer on the request's reply queue; the loop wakes only that sender.
/// A request that gets no answer (a finish notice) is still served before anything its sender
/// queues afterwards.
using mailbox = common::Channel<request>;

/// The loop's bookkeeping for one normalized key.
struct resourceStatus {
  bool isSet = false;
  /// The key as spelled by the lookup that created the entry; store reads and the default
  /// adapter lookup use this spelling.
  std::string key;
  std::optional<common::Error> err;
  std::vector<common::AdapterPtr> producers;
  std::vector<common::AdapterPtr> consumers;  // declared with the record; nothing fills it
};

/// The parked gets, by entry, each list in arrival order. Entries are kept in the order in
/// which their first get was parked, which makes the release order of the deadlock check
/// reproducible.
class WaitMap {
 public:
  void Add(resourceStatus* entry, getRequest req);
  /// Removes and returns the entry's list (empty when there is none).
  std::vector<getRequest> Pop(resourceStatus* entry);
  bool Empty() const { return data.empty(); }

  std::vector<std::pair<resourceStatus*, std::vector<getRequest>>> data;
};

/// Everything the loop owns. Only the loop thread touches it after construction, apart from
/// `box` (a thread-safe queue) and the fields set before the threads start.
struct BridgeManager::Impl {
  BridgeManager* self = nullptr;
  std::shared_ptr<mailbox> box = mailbox::Unbounded();
  std::chrono::milliseconds tickInterval{2000};

  std::map<std::string, std::unique_ptr<resourceStatus>, std::less<>> resources;
  std::map<std::string, std::vector<common::AdapterPtr>, std::less<>> producers;
  common::Storage store;
  std::vector<common::AdapterPtr> adapters;
  std::map<std::string, common::AdapterPtr, std::less<>> defaultAdapters;
  std::shared_ptr<auditing::EventRecorder> recorder;
  std::vector<std::shared_ptr<AdapterChannel>> adapterListeners;
  std::map<const common::Adapter*, std::shared_ptr<KillChannel>> killList;
  WaitMap waitMap;
  /// Every adapter accepted under its name, default adapters included: one adapter per name.
  std::map<std::string, common::AdapterPtr, std::less<>> names;
  /// Registrations refused for closing a dependency cycle.
  size_t refusedCycles = 0;
  /// Where the deadlock check starts its search for an active adapter.
  size_t activeHint = 0;

  /// Every text by which a value that a sensitive resource has held during the run may show,
  /// and the keys already named by the warning about values too short to mask.
  std::set<std::string, std::less<>> secretTexts;
  std::set<std::string, std::less<>> shortSecretKeys;
  /// The masker for those texts, replaced by the loop and read by any thread.
  common::MaskerCell masks;

  /// Adapters whose kill queue was ever registered: proof that an execution framework took them.
  std::map<const common::Adapter*, common::AdapterPtr> proxied;
  /// Default adapters started by the deadlock check and handed to a listener, until some
  /// framework has taken them; see rescueStranded.
  std::vector<common::AdapterPtr> announcedDefaults;
  /// Ordinary adapters handed to a listener and not yet taken by a framework; see aboutToStart.
  std::vector<common::AdapterPtr> announced;
  /// Consumed patterns of the registered adapters, for finding an adapter's dependents.
  struct consumerIndex {
    std::vector<std::vector<std::string>> consumes;              // by registration index
    std::unordered_map<std::string, std::vector<size_t>> exact;  // lower-cased plain pattern
    std::vector<std::pair<size_t, std::string>> wildcard;        // patterns with a "*" part
    /// By registration index: one id per lower-cased name, numbered in order of first use.
    std::vector<size_t> nameIds;
    std::unordered_map<std::string, size_t> idOfName;  // lower-cased name
  } consumers;

  // The loop and its requests.
  void loop();
  void handle(getRequest& r);
  void handle(setRequest& r);
  void handle(appendRequest& r);
  void handle(mergeRequest& r);
  void handle(runRequest& r);
  void handle(killRequest& r);
  void handle(finishRequest& r);
  void handle(fieldsRequest& r);
  void handle(listenerRequest& r);
  void handle(enableRequest& r);
  void handle(addAdapterRequest& r);
  void handle(callRequest& r);

  resourceStatus& lookup(std::string_view key);
  /// What a set or an append request does, with its answer returned.
  common::Status applySet(std::string_view key, std::string_view name, const common::Value& val);
  common::Status applyAppend(std::string_view key, std::string_view name, const common::Value& val);
  /// What a merge request does: every change of `incoming` made as a set or an append of `name`.
  common::Status mergeOnLoop(const common::Storage& incoming, std::string_view name);
  /// Hands `response` to the get, marking its adapter running again.
  void answer(getRequest& get, getResponse response);
  getResponse responseForStatus(resourceStatus& entry);
  void banish(const common::AdapterPtr& adapter);
  /// Records that `get` of an adapter waits for `entry`, naming the key's producers.
  void recordWait(const getRequest& get, const resourceStatus& entry);
  /// Registers and announces an ordinary adapter; true when some listener took it.
  bool processRunReq(const common::AdapterPtr& parent, const common::AdapterPtr& adapter);
  void registerDefaultAdapter(const common::AdapterPtr& adapter);
  /// Whether `adapter` may be taken under its name: nullopt when the name is free, else the
  /// answer to give (not added; `identical` when the holder of the name has the same definition).
  std::optional<common::AddResult> nameTaken(const common::AdapterPtr& adapter) const;
  /// Registers an ordinary or a default adapter under its name, with the cycle check.
  common::AddResult registerAdapter(const common::AdapterPtr& parent,
                                    const common::AdapterPtr& adapter);
  void updateProducers(const common::AdapterPtr& adapter);
  common::Status processModel(const common::AdapterPtr& adapter);
  /// Adds the texts of `given` (as the request carried it) and `stored` (as the store keeps it)
  /// to the masked texts when the resource under `key` is sensitive.
  void noteSecret(std::string_view key, const common::Resource& resource,
                  const common::Value& given);

  /// For a get of `entry`, when --only leaves out every producer of the key and none of them
  /// has run: starts the key's default adapter (nullopt, the get parks for it), or gives the
  /// error that fails the asking adapter at once. nullopt when the get parks as usual.
  std::optional<common::Error> producedOnlyElsewhere(resourceStatus& entry);
  /// Marks the adapters of `stages` that --only leaves out; true for `adapter` when it is one.
  bool leaveOut(const common::AdapterPtr& adapter, const std::vector<std::string>& stages);

  void CheckDeadlock(WaitMap& waitMap);
  bool aboutToStart();
  /// True when a registered adapter that is still to run or running produces the entry's key,
  /// directly or through a pattern: one queued, initializing, running or waiting, or one
  /// announced during the run that an open listener has not taken yet. The one notion of "can
  /// still be produced"; a finished adapter, or one left "loaded" or "skipped" outside that,
  /// produces nothing any more.
  bool stillProducible(const resourceStatus& entry) const;
  /// Starts at once the default adapter of every parked key that has no direct producer and
  /// that nothing still to run or running can produce, without waiting for the other adapters
  /// to end.
  void serveDefaultsAtOnce(const WaitMap& waitMap);
  common::Status CheckForCycles(const common::AdapterPtr& adapter, std::vector<std::string> chain);
  void startDefaultAdapter(const common::AdapterPtr& adapter);
  void rescueStranded();
  /// Runs a default adapter that no execution framework will take, on a short thread of its own.
  void runUnattended(const common::AdapterPtr& adapter);

  void record(auditing::AuditEvent event);
  void warn(std::string_view message);

  // Used on callers' threads.

  /// Runs `fn` on the loop thread and returns once it has run.
  void call(std::function<void()> fn);
  /// Puts `req` into the mailbox, waiting until the loop takes it.
  void send(request req);
  /// Collects an adapter's inputs; its gets go through the loop.
  common::Result<ResourceMap> loadData(const common::AdapterPtr& adapter,
                                       const std::vector<std::string>& require,
                                       const std::vector<std::string>& optional);
};

/// The stages that have adapters, and the closest of them to `stage`, for a message about a
/// stage without adapters; nullopt when no adapter is registered.
std::optional<std::string> stageHint(std::string_view stage,
                                     const std::vector<common::AdapterPtr>& adapters);

/// True for the statuses the deadlock check counts as active.
bool isActive(std::string_view status);

}  // namespace resources
