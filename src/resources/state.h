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
  struct contents;
  contents& read();

  std::string path_;
  std::unique_ptr<contents> contents_;
};

/// The view an adapter's Execute works through. Every request names the view's adapter: gets
/// are checked against its consumed resources, sets and appends name it in their events.
/// Operations that reach the manager block until the manager loop answers. Log operations take
/// a finished text and record it unchanged.
class State : public common::AdapterAdder, public common::DataSetter {
 public:
  ~State() override = default;

  /// The manager's AddAdapter; the new adapter gets no parent.
  common::AddResult AddAdapter(common::AdapterPtr adapter) override = 0;
  /// Declares one resource in the run's store (errors are dropped).
  virtual void AddToStorage(std::string_view key, const common::Schema& schema) = 0;
  common::Status Append(std::string_view key, const common::Value& value) override = 0;
  /// True when a registered adapter has exactly this name (letter case counts).
  virtual bool CheckForAdapter(std::string_view name) = 0;
  /// Normalized keys that have a value.
  virtual std::vector<std::string> Fields() = 0;
  virtual common::Result<common::Value> Get(std::string_view key) = 0;
  virtual common::Result<std::string> GetResourceType(std::string_view key) = 0;
  virtual auditing::EventStream Listen() = 0;
  /// The required keys (all fetched first, in order), then every declared key matching an
  /// optional pattern; may wait for producers.
  virtual common::Result<ResourceMap> LoadData(const std::vector<std::string>& require,
                                               const std::vector<std::string>& optional) = 0;
  /// Level ERROR, reporter "Bridge".
  virtual void LogError(std::string_view message) = 0;
  /// Level INFO, reporter "Bridge".
  virtual void LogInfo(std::string_view message) = 0;
  /// Level OUTPUT, reporter the adapter's name.
  virtual void LogOutput(std::string_view message) = 0;
  /// LogOutput for each text of `messages`, in order. A view may record them as one block, with
  /// no event of another thread among them; this one records them one by one.
  virtual void LogOutputs(const std::vector<std::string_view>& messages) {
    for (std::string_view message : messages) LogOutput(message);
  }
  /// LogOutputs for each text that `next` gives (setting it and returning true) until it gives
  /// none (false); a text stays valid until the next call of `next`. A view may record them as
  /// one block while they are given, none held beyond its event; this one gathers them first.
  virtual void LogOutputEach(const std::function<bool(std::string_view&)>& next) {
    std::vector<std::string> texts;
    for (std::string_view text; next(text);) texts.emplace_back(text);
    LogOutputs(std::vector<std::string_view>(texts.begin(), texts.end()));
  }
  /// Lines a tool wrote to its standard error. In verbose or debug mode each is recorded as an
  /// event of type "StderrOutput", level OUTPUT, reporter the adapter's name, its text after
  /// "stderr: ", all as one block; otherwise nothing is recorded (the lines stay in the log file).
  virtual void LogErrorOutputs(const std::vector<std::string_view>& messages) { (void)messages; }
  /// Level WARNING, reporter "Bridge".
  virtual void LogWarning(std::string_view message) = 0;
  /// The masker for the values of sensitive resources as they stand now (never nullptr): what
  /// a command prints passes through it before it becomes an event, a log line or an error
  /// text. This one masks nothing.
  virtual std::shared_ptr<const common::Masker> Masks() {
    return std::make_shared<const common::Masker>();
  }
  /// Copies of the resources matching `pattern` that a get through this view answers.
  virtual std::vector<common::Resource> Query(std::string_view pattern) = 0;
  /// Records `event`; an empty Reporter becomes the adapter's name.
  virtual void Record(auditing::AuditEvent event) = 0;
  /// Registers `adapter` with this view's adapter as its parent; the cycle error or none.
  virtual common::Status Run(common::AdapterPtr adapter) = 0;
  /// True when warnings about the adapter's results fail it (the run's --strict).
  virtual bool Strict() { return false; }
  /// The run's step cache, or nullptr when the run has none (this one has none).
  virtual cache::StepCache* StepCache() { return nullptr; }
  /// The declared resources matching `patterns` that are sensitive, as their keys.
  virtual std::vector<std::string> SensitiveKeys(const std::vector<std::string>& patterns) {
    (void)patterns;
    return {};
  }
  common::Status Set(std::string_view key, const common::Value& value) override = 0;
  /// A new store read from the JSON file at `path`, typed by the adapter's produced resources.
  virtual common::Result<common::Storage> StorageFromFile(const std::string& path) = 0;
  /// Merges `store` into the run's store through `setter`.
  virtual common::Status UpdateStore(const common::Storage& store, common::DataSetter& setter) = 0;
  /// Takes a tool's results back from the JSON file `file`: the store StorageFromFile reads
  /// from it, then every key of that store matching a `produce` pattern (patterns in order) set
  /// as Set sets it, then the whole store merged as UpdateStore(store, *this) merges it. Ends
  /// at the first failure: a failed read comes wrapped in "error loading resources from state
  /// file", a failed merge in "error occurred while updating resources from state file", a
  /// failed set as Set returned it. Gives the store read from the file. A view may serve all of
  /// it as one request to the manager, with no other request among its changes.
  virtual common::Result<common::Storage> ReadBack(const std::vector<std::string>& produce,
                                                   ResultsFile& file);

  /// Waits for a free slot when the run limits how many tools run at once (--jobs) and returns
  /// it; nullptr when the run has no limit. An adapter holds it while its tool's process runs,
  /// and only then: waiting for a resource holds none.
  std::unique_ptr<ToolSlot> HoldToolSlot() const { return slots_ ? slots_() : nullptr; }
  /// Set by the execution framework before Execute.
  void SetToolSlots(ToolSlotSource slots) { slots_ = std::move(slots); }

 private:
  ToolSlotSource slots_;
};

/// The failures of a read-back, as ReadBack reports them.
inline common::Error ReadBackReadFailure(const common::Error& error) {
  return error.Wrap("error loading resources from state file");
}
inline common::Error ReadBackMergeFailure(const common::Error& error) {
  return error.Wrap("error occurred while updating resources from state file");
}

inline common::Result<common::Storage> State::ReadBack(const std::vector<std::string>& produce,
                                                       ResultsFile& file) {
  auto read = StorageFromFile(file.Path());
  if (!read) return common::Fail(ReadBackReadFailure(read.error()));
  for (const std::string& pattern : produce) {
    for (const std::string& key : read->GetWildCardPatternMatches(pattern)) {
      auto value = read->Get(key);
      if (!value) continue;
      if (auto set = Set(key, *value); !set) return std::unexpected(std::move(set.error()));
    }
  }
  if (auto merged = UpdateStore(*read, *this); !merged) {
    return common::Fail(ReadBackMergeFailure(merged.error()));
  }
  return read;
}

}  // namespace resources
