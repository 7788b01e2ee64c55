// The per-adapter view of the run's state: everything an adapter may do with resources,
// logging and further adapters.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "auditing/audit.h"
#include "common/adapters.h"
#include "common/error.h"
#include "common/masker.h"
#include "common/state_file.h"
#include "common/storage.h"
#include "common/value.h"
#include "json/json_fwd.h"

namespace cache {
class StepCache;
}  // namespace cache

namespace resources {

/// Resources by key, as the data load returns them.
using ResourceMap = std::map<std::string, common::Resource, std::less<>>;

/// A slot of the run's limit on how many tools run at once, held until it goes away.
class ToolSlot {
 public:
  virtual ~ToolSlot() = default;
};

/// Waits for a tool slot and returns it held.
using ToolSlotSource = std::function<std::unique_ptr<ToolSlot>()>;

/// A tool's results file, read once after the tool has ended: the read-back, the warnings about
/// the members it did not take and the adapters the file lists all work from the same text and
/// the same parse. Reads on the first call that needs the file; used by one thread.
class ResultsFile {
 public:
  explicit ResultsFile(std::string path);
  ~ResultsFile();
  ResultsFile(const ResultsFile&) = delete;
  ResultsFile& operator=(const ResultsFile&) = delete;

  const std::string& Path() const { return path_; }
  /// The file's text; else the failure to read it, in the words of platform::ReadFile.
  common::Result<const std::string*> Text();
  /// The first JSON value of the file (what follows it is not looked at); else the failure to
  /// read the file, or to parse it, in the words of platform::ReadFile and json::ParseFirst.
  common::Result<const json::Document*> Document();
  /// The file's "adapters" list (its "schema" checked, then ignored), as common::ReadAdapters
  /// reads it from the file, failures included.
  common::Result<std::vector<common::AdapterConfigPtr>> Adapters();

 private:
  struct Contents;
  Contents& read();

  std::string path_;
  std::unique_ptr<Contents> contents_;
};

class BridgeManager;

/// The view an adapter's Execute works through. Every request names the view's adapter: gets
/// are checked against its consumed resources, sets and appends name it in their events.
/// Operations that reach the manager block until the manager loop answers; reads of the store
/// and of the adapter list are typed read requests served there. Log operations take a finished
/// text and record it unchanged.
class State final : public common::AdapterAdder, public common::DataSetter {
 public:
  State(std::shared_ptr<BridgeManager> manager, common::AdapterPtr adapter);
  ~State() override;

  /// The manager's AddAdapter; the new adapter gets no parent.
  common::AddResult AddAdapter(common::AdapterPtr adapter) override;
  /// Declares one resource in the run's store (errors are dropped).
  void AddToStorage(std::string_view key, const common::Schema& schema);
  common::Status Append(std::string_view key, const common::Value& value) override;
  /// True when a registered adapter has exactly this name (letter case counts).
  bool CheckForAdapter(std::string_view name);
  /// Normalized keys that have a value.
  std::vector<std::string> Fields();
  common::Result<common::Value> Get(std::string_view key);
  common::Result<std::string> GetResourceType(std::string_view key);
  auditing::EventStream Listen();
  /// The required keys (all fetched first, in order), then every declared key matching an
  /// optional pattern; may wait for producers.
  common::Result<ResourceMap> LoadData(const std::vector<std::string>& require,
                                       const std::vector<std::string>& optional);
  /// Level ERROR, reporter "Bridge".
  void LogError(std::string_view message);
  /// Level INFO, reporter "Bridge".
  void LogInfo(std::string_view message);
  /// Level OUTPUT, reporter the adapter's name.
  void LogOutput(std::string_view message);
  /// LogOutput for each text of `messages`, in order, recorded as one block, with no event of
  /// another thread among them; they carry one time.
  void LogOutputs(const std::vector<std::string_view>& messages);
  /// LogOutputs for each text that `next` gives (setting it and returning true) until it gives
  /// none (false); a text stays valid until the next call of `next`. Recorded as one block
  /// while they are given, none held beyond its event.
  void LogOutputEach(const std::function<bool(std::string_view&)>& next);
  /// Lines a tool wrote to its standard error. In verbose or debug mode each is recorded as an
  /// event of type "StderrOutput", level OUTPUT, reporter the adapter's name, its text after
  /// "stderr: ", all as one block; otherwise nothing is recorded (the lines stay in the log file).
  void LogErrorOutputs(const std::vector<std::string_view>& messages);
  /// Level WARNING, reporter "Bridge".
  void LogWarning(std::string_view message);
  /// The masker for the values of sensitive resources as they stand now (never nullptr): what
  /// a command prints passes through it before it becomes an event, a log line or an error
  /// text.
  std::shared_ptr<const common::Masker> Masks();
  /// Copies of the resources matching `pattern` that a get through this view answers.
  std::vector<common::Resource> Query(std::string_view pattern);
  /// Records `event`; an empty Reporter becomes the adapter's name.
  void Record(auditing::AuditEvent event);
  /// Registers `adapter` with this view's adapter as its parent; the cycle error or none.
  common::Status Run(common::AdapterPtr adapter);
  /// True when warnings about the adapter's results fail it (the run's --strict).
  bool Strict();
  /// The run's step cache, or nullptr when the run has none.
  cache::StepCache* StepCache();
  /// The declared resources matching `patterns` that are sensitive, as their keys.
  std::vector<std::string> SensitiveKeys(const std::vector<std::string>& patterns);
  common::Status Set(std::string_view key, const common::Value& value) override;
  /// A new store read from the JSON file at `path`, typed by the adapter's produced resources.
  common::Result<common::Storage> StorageFromFile(const std::string& path);
  /// Merges `store` into the run's store through `setter`; with this view as the setter, the
  /// manager serves the whole merge as one request.
  common::Status UpdateStore(const common::Storage& store, common::DataSetter& setter);
  /// Takes a tool's results back from the JSON file `file` as one request to the manager, with
  /// no other request among its changes: what ReadBackStepByStep does through this view.
  common::Result<common::Storage> ReadBack(const std::vector<std::string>& produce,
                                           ResultsFile& file);

  /// Waits for a free slot when the run limits how many tools run at once (--jobs) and returns
  /// it; nullptr when the run has no limit. An adapter holds it while its tool's process runs,
  /// and only then: waiting for a resource holds none.
  std::unique_ptr<ToolSlot> HoldToolSlot() const { return slots_ ? slots_() : nullptr; }
  /// Set by the execution framework before Execute.
  void SetToolSlots(ToolSlotSource slots) { slots_ = std::move(slots); }

 private:
  common::AdapterPtr adapter_;
  std::shared_ptr<BridgeManager> bridge_;
  ToolSlotSource slots_;
};

/// A tool's results taken back from the JSON file `file` step by step: the store
/// StorageFromFile reads from it, then every key of that store matching a `produce` pattern
/// (patterns in order) set as Set sets it, then the whole store merged as
/// UpdateStore(store, state) merges it. Ends at the first failure: a failed read comes wrapped
/// in "error loading resources from state file", a failed merge in "error occurred while
/// updating resources from state file", a failed set as Set returned it. Gives the store read
/// from the file.
common::Result<common::Storage> ReadBackStepByStep(State& state,
                                                   const std::vector<std::string>& produce,
                                                   ResultsFile& file);

}  // namespace resources
