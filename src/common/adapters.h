// The adapter model: configurations, the Adapter interface, adapters documents and the
// registry of adapter types.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/adapter_status.h"
#include "common/error.h"
#include "common/storage.h"
#include "common/value.h"
#include "json/json_fwd.h"

namespace resources {
class State;
}  // namespace resources

namespace common {

/// One adapter's declared configuration. Shared by everybody that holds the adapter: a status
/// set through one holder is seen by all. Only `Status` changes while adapters run, and only
/// under the record's own lock; the other fields are set when the record is read.
class AdapterConfig {
 public:
  AdapterConfig() = default;
  AdapterConfig(const AdapterConfig&) = delete;
  AdapterConfig& operator=(const AdapterConfig&) = delete;

  std::string Name;
  std::string Type;
  std::string Stage;
  SchemaMap Model;
  /// The type-specific "config" block: the JSON text of the value exactly as it stood in the
  /// document it was read from (numbers, member order, repeated members and escapes as
  /// written); empty when the member was missing. Adapter types parse it themselves.
  std::string Config;

  std::string GetStatus() const {
    std::lock_guard lock(mu_);
    return status_;
  }
  /// Sets the status whatever it was: the status a document carries, or a transition that
  /// holds from every status.
  void SetStatus(std::string_view status) {
    std::lock_guard lock(mu_);
    status_ = status;
  }
  /// The transition to `to` from any of `from`, as one step under the record's lock: true when
  /// the status was one of `from` (and is now `to`). Transitions of a run name their words
  /// from common/adapter_status.h.
  bool ChangeStatus(std::initializer_list<std::string_view> from, std::string_view to) {
    return ChangeStatus(std::span<const std::string_view>(from.begin(), from.size()), to);
  }
  bool ChangeStatus(std::span<const std::string_view> from, std::string_view to) {
    std::lock_guard lock(mu_);
    for (std::string_view word : from) {
      if (status_ == word) {
        status_ = to;
        return true;
      }
    }
    return false;
  }

  /// ["<name>" "<type>" "<status>"]
  std::string String() const;

 private:
  mutable std::mutex mu_;
  std::string status_;
};

using AdapterConfigPtr = std::shared_ptr<AdapterConfig>;

/// Reads one adapter configuration object: keys matched ignoring letter case, unknown keys
/// ignored, missing keys leave fields empty, a wrong JSON kind is an error. `text` is the JSON
/// text that `doc` was parsed from; the "config" block is taken from it as it stands.
Result<AdapterConfigPtr> AdapterConfigFromJson(const json::Document& doc, std::string_view text);

/// Reads a JSON list of adapter configurations, in list order. Null reads as an empty list; a
/// null element is skipped (there is no configuration to build an adapter from). `text` is the
/// JSON text that `doc` was parsed from.
Result<std::vector<AdapterConfigPtr>> AdapterConfigsFromJson(const json::Document& doc,
                                                             std::string_view text);

/// Writes the configuration object: name, type, stage, status always; model and config only
/// when not empty; config as its JSON text (see json::Writer::Raw).
void WriteAdapterConfig(json::Writer& w, const AdapterConfig& config);

/// The "config" block of adapters of type "ConfiguredExecutable" (and "json").
/// "cache" of a config block: what a command reads and makes beyond its exchange file, so that
/// a run whose inputs have not changed can be restored instead of run again.
struct CacheSpec {
  /// "files": globs, relative to the working directory, of the files the command reads.
  std::vector<std::string> Files;
  /// "outputs": paths or globs of the files the command makes, restored on a hit.
  std::vector<std::string> Outputs;
  /// "env": names of the environment variables the command reads.
  std::vector<std::string> Env;
};

struct ConfigValues {
  /// The program to run and its leading arguments.
  std::vector<std::string> Command;
  /// Resource keys or patterns the adapter may use if they are available.
  std::vector<std::string> Optional;
  /// Resource keys the adapter needs.
  std::vector<std::string> Require;
  /// Resource keys or patterns the adapter may set.
  std::vector<std::string> Produce;
  /// Accepted and kept; nothing depends on them.
  std::vector<std::string> Conditions;
  Object Success;
  Object Failure;
  /// "exchangeVariable": when not empty, the command gets the exchange file's path in this
  /// environment variable instead of as its last argument. Never begins with "BRIDGE_".
  std::string ExchangeVariable;
  /// "timeout": seconds after which the tool and every process it started are ended and the
  /// adapter fails; 0 for no limit.
  double Timeout = 0;
  /// "cache": present when the adapter's runs may be cached.
  std::optional<CacheSpec> Cache;
};

/// Reads a "config" block with the reader's rules (keys ignoring letter case, unknown keys
/// ignored, null or missing leaves a field empty, a wrong JSON kind is an error).
Result<ConfigValues> ConfigValuesFromJson(const json::Document& doc);

/// The interface of every adapter. Accessors forward to the shared configuration record.
class Adapter {
 public:
  virtual ~Adapter() = default;

  /// The adapter's own configuration record (the same record, not a copy).
  virtual AdapterConfigPtr AsAdapterConfig() const = 0;
  /// Resource keys and patterns the adapter may read.
  virtual std::vector<std::string> Consumes() const = 0;
  /// Does the adapter's work through its state view.
  virtual Status Execute(resources::State& state) = 0;
  /// Resource keys and patterns the adapter may set.
  virtual std::vector<std::string> Produces() const = 0;

  const std::string& GetConfig() const { return AsAdapterConfig()->Config; }
  const SchemaMap& GetModel() const { return AsAdapterConfig()->Model; }
  const std::string& GetName() const { return AsAdapterConfig()->Name; }
  const std::string& GetStage() const { return AsAdapterConfig()->Stage; }
  std::string GetStatus() const { return AsAdapterConfig()->GetStatus(); }
  const std::string& GetType() const { return AsAdapterConfig()->Type; }
  void SetConfig(std::string config) { AsAdapterConfig()->Config = std::move(config); }
  void SetModel(SchemaMap model) { AsAdapterConfig()->Model = std::move(model); }
  void SetStage(std::string stage) { AsAdapterConfig()->Stage = std::move(stage); }
  void SetStatus(std::string_view status) { AsAdapterConfig()->SetStatus(status); }
  bool ChangeStatus(std::initializer_list<std::string_view> from, std::string_view to) {
    return AsAdapterConfig()->ChangeStatus(from, to);
  }
  std::string String() const { return AsAdapterConfig()->String(); }
};

using AdapterPtr = std::shared_ptr<Adapter>;

/// Base for adapter types: holds the shared record and answers `AsAdapterConfig`.
class ConfiguredAdapter : public Adapter {
 public:
  explicit ConfiguredAdapter(AdapterConfigPtr config) : config_(std::move(config)) {}
  AdapterConfigPtr AsAdapterConfig() const override { return config_; }

 private:
  AdapterConfigPtr config_;
};

/// The outcome of adding an adapter: whether it was added, and an error (an adapter can be
/// added and still report a dependency cycle).
struct AddResult {
  bool added = false;
  std::optional<Error> error;
  /// Not added because an adapter of the same name and the same definition (type, stage and
  /// config) is registered already: the same adapter listed twice, which callers pass over
  /// without a word.
  bool identical = false;
  /// When not added: the adapter that holds the name.
  AdapterPtr holder = nullptr;
};

/// True when two configurations define the same adapter: the same type and stage (letter case
/// ignored, as both are looked up) and the same config block.
bool SameDefinition(const AdapterConfig& a, const AdapterConfig& b);

/// Receives adapters named in a command's result file.
class AdapterAdder {
 public:
  virtual ~AdapterAdder() = default;
  virtual AddResult AddAdapter(AdapterPtr adapter) = 0;
};

/// An adapters document as seen by the extension loader.
class ExtensionReader {
 public:
  virtual ~ExtensionReader() = default;
  virtual const std::vector<AdapterConfigPtr>& GetAdapters() const = 0;
  virtual const SchemaMap& GetSchema() const = 0;
};

/// The adapters document: members "adapters" and "schema", both optional.
class AdapterHolder : public ExtensionReader {
 public:
  std::vector<AdapterConfigPtr> Adapters;
  SchemaMap Schema;

  /// Fills the holder from the first JSON value of the file at `path`; an open error is
  /// returned unchanged, then the reading error, if any.
  Status Load(const std::string& path);
  /// Fills the holder from the first JSON value of `text`, as Load does with a file's content.
  Status Read(std::string_view text);
  /// Read with that first value parsed already: `doc` is json::ParseFirst(text).
  Status Read(std::string_view text, const json::Document& doc);

  const std::vector<AdapterConfigPtr>& GetAdapters() const override { return Adapters; }
  const SchemaMap& GetSchema() const override { return Schema; }
};

/// The "adapters" list of the adapters document at `path` (its "schema" is ignored).
Result<std::vector<AdapterConfigPtr>> ReadAdapters(const std::string& path);

/// The adapters document at `path` as an ExtensionReader.
Result<std::shared_ptr<ExtensionReader>> GetExtensionReader(const std::string& path);

/// Builds a new adapter of one type from a configuration record.
using AdapterInitializer = std::function<Result<AdapterPtr>(AdapterConfigPtr)>;

/// Registers `initializer` under the lower-cased `typeName`. Call before the first adapter
/// configuration is read (registration is not synchronised with lookups).
void RegisterAdapterType(std::string_view typeName, AdapterInitializer initializer);

/// Builds the adapter for the record's type (looked up ignoring letter case), or fails with
/// "cannot find implementation for adapter type '<Type>'".
Result<AdapterPtr> AdapterFromConfig(AdapterConfigPtr config);

/// When LoadAdapter marks an adapter "loaded": always, or only when its name and its type are
/// both non-empty (the rule of adapters files named on the command line).
enum class MarkLoaded { Always, WhenNamed };

/// An adapter built by LoadAdapter and what adding it answered.
struct LoadedAdapter {
  AdapterPtr adapter;
  AddResult added;
};

/// Builds the adapter of `config` (AdapterFromConfig), marks it "loaded" as `mark` says and adds
/// it through `adder`. Fails only when the adapter cannot be built; what adding it answered
/// (an error, a name taken) is the caller's to judge.
Result<LoadedAdapter> LoadAdapter(AdapterConfigPtr config, AdapterAdder& adder,
                                  MarkLoaded mark = MarkLoaded::Always);

/// "an adapter named <name> already exists. Adapter name must be unique"
std::string DuplicateAdapterMessage(std::string_view name);
/// Which definition a refused adapter has: its name and the file that holds it.
std::string RefusedDefinitionMessage(std::string_view name, std::string_view file);

}  // namespace common
