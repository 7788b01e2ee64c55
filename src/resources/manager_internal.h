// Internals of the bridge manager shared by its source files: the request records and the loop,
// which owns the three parts. Nothing here is part of the package's interface.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "auditing/audit.h"
#include "common/adapters.h"
#include "common/channel.h"
#include "common/error.h"
#include "common/storage.h"
#include "common/value.h"
#include "json/json_fwd.h"
#include "resources/adapter_book.h"
#include "resources/bridge_manager.h"
#include "resources/resource_book.h"
#include "resources/run_book.h"

namespace resources {

struct SetRequest {
  std::string key;
  std::string name;  // the reporter named in the events
  ReplyChan<common::Status> out;
  common::Value val;
};

/// An append carries the same record as a set; the wrapper tells the two apart in the mailbox.
struct AppendRequest {
  SetRequest req;
};

/// A whole merge of `store` (owned by the requester, who waits for the answer) served as one
/// request: every change is made as a set or an append of `name` would make it.
struct MergeRequest {
  const common::Storage* store;
  std::string name;
  ReplyChan<common::Status> out;
};

/// A tool's results (owned by the requester, who waits for the answer) read back as one
/// request in the name of `adapter`.
struct ReadBackRequest {
  common::AdapterPtr adapter;
  const std::vector<std::string>* produce;
  const json::Document* document;
  ReplyChan<common::Result<common::Storage>> out;
};

/// A registration; the answer says whether the adapter was taken and carries the cycle error.
struct RunRequest {
  common::AdapterPtr parent;
  common::AdapterPtr adapter;
  ReplyChan<common::AddResult> out;
};

/// Never answered: the requests sent after it are served after it.
struct KillRequest {
  common::AdapterPtr adapter;
  std::shared_ptr<KillChannel> killChan;
};

/// Never answered.
struct FinishRequest {
  common::AdapterPtr adapter;
};

struct FieldsRequest {
  ReplyChan<std::vector<std::string>> out;
};

struct ListenerRequest {
  ReplyChan<std::shared_ptr<AdapterChannel>> out;
};

struct EnableRequest {
  std::vector<std::string> stages;
  ReplyChan<bool> out;
};

/// The whole of AddAdapter (name check, model, registration) as one step of the loop, so that
/// two adapters of one name added at the same time cannot both pass the check.
struct AddAdapterRequest {
  common::AdapterPtr adapter;
  ReplyChan<common::AddResult> out;
};

/// Declarations of the store: a whole schema (`schema`), or one resource.
struct DeclareRequest {
  const common::SchemaMap* schema = nullptr;  // owned by the requester, who waits
  std::string key;
  common::Schema one;
  ReplyChan<common::Status> out;
};

/// Runs `use` on the loop with const views of the parts: how callers on other threads read the
/// store and the adapter list without racing the loop's writes.
struct ReadRequest {
  std::function<void(const ManagerView&)> use;
  ReplyChan<bool> out;
};

using Request = std::variant<GetRequest, SetRequest, AppendRequest, MergeRequest, ReadBackRequest,
                             RunRequest, KillRequest, FinishRequest, FieldsRequest, ListenerRequest,
                             EnableRequest, AddAdapterRequest, DeclareRequest, ReadRequest>;

/// The one mailbox of the loop: a queue that never makes a sender wait, served one request at a
/// time in the order the requests were queued. A sender that needs to know its request was
/// served waits for the answer on the request's reply queue; the loop wakes only that sender.
/// A request that gets no answer (a finish notice) is still served before anything its sender
/// queues afterwards.
using Mailbox = common::Channel<Request>;

/// The loop and the three parts it owns. Only the loop thread touches the parts after
/// construction, apart from the masker cell (safe from any thread); `box` is a thread-safe
/// queue.
struct BridgeManager::Impl {
  Impl(BridgeManager& manager, common::Storage store, ManagerOptions options);

  BridgeManager& self;
  std::shared_ptr<Mailbox> box = Mailbox::Unbounded();
  std::chrono::milliseconds tickInterval;
  std::shared_ptr<auditing::EventRecorder> recorder;
  /// ManagerOptions::warn; empty: the manager's LogWarning.
  std::function<void(std::string_view)> warn;
  /// ManagerOptions::runUnattended, never empty.
  std::function<void(std::shared_ptr<BridgeManager>, common::AdapterPtr)> unattended;
  ResourceBook resources;
  AdapterBook adapters;
  Selection selection;
  RunBook run;
  /// The answers to gets that the request being served made; sent once it is served.
  Answers answers;

  void loop();
  /// Dispatches `request` to its part, then sends the answers it made.
  void serve(Request& request);
  void handle(GetRequest& r);
  void handle(SetRequest& r);
  void handle(AppendRequest& r);
  void handle(MergeRequest& r);
  void handle(ReadBackRequest& r);
  void handle(RunRequest& r);
  void handle(KillRequest& r);
  void handle(FinishRequest& r);
  void handle(FieldsRequest& r);
  void handle(ListenerRequest& r);
  void handle(EnableRequest& r);
  void handle(AddAdapterRequest& r);
  void handle(DeclareRequest& r);
  void handle(ReadRequest& r);
  /// Sends the answers made so far and starts the default adapters that no execution framework
  /// will take.
  void deliver();
  /// Sends the answers made so far, then `value` on `out`.
  template <class T, class V>
  void reply(const ReplyChan<T>& out, V&& value);
  /// Runs a default adapter that no execution framework will take, on a short thread of its own.
  void runUnattended(const common::AdapterPtr& adapter);
  Voice voice();

  // Used on callers' threads.

  /// Puts `req` into the mailbox, waiting until the loop takes it.
  void send(Request req);
};

}  // namespace resources
