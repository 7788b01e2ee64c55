// The run's side of the manager: the adapter listeners and what was announced to them, the
// kill queues of running adapters, registration, the stages' queueing, and the deadlock check,
// which releases gets that nothing can serve any more. It reads and changes the resources' and
// the adapters' sides. A plain class: the manager loop is the one thread that touches it, and a
// test drives it with calls; it starts no thread (the adapters that no execution framework
// will take are handed back to the caller, see TakeUnattended).
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/adapters.h"
#include "common/channel.h"
#include "common/error.h"
#include "resources/adapter_book.h"
#include "resources/resource_book.h"

namespace resources {

/// A kill queue: room for one error, filled once when the manager kills the adapter.
using KillChannel = common::Channel<common::Error>;
/// The queue on which an adapter listener receives every registered adapter.
using AdapterChannel = common::Channel<common::AdapterPtr>;

/// Error of an adapter whose model the store refused. Its text is "processing of model
/// configured with adapter <name> failed with error: <store's message>"; the cause is a plain
/// error carrying only that message. Recognise it with Is(ErrorKind::ModelConfigProcessing).
common::Error ModelConfigProcessingError(std::string_view adapterName, const common::Error& err);

/// --only: the adapter names or "*" patterns of names that this run runs, and the adapters of
/// the run's stages that it leaves out. Set during the start-up, marked by the enable request
/// on the loop, read by the execution framework's tasks: under a lock of its own.
class Selection {
 public:
  void SetOnly(std::vector<std::string> patterns);
  std::vector<std::string> Only() const;
  bool NotRun(const common::Adapter* adapter) const;
  /// Marks `adapter` left out when it is of `stages` and --only leaves it out; true when so.
  bool LeaveOut(const common::AdapterPtr& adapter, const std::vector<std::string>& stages);

 private:
  mutable std::mutex mu_;
  std::vector<std::string> only_;
  std::set<const common::Adapter*> notRun_;
};

class RunBook {
 public:
  /// `stages`: the run's stages, lower-cased, read when an adapter is registered and by the
  /// check; the vector outlives the book.
  RunBook(ResourceBook& resources, AdapterBook& adapters, const std::vector<std::string>& stages,
          Selection& selection, Voice voice)
      : resources_(resources),
        adapters_(adapters),
        stages_(stages),
        selection_(selection),
        voice_(std::move(voice)) {}
  RunBook(const RunBook&) = delete;
  RunBook& operator=(const RunBook&) = delete;

  /// A get: refused (and its adapter killed) when its key is not consumed by its adapter,
  /// answered from the store, or parked and followed by a deadlock check.
  void Get(GetRequest get, Answers& answers);
  /// Registers an ordinary or a default adapter under its name, with the cycle check; a taken
  /// name is refused.
  common::AddResult Register(const common::AdapterPtr& parent, const common::AdapterPtr& adapter);
  /// Registration with the adapter's own model declared first.
  common::AddResult Add(const common::AdapterPtr& adapter);
  /// Registers the kill queue of an adapter that an execution framework has taken.
  void Proxy(const common::AdapterPtr& adapter, std::shared_ptr<KillChannel> killChan);
  /// Queues the adapters of `stages`; true when at least one was queued.
  bool Enable(const std::vector<std::string>& stages);
  /// A new listener queue, filled with every registered adapter so far.
  std::shared_ptr<AdapterChannel> Listen();

  /// The deadlock check: with no adapter active, releases one parked key (or starts the
  /// default adapter that produces it).
  void CheckDeadlock(Answers& answers);
  /// The default adapters that no execution framework will take: the caller runs each once.
  std::vector<common::AdapterPtr> TakeUnattended();

  const std::vector<std::shared_ptr<AdapterChannel>>& Listeners() const { return listeners_; }

 private:
  void banish(const common::AdapterPtr& adapter);
  /// Records that the get of `key` by `adapter` waits for `entry`, naming the key's producers.
  void recordWait(const common::AdapterPtr& adapter, std::string_view key,
                  const ResourceStatus& entry);
  /// Registers and announces an ordinary adapter; true when some listener took it.
  bool announce(const common::AdapterPtr& parent, const common::AdapterPtr& adapter);
  void fileProducers(const common::AdapterPtr& adapter);
  void registerDefault(const common::AdapterPtr& adapter);
  bool aboutToStart();
  /// True when a registered adapter that is still to run or running produces the entry's key,
  /// directly or through a pattern: one queued, initializing, running or waiting, or one
  /// announced during the run that an open listener has not taken yet. The one notion of "can
  /// still be produced"; a finished adapter, or one left "loaded" or "skipped" outside that,
  /// produces nothing any more.
  bool stillProducible(const ResourceStatus& entry) const;
  /// Starts at once the default adapter of every parked key that has no direct producer and
  /// that nothing still to run or running can produce, without waiting for the other adapters
  /// to end.
  void serveDefaultsAtOnce();
  /// For a get of `entry`, when --only leaves out every producer of the key and none of them
  /// has run: starts the key's default adapter (nullopt, the get parks for it), or gives the
  /// error that fails the asking adapter at once. nullopt when the get parks as usual.
  std::optional<common::Error> producedOnlyElsewhere(const ResourceStatus& entry);
  bool producerWaiting(const ResourceStatus& entry) const;
  void startDefaultAdapter(const common::AdapterPtr& adapter);
  void rescueStranded();

  ResourceBook& resources_;
  AdapterBook& adapters_;
  const std::vector<std::string>& stages_;
  Selection& selection_;
  Voice voice_;

  std::vector<std::shared_ptr<AdapterChannel>> listeners_;
  std::map<const common::Adapter*, std::shared_ptr<KillChannel>> killList_;
  /// Adapters whose kill queue was ever registered: proof that an execution framework took them.
  std::map<const common::Adapter*, common::AdapterPtr> proxied_;
  /// Default adapters started by the deadlock check and handed to a listener, until some
  /// framework has taken them; see rescueStranded.
  std::vector<common::AdapterPtr> announcedDefaults_;
  /// Ordinary adapters handed to a listener and not yet taken by a framework; see aboutToStart.
  std::vector<common::AdapterPtr> announced_;
  /// Default adapters for the caller to run on threads of their own.
  std::vector<common::AdapterPtr> unattended_;
  /// Where the deadlock check starts its search for an active adapter.
  std::size_t activeHint_ = 0;
};

/// The stages that have adapters, and the closest of them to `stage`, for a message about a
/// stage without adapters; nullopt when no adapter is registered.
std::optional<std::string> StageHint(std::string_view stage, const AdapterList& adapters);

/// True for the statuses the deadlock check counts as active.
bool IsActive(std::string_view status);

}  // namespace resources
