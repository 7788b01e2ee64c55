// The resources' side of the manager: the run's store, the bookkeeping of every key asked for,
// the parked gets, and the masked texts of sensitive values. A plain class: the manager loop is
// the one thread that touches it, and a test drives it with calls. It sends nothing: what it
// serves hands back the answers to send.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auditing/audit.h"
#include "common/adapters.h"
#include "common/channel.h"
#include "common/error.h"
#include "common/masker.h"
#include "common/storage.h"
#include "common/value.h"
#include "json/json_fwd.h"
#include "platform/clock.h"

namespace resources {

/// The reporter of the manager's own events.
inline constexpr std::string_view kReporterBridge = "Bridge";

/// Every reply queue has room for its one answer, so the loop never waits for a requester that
/// has gone on to something else, and released gets need no delivery thread.
template <class T>
using ReplyChan = std::shared_ptr<common::Channel<T>>;
template <class T>
ReplyChan<T> NewReply() {
  return common::Channel<T>::Bounded(1);
}

/// How the manager's parts speak: every event they make goes to `recorder`, every warning to
/// `warn`.
struct Voice {
  auditing::EventRecorder* recorder = nullptr;
  std::function<void(std::string_view)> warn;

  void Record(auditing::AuditEvent event) const { recorder->Record(std::move(event)); }
  void Warn(std::string_view message) const {
    if (warn) warn(message);
  }
  /// An event of type "Message" with reporter "Bridge".
  void Say(std::string_view level, std::string_view message) const;
};

struct GetResponse {
  common::Value val;
  std::optional<common::Error> err;
};

struct GetRequest {
  std::string key;
  common::AdapterPtr adapter;  // nullptr: the program itself
  ReplyChan<GetResponse> out;
  /// Set when the get of an adapter is parked: its answer then records how long it waited.
  std::optional<platform::TimePoint> parkedAt = std::nullopt;
};

/// An answer to a get, ready to be sent. Its "WaitEnded" event is recorded and its adapter
/// marked running again when it is made, so both precede everything the adapter does once the
/// answer has left the loop.
struct Answer {
  GetRequest get;
  GetResponse response;
};
using Answers = std::vector<Answer>;

/// Makes the answer to `get`, recording how long a parked get waited; a "waiting" adapter is
/// "running" again.
Answer MakeAnswer(GetRequest get, GetResponse response, const Voice& voice);

/// The bookkeeping of one normalized key.
struct ResourceStatus {
  bool isSet = false;
  /// The key as spelled by the lookup that created the entry; store reads and the default
  /// adapter lookup use this spelling.
  std::string key;
  /// The normalized key (the entry's name in the book).
  std::string normalized;
  std::optional<common::Error> err;
};

/// The parked gets, by entry, each list in arrival order. Entries are kept in the order in
/// which their first get was parked, which makes the release order of the deadlock check
/// reproducible.
class WaitMap {
 public:
  void Add(ResourceStatus* entry, GetRequest req);
  /// Removes and returns the entry's list (empty when there is none).
  std::vector<GetRequest> Pop(ResourceStatus* entry);
  bool Empty() const { return data.empty(); }

  std::vector<std::pair<ResourceStatus*, std::vector<GetRequest>>> data;
};

class ResourceBook {
 public:
  ResourceBook(common::Storage store, Voice voice)
      : store_(std::move(store)), voice_(std::move(voice)) {}
  ResourceBook(const ResourceBook&) = delete;
  ResourceBook& operator=(const ResourceBook&) = delete;

  const common::Storage& Store() const { return store_; }
  /// The masker for every value that a sensitive resource has held so far. The cell is safe
  /// from any thread; the book replaces its masker before the answer of the set leaves.
  const common::MaskerCell& Masks() const { return masks_; }

  /// The entry of `key`, made on first use under this spelling.
  ResourceStatus& Entry(std::string_view key);
  /// The entry under a normalized key, if one was made.
  const ResourceStatus* Find(std::string_view normalized) const;

  /// Serves `get` from the store when its key is set (its answer goes to `answers`); otherwise
  /// parks it and returns its entry.
  ResourceStatus* Get(GetRequest get, Answers& answers);
  /// The same with the entry of the get's key, found already.
  ResourceStatus* Get(ResourceStatus& entry, GetRequest get, Answers& answers);
  /// Writes `val` under `key` (checked and converted by the store) with `name` as the reporter
  /// of the events; the parked gets of the key are answered.
  common::Status Set(std::string_view key, std::string_view name, const common::Value& val,
                     Answers& answers);
  /// Appends one element to a list resource. Parked gets stay parked and the entry's error
  /// stays: only a set or a check releases them.
  common::Status Append(std::string_view key, std::string_view name, const common::Value& val);
  /// Every change of `incoming` made as a set or an append of `name` would make it.
  common::Status Merge(const common::Storage& incoming, std::string_view name, Answers& answers);
  /// A tool's results document typed against the store, every key matching a `produce`
  /// pattern set, then the whole merged, all of it as ReadBack of the state view describes.
  common::Result<common::Storage> ReadBack(const std::vector<std::string>& produces,
                                           const std::vector<std::string>& produce,
                                           const json::Document& document, std::string_view name,
                                           Answers& answers);
  /// Normalized keys that have a value.
  std::vector<std::string> Fields() const;

  /// Declarations of the store (naming rules, limits); the store's error unchanged.
  common::Status Extend(const common::SchemaMap& schema);
  common::Status AddToStorage(std::string_view key, const common::Schema& schema);

  /// The answer the entry gives now: its error, or the store's value (which marks it set).
  GetResponse ResponseFor(ResourceStatus& entry);
  /// Releases the parked gets of `entry` with its answer.
  void Release(ResourceStatus* entry, Answers& answers);
  const WaitMap& Waits() const { return waits_; }

 private:
  /// Adds the texts of `given` (as the request carried it) and `stored` (as the store keeps it)
  /// to the masked texts when the resource under `key` is sensitive.
  void noteSecret(std::string_view key, const common::Resource& resource,
                  const common::Value& given);
  /// `event` with every secret text known so far masked in its message.
  auditing::AuditEvent masked(auditing::AuditEvent event) const;

  common::Storage store_;
  Voice voice_;
  std::map<std::string, std::unique_ptr<ResourceStatus>, std::less<>> entries_;
  WaitMap waits_;
  /// Every text by which a value that a sensitive resource has held during the run may show,
  /// and the keys already named by the warning about values too short to mask.
  std::set<std::string, std::less<>> secretTexts_;
  std::set<std::string, std::less<>> shortSecretKeys_;
  common::MaskerCell masks_;
};

/// The failures of a read-back, as ReadBack of the state view reports them.
inline common::Error ReadBackReadFailure(const common::Error& error) {
  return error.Wrap("error loading resources from state file");
}
inline common::Error ReadBackMergeFailure(const common::Error& error) {
  return error.Wrap("error occurred while updating resources from state file");
}

/// The JSON document of a tool's results as a store typed by what `produces` names, as the
/// run's store declares it.
common::Result<common::Storage> StoreFromDocument(const common::Storage& run,
                                                  const std::vector<std::string>& produces,
                                                  const json::Document& document);

}  // namespace resources
