// The bridge manager: the broker between adapters and the resource store. One loop thread owns
// all brokering bookkeeping; every other thread reaches it through request queues.
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "auditing/audit.h"
#include "common/adapters.h"
#include "common/channel.h"
#include "common/error.h"
#include "common/masker.h"
#include "common/state_file.h"
#include "common/storage.h"
#include "common/value.h"
#include "extensions/extension_manager.h"
#include "resources/adapter_book.h"
#include "resources/dependency_graph.h"
#include "resources/resource_book.h"
#include "resources/run_book.h"

namespace cache {
class StepCache;
}  // namespace cache

namespace resources {

class BridgeManager;
class State;

/// Const views of the manager's three parts, handed to a read served on the loop.
struct ManagerView {
  const ResourceBook& resources;
  const AdapterBook& adapters;
  const RunBook& run;
};

/// How a manager is built. The defaults are those of the program; tests shorten the tick or
/// give the manager a recorder of its own.
struct ManagerOptions {
  /// Pause between two deadlock checks of the loop's timeout tick.
  std::chrono::milliseconds tickInterval{2000};
  /// The recorder for every event of the manager; nullptr: the process-wide one.
  std::shared_ptr<auditing::EventRecorder> recorder;
  /// Where the loop's warnings go; empty: the manager's LogWarning (an event of the recorder).
  std::function<void(std::string_view)> warn = nullptr;
  /// Runs a default adapter that the deadlock check starts while no execution loop takes it;
  /// called on the loop, so it must not wait for the adapter. Empty: the adapter runs with its
  /// life cycle (RunWithLifeCycle) on a short thread of its own.
  std::function<void(std::shared_ptr<BridgeManager> manager, common::AdapterPtr adapter)>
      runUnattended = nullptr;
};

class BridgeManager : public extensions::ExtensionManager,
                      public std::enable_shared_from_this<BridgeManager> {
 public:
  /// Creates the run's store and starts the loop (which also keeps the timeout tick). Fails only
  /// when the store cannot be created; then no thread is started.
  /// The manager and its thread live until the process ends; the process is meant to end
  /// without unwinding them.
  static common::Result<std::shared_ptr<BridgeManager>> New();
  static common::Result<std::shared_ptr<BridgeManager>> New(ManagerOptions options);

  ~BridgeManager() override;

  /// Asks for `key` on behalf of `adapter` (nullptr: the program itself, allowed any key).
  /// May wait until a producer sets the key or the deadlock check releases it. Sets the
  /// adapter's status to "waiting" meanwhile and back to "running" if still "waiting".
  common::Result<common::Value> Get(const common::AdapterPtr& adapter, std::string_view key);
  /// Writes `value` (checked and converted by the store); `reporter` names the events.
  common::Status Set(std::string_view reporter, std::string_view key, common::Value value);
  /// Appends one element to a list resource; never releases parked gets.
  common::Status Append(std::string_view reporter, std::string_view key, common::Value value);
  /// Normalized keys that have a value.
  std::vector<std::string> Fields();
  /// Registers `adapter` (a default adapter is kept aside as a fallback producer); the answer is
  /// the dependency-cycle error or none. `parent` may be nullptr.
  /// An adapter whose name is taken is not registered again: the answer is then none when the
  /// holder of the name has the same definition, else the uniqueness error.
  common::Status RunAdapter(common::AdapterPtr adapter, common::AdapterPtr parent);
  /// RunAdapter with the whole answer: whether the adapter was taken (see AddResult).
  common::AddResult RegisterAdapter(common::AdapterPtr adapter, common::AdapterPtr parent);
  /// What the dependency graph of `stages` is built from, as the manager holds it now.
  GraphInput GraphSnapshot(const std::vector<std::string>& stages);
  /// The registrations refused for closing a dependency cycle in this run.
  std::vector<CycleRefusal> RefusedCycles();
  /// Registers `adapter` with its own model unless an adapter of the same name exists (a
  /// default adapter included).
  common::AddResult AddAdapter(common::AdapterPtr adapter) override;
  /// Registers a running adapter's kill queue; does not wait: every request sent after it
  /// returns, by any thread, is served after it.
  void NewAdapterProxy(common::AdapterPtr adapter, std::shared_ptr<KillChannel> killChan);
  /// Tells the loop that `adapter` has finished; does not wait.
  void FinishAdapter(common::AdapterPtr adapter);
  /// Queues the adapters of `stages`; true when at least one was queued.
  bool EnableAdaptersForStages(std::vector<std::string> stages);
  /// A queue that first yields every registered adapter, then every later one. Unbounded: the
  /// loop never waits for its reader.
  std::shared_ptr<AdapterChannel> ListenForAdapters();

  /// Declares `schema` in the store (naming rules, limits). Served by the loop, so it is safe
  /// while adapters run; returns the store's error unchanged.
  common::Status ExtendState(const common::SchemaMap& schema) override;
  /// Merges `store` into the run's store through `setter`. The run's store is compared as it
  /// stands when the merge begins; every change goes through `setter`. Safe while adapters run.
  common::Status UpdateStore(const common::Storage& store, common::DataSetter& setter);
  /// The same merge with a setter that forwards every change to Set or Append with `reporter`,
  /// served by the loop as one request: the changes, their events and their answers to parked
  /// gets are those of the forwarding setter, without a trip through the mailbox for each,
  /// and no other request comes between them.
  common::Status UpdateStore(const common::Storage& store, std::string_view reporter);
  /// Every registered adapter, in registration order, as the loop holds them now.
  std::vector<common::AdapterPtr> Adapters();
  /// The masker for every value that a sensitive resource has held so far in the run (never
  /// nullptr). Safe from any thread; a set or an append of a sensitive resource replaces it
  /// before its answer leaves the loop.
  std::shared_ptr<const common::Masker> Masks() const;
  /// Runs `use` with the run's store on the loop and gives back what `use` returns, once it
  /// has run. The one way to the store from outside the loop, safe from any thread at any time:
  /// the loop serves no other request meanwhile. So `use` must not call the manager (it would
  /// wait for itself), and it holds up every adapter's request while it runs.
  template <class Use>
  std::invoke_result_t<Use&, const common::Storage&> WithStore(Use&& use) {
    return readPart<common::Storage>(
        [](const ManagerView& view) -> const common::Storage& { return view.resources.Store(); },
        use);
  }
  /// WithStore for the adapters' side: the registered adapters, the names, the default adapters
  /// and the indexes, as the loop holds them.
  template <class Use>
  std::invoke_result_t<Use&, const AdapterBook&> WithAdapters(Use&& use) {
    return readPart<AdapterBook>(
        [](const ManagerView& view) -> const AdapterBook& { return view.adapters; }, use);
  }
  /// WithStore for the resources' side: the resource entries and the parked gets, as the loop
  /// holds them.
  template <class Use>
  std::invoke_result_t<Use&, const ResourceBook&> WithResources(Use&& use) {
    return readPart<ResourceBook>(
        [](const ManagerView& view) -> const ResourceBook& { return view.resources; }, use);
  }
  /// Declares one resource in the store, on the loop; the store's error unchanged.
  common::Status AddToStorage(std::string_view key, const common::Schema& schema);
  /// A tool's results document typed against the store by what `adapter` produces, every key
  /// matching a `produce` pattern set, then the whole merged, as one request with `adapter`
  /// as the reporter (see State::ReadBack).
  common::Result<common::Storage> ReadBack(const common::AdapterPtr& adapter,
                                           const std::vector<std::string>& produce,
                                           const json::Document& document);
  /// Writes the state document (store values and every registered adapter), as they stand
  /// when the call is taken by the loop.
  common::Status ToFile(const std::string& path);
  /// Reads the state document at `path` against the run's store as it stands, on the loop: its
  /// declarations type the values, and values of keys declared nowhere are dropped.
  common::Result<common::StateFile> ReadStateFile(const std::string& path);

  /// Events of type "Message", reporter "Bridge"; the text is recorded unchanged.
  void LogInfo(std::string_view message);
  void LogWarning(std::string_view message) override;
  void LogError(std::string_view message);
  /// The error's text, then its advice (when it has one) as the next ERROR line.
  void LogError(const common::Error& error);
  /// Level "ERROR" (same as LogError).
  void Error(std::string_view message);
  /// Error with a filled format; user texts go in as operands, never as the format.
  template <class... Args>
  void Errorf(fmt::format_string<Args...> format, Args&&... args) {
    Error(fmt::format(format, std::forward<Args>(args)...));
  }
  /// A WARNING (reporter "Bridge") about a mistake in the pipeline's definitions, such as a
  /// duplicate name or an unknown member; its text is also kept as a finding of the run.
  void LogFinding(std::string_view message) override;
  /// The findings kept so far, in the order they were made.
  std::vector<std::string> Findings();
  /// Whether warnings about the pipeline's definitions and results fail the run (--strict).
  /// Set during the start-up; read by adapters while they run.
  void SetStrict(bool strict) { strict_.store(strict); }
  bool Strict() const { return strict_.load(); }
  /// The run's step cache (--cache), or nullptr. Set during the start-up; used by adapters
  /// while they run.
  void SetStepCache(std::shared_ptr<cache::StepCache> stepCache) {
    stepCache_ = std::move(stepCache);
  }
  cache::StepCache* StepCache() const { return stepCache_.get(); }

  /// Records an event of type "Message" with the given reporter and level; `message` is finished
  /// text, recorded unchanged.
  void LogMessage(std::string_view reporter, std::string_view level, std::string_view message);

  auditing::EventStream Listen();
  void Reset();
  /// The recorder the manager records into (the process-wide one unless the options named
  /// another).
  auditing::EventRecorder& Recorder();

  /// --only: the adapter names or "*" patterns of names that this run runs; empty runs every
  /// adapter of the stages. Set during the start-up, before the adapters are queued.
  void SetOnly(std::vector<std::string> patterns);
  std::vector<std::string> Only() const;
  /// True for an adapter of the run's stages that --only leaves out: it is registered (and a
  /// producer in the index) but never queued. Adapters registered while the run goes on, and
  /// default adapters, are never left out.
  bool NotRun(const common::Adapter* adapter) const;
  /// The adapters with a parked get: each waits for a value that is not there yet.
  std::vector<const common::Adapter*> Parked();

  /// Stage names of this run, lower-cased when added; set before any adapter runs.
  std::vector<std::string> Stages;

  /// The loop's bookkeeping; opaque outside this package.
  struct Impl;

 private:
  explicit BridgeManager(ManagerOptions options, common::Storage store);
  /// Runs `use` on the loop with const views of the parts, once the loop takes the request.
  void read(const std::function<void(const ManagerView&)>& use);
  template <class Part, class Pick, class Use>
  std::invoke_result_t<Use&, const Part&> readPart(Pick pick, Use& use) {
    using Answer = std::invoke_result_t<Use&, const Part&>;
    if constexpr (std::is_void_v<Answer>) {
      read([&](const ManagerView& view) { use(pick(view)); });
    } else {
      std::optional<Answer> answer;
      read([&](const ManagerView& view) { answer.emplace(use(pick(view))); });
      return std::move(*answer);
    }
  }
  std::unique_ptr<Impl> impl_;
  std::atomic<bool> strict_{false};
  std::shared_ptr<cache::StepCache> stepCache_;
  std::mutex findingsMu_;
  std::vector<std::string> findings_;
};

/// The state view of `adapter` bound to `manager`, made for one run of the adapter.
std::unique_ptr<State> NewAdapterState(std::shared_ptr<BridgeManager> manager,
                                       common::AdapterPtr adapter);

}  // namespace resources
