// The resource store: declared, typed resources filed under their store keys.
//
// A resource exists only once a declaration (`Schema`) has passed the naming rules; after that
// its declared attributes never change and only its value does. Every operation that takes a
// resource name files or finds it under the name's store key (`StoreKey`), so "Project_Name",
// "project.name" and "PROJECT.NAME" reach the same resource; errors quote the name exactly as
// the caller spelled it.
//
// The store has no lock of its own: no two changes may run at the same time and no read may
// overlap a change. The owner (the manager loop, or the start-up before adapters run) keeps to
// that.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/value.h"

namespace common {

struct Resource;

/// The only schema document version that is read or written.
inline constexpr std::string_view kSchemaVersion = "0.0.1";
/// Most resources that may be declared beyond the default schema.
inline constexpr int64_t kMaxDynamicResources = 2048;
/// Longest store key, in bytes.
inline constexpr size_t kMaxNamespaceLength = 1024;
/// Longest description, in bytes.
inline constexpr size_t kMaxDescriptionLength = 2048;

/// One declaration of a resource.
struct Schema {
  std::string Description;
  /// One of the declared types ("int", "float", "string", "bool", "[]string", "[]int",
  /// "[]bool", "[]float"), checked ignoring case but kept and compared as spelled.
  std::string Type;
  bool IsSensitive = false;

  /// The resource this declaration makes under `name`, holding its initial value.
  Resource ToResource(std::string name) const;

  bool operator==(const Schema&) const = default;
};

/// Declarations by resource name as spelled (not yet normalized), in ascending byte order.
using SchemaMap = std::map<std::string, Schema, std::less<>>;

/// The content of a schema document.
struct Model {
  std::string Version;
  SchemaMap Schema;
};

/// One stored resource.
struct Resource {
  std::string Description;
  /// The name exactly as the declaration spelled it (case and "_" kept).
  std::string Namespace;
  /// No value (std::monostate) until set; list types start with an empty list.
  common::Value Value;
  /// The declared type as spelled in the declaration.
  std::string Type;
  bool IsSensitive = false;
  /// True once a value was stored (by Set, Append or a document reader). A list resource holds
  /// an empty list from its declaration on; only this tells an empty list that something set
  /// from one that nothing did.
  bool WasSet = false;
  /// How the stored value was made from the one given, when that changed what it says (a
  /// fraction cut off, a truth value stored as a number): a sentence naming the resource, for a
  /// warning; empty otherwise. Renewed with every value stored.
  std::string ConversionNote;
  /// True while the schema file of earlier runs (.bridge/schema.json) is all that declares the
  /// resource: set when the store is made from that file, cleared by any declaration of the
  /// run. A fresh checkout would not know such a resource.
  bool Remembered = false;

  /// Whether the resource has a value that counts as given: any value of a scalar; a list once
  /// something set it, an empty list included. The documents write exactly these resources.
  bool IsSet() const;

  /// A copy of the declaration only: same description, name, type and sensitivity, with the
  /// initial value of a freshly declared resource instead of the current one.
  Resource CloneWithoutValue() const;
};

/// The resource `declaration` makes under `name`: its attributes copied, and the initial
/// value of its type as spelled (an empty list for "[]string", "[]int", "[]bool", "[]float";
/// no value for every other spelling).
Resource newResource(const Schema& declaration, std::string name);

/// One line of the schema listing.
struct ResourceInfo {
  std::string Key;  ///< the store key
  std::string Type;
  std::string Description;

  bool operator==(const ResourceInfo&) const = default;
};

/// The store key of a resource name: every "_" replaced by ".", then lower-cased by the
/// Unicode simple lower-case mapping (ToLower of common/text.h), so that KELVIN SIGN gives "k".
std::string StoreKey(std::string_view name);

/// The types a schema entry may declare, in the order messages list them.
const std::vector<std::string_view>& DeclaredTypes();
/// Whether `type` is one of DeclaredTypes, letter case ignored.
bool IsDeclaredType(std::string_view type);

/// The existing store keys that a batch of declarations checks collisions against: the keys of
/// the store when the batch begins plus those the batch has declared so far. Kept in byte
/// order, so the keys of which a key K is a proper word-prefix are the one range that begins at
/// K + "." and a lookup replaces a scan of every key's prefixes.
using StoreKeySet = std::set<std::string, std::less<>>;

struct Storage;

/// The prefix map of every key of `store`.
StoreKeySet populateResourceMap(const Storage& store);

/// The existing key that `dotNS` collides with, or nothing. Two keys collide when one is a
/// proper word-prefix of the other (a.b and a.b.c; not a.b and a.bc; equal keys never do).
/// A key of which `dotNS` is a proper word-prefix is reported first (the smallest in byte
/// order, if several); otherwise the shortest of `dotNS`'s own prefixes that exists.
std::optional<std::string> checkCollisions(std::string_view dotNS,
                                           const StoreKeySet& resourceExtensionsMaps);

/// The store.
struct Storage {
  /// Resources by store key. std::map: keys in ascending byte order (the order in which the
  /// schema file lists them) and references to stored records that stay valid while the store
  /// grows. Resources are added, never removed.
  std::map<std::string, Resource, std::less<>> Resources;
  /// Shared counter: how many resources the persisted schema file declared beyond the default
  /// schema when the store was constructed. Copies of a store share it.
  std::shared_ptr<int64_t> DynamicResourcesCount = std::make_shared<int64_t>(0);

  /// Declares a batch. Stops at the first failing entry; entries declared before it stay.
  /// An entry whose store key is taken is accepted without change, unless it is spelled
  /// exactly as the existing resource and differs in type, description or sensitivity.
  Status Initialize(const SchemaMap& schemaMap);

  /// Declares a batch that comes from outside the store (a schema file, an adapter's model):
  /// refused as a whole when it would take the dynamic resources past their limit or when a
  /// name, lower-cased, is one of the default schema's; then declared through `initialize`.
  Status ValidateAndInitializeSchema(const SchemaMap& schema);

  /// The naming rules, in order: at least two words, key length, description length, key
  /// syntax, supported type, no collision.
  Status validateResource(std::string_view dotNS, std::string_view ns,
                          const common::Schema& resource,
                          const StoreKeySet& resourceExtensionsMaps) const;
  /// For a collision: where "_" made the word boundary, how the name was read and a spelling
  /// that collides with nothing; where the existing resource is only remembered from earlier
  /// runs, the file and the way out. Empty when there is nothing to say.
  std::string collisionAdvice(std::string_view dotNS, std::string_view ns,
                              const std::string& existingKey,
                              const StoreKeySet& resourceExtensionsMaps) const;
  /// For a remembered resource declared again with another type or sensitivity: what the
  /// schema file of earlier runs says, and the way out.
  static std::string rememberedAdvice(const Resource& remembered,
                                      const common::Schema& declaration);

  /// The declarations of the persisted schema file under the current working directory. A
  /// missing, unreadable or empty file gives an empty map; a parse error, a version other than
  /// "0.0.1" or more than 2048 entries is an error.
  Result<SchemaMap> validateAndGetSchemaFromSchemaFile() const;

  /// The stored record itself (valid while the store lives), or NotFound.
  Result<const Resource*> GetResource(std::string_view ns) const;
  /// The declared type as spelled, or NotFound.
  Result<std::string> GetResourceType(std::string_view ns) const;
  /// The resource's value; NotFound when not declared, NotInitialized when it has no value.
  Result<common::Value> Get(std::string_view ns) const;
  /// Whether the resource is declared and IsSet: unlike Get, false for a list nothing has set.
  bool HasSetValue(std::string_view ns) const;
  /// Declared names (as spelled) whose store key matches `pattern` word by word: "*" is exactly
  /// one whole word, other words compare ignoring case; "_" in the pattern counts as ".".
  /// In no particular order.
  std::vector<std::string> GetWildCardPatternMatches(std::string_view pattern) const;
  /// Stores `value`, converted to the declared type when its type name differs. No value is
  /// success without change (even for an undeclared name). A failure leaves the value as it was.
  Status Set(std::string_view ns, common::Value value);
  /// Adds one element at the end of a list resource; the element must be exactly of the
  /// list's element type. Errors of Get are passed on unchanged.
  Status Append(std::string_view key, const common::Value& val);
  /// Declares one resource. An already declared key is success without change (attributes not
  /// compared). Neither checks nor changes the dynamic-resource counter.
  Status AddToStorage(std::string_view ns, const common::Schema& schema);
  /// The schema listing by store key, made once per process: every later call, on any store,
  /// returns the first listing.
  std::map<std::string, ResourceInfo> Schema() const;
};

/// Builds the run's store: the persisted schema file merged with the default schema. Fails as
/// a whole when the file is bad, changes a default declaration, or fails the naming rules.
Result<Storage> NewStorage();

/// `cwd` joined with ".bridge" and "schema.json" by the platform's path rules.
std::string getSchemaFilePathImpl(std::string_view cwd);

/// The directory that holds ".bridge/" (the schema file of earlier runs, the tools' log files):
/// the working directory, unless SetWorkDirectory named another.
Result<std::string> WorkDirectory();
/// The schema file of earlier runs (.bridge/schema.json in WorkDirectory) as shown to people:
/// relative to the working directory when it lies below it, else whole.
std::string ShownSchemaFilePath();
/// Names the directory WorkDirectory gives (--work-dir; relative to the working directory). Set
/// once by the program before any other thread runs, read only after that.
void SetWorkDirectory(std::string directory);

/// Replaceable steps, read at the moment of use; each holds the ordinary implementation.
/// Parses JSON text into declarations by name (used for the default schema text).
extern std::function<Result<SchemaMap>(std::string_view text)> unmarshal;
/// Storage::Initialize.
extern std::function<Status(Storage& store, const SchemaMap& schemaMap)> initialize;
/// NewStorage.
extern std::function<Result<Storage>()> newStorageFunc;
/// Storage::validateAndGetSchemaFromSchemaFile.
extern std::function<Result<SchemaMap>(const Storage& store)> validateAndGetSchemaFromSchemaFile;
/// getSchemaFilePathImpl.
extern std::function<std::string(std::string_view cwd)> getSchemaFilePath;

/// The process-wide cache of the schema listing; empty until the first listing.
extern std::optional<std::map<std::string, ResourceInfo>> currentSchema;

}  // namespace common
