// Data documents and state documents: the JSON forms in which resource values leave and enter
// the system.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/adapters.h"
#include "common/error.h"
#include "common/storage.h"
#include "common/value.h"
#include "json/json_fwd.h"

namespace common {

/// The target of a merge: both implementations forward to the bridge manager, so every change
/// goes through the manager loop and produces its events.
class DataSetter {
 public:
  virtual ~DataSetter() = default;
  virtual Status Append(std::string_view key, const Value& value) = 0;
  virtual Status Set(std::string_view key, const Value& value) = 0;
};

/// The data document of `store`: every resource that IsSet (a list that was set even when
/// empty), nested by the words of its name as declared ("_" counting as "."), compact, members
/// in ascending byte order. Fails with the writer's error when a value cannot be encoded (NaN,
/// infinity).
Result<std::string> MarshalJSON(const Storage& store);

/// Reads the data document `data` (exactly one JSON value: an object, or null for none) into
/// the resources that `store` already declares; values for undeclared names are dropped.
/// Stops at the first value that neither has nor converts to its resource's type; values
/// stored before it remain. A null value leaves its resource as it is.
Status UnmarshalJSON(Storage& store, std::string_view data);
/// The same, from a parsed document.
Status ReadDataDocument(Storage& store, const json::Document& data);

/// Writes the data document of `store`, indented, with a line feed after it. The file is
/// replaced only by a complete document (WriteFileReplacing): a failed encoding or write
/// leaves an earlier file as it was.
Status ToFile(const Storage& store, const std::string& filepath);
/// The bytes ToFile writes for `store`, for a caller that writes them another way.
Result<std::string> FileText(const Storage& store);

/// The state document: the run's values and its adapters.
struct StateFile {
  /// JSON member "data": the store whose values form the data document.
  Storage Data;
  /// JSON member "adapters"; written as null when empty.
  std::vector<AdapterConfigPtr> Adapters;

  /// The document {"data": ..., "adapters": ...}, compact or indented (MarshalStateFile).
  Result<std::string> MarshalJSON(bool indent) const;
  /// Writes the document indented, with a line feed after it, as ToFile of a store does.
  Status ToFile(const std::string& filepath) const;
};

/// The state document of `data` and `adapters`, as StateFile::MarshalJSON writes it for a
/// StateFile holding them; for a caller that has them without a StateFile of their own.
Result<std::string> MarshalStateFile(const Storage& data,
                                     const std::vector<AdapterConfigPtr>& adapters, bool indent);

/// Reads the first JSON value of the file at `filepath` as a state document. Its values go into
/// a fresh store made through `newStorageFunc`, in which every declaration of `existingStore`
/// (when given) replaces the fresh one of the same key, without its value. A missing or null
/// "data" gives a store with declarations and no values.
Result<StateFile> StateFromFile(const std::string& filepath, const Storage* existingStore);

/// Reads a state document from the first JSON value of `text` into `stateFile`, whose Data
/// declares the resources to fill.
Status ReadStateFile(StateFile& stateFile, std::string_view text);

/// Feeds the values of `storeFromStateFile` to the running system through `state`. A key the
/// current store does not declare is handed to Set as it is; a declared one only when the
/// declared types are the same text and the current value is missing (Set) or an empty list
/// while the document's list has elements (Append, element by element), or when the document
/// gives an empty list that was set (IsSet) where the current list was never set (Set). A value
/// present in the current store is never replaced or extended. The setter's first error is
/// returned at once.
/// Reads `currentStore` only; every change goes through the setter.
Status MergeStorage(const Storage& currentStore, const Storage& storeFromStateFile,
                    DataSetter& state);

/// Removes, depth first, every member whose value is an object that is or becomes empty.
void removeEmptyEntries(Object& object);

/// Reads the members of `object` into `resources` under keys "<prefix>.<member name
/// lower-cased>": a member holding an object is stored unchecked when its key is declared and
/// read as a nested object otherwise; any other value goes through checkAndAssign.
Status deserializeEach(const json::Document& object, std::string_view prefix,
                       std::map<std::string, Resource, std::less<>>& resources);

/// Stores `value` into the resource filed under `key`, converted to the declared type when its
/// type name differs. An undeclared key, or no value, changes nothing.
Status checkAndAssign(Value value, std::string_view key,
                      std::map<std::string, Resource, std::less<>>& resources);

}  // namespace common
