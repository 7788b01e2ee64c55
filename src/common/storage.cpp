#include "common/storage.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/quote.h"
#include "common/schema_document.h"
#include "common/text.h"
#include "common/type_conversions.h"
#include "defaultschema/default_schema.h"
#include "platform/file.h"
#include "platform/system.h"

namespace common {
namespace {

// Whether `key` matches `pattern` word by word: the same number of dot-separated words, each
// pattern word "*" or equal to the key's word ignoring letter case. Walks both texts in place.
bool wordsMatch(std::string_view pattern, std::string_view key) {
  for (;;) {
    const size_t patternDot = pattern.find('.');
    const size_t keyDot = key.find('.');
    const std::string_view patternWord = pattern.substr(0, patternDot);
    if (patternWord != "*" && !EqualFold(patternWord, key.substr(0, keyDot))) return false;
    if (patternDot == std::string_view::npos || keyDot == std::string_view::npos) {
      return patternDot == keyDot;
    }
    pattern.remove_prefix(patternDot + 1);
    key.remove_prefix(keyDot + 1);
  }
}

bool isAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Whole-text match of ^[a-zA-Z0-9][a-zA-Z0-9]*([.][a-zA-Z0-9]+)*$: non-empty words of ASCII
// letters and digits joined by single dots.
bool matchesNamespacePattern(std::string_view key) {
  bool wordStart = true;
  for (const char c : key) {
    if (c == '.') {
      if (wordStart) return false;
      wordStart = true;
    } else if (isAsciiAlnum(c)) {
      wordStart = false;
    } else {
      return false;
    }
  }
  return !wordStart;
}

// The initial value of a resource of declared type `type`, looked up with the spelling exactly.
common::Value listTypes(std::string_view type) {
  if (type == "[]string") return std::vector<std::string>{};
  if (type == "[]int") return std::vector<int64_t>{};
  if (type == "[]bool") return std::vector<bool>{};
  if (type == "[]float") return std::vector<float>{};
  return {};
}

std::string limitMessage() {
  return fmt::format("limit error: the maximum number of dynamic resources allowed is {}",
                     kMaxDynamicResources);
}

Result<SchemaMap> validateAndGetSchemaFromSchemaFileImpl(const Storage& store) {
  return store.validateAndGetSchemaFromSchemaFile();
}

Status initializeImpl(Storage& store, const SchemaMap& schemaMap) {
  return store.Initialize(schemaMap);
}

}  // namespace

std::function<Result<SchemaMap>(std::string_view)> unmarshal = ParseSchemaMap;
std::function<Status(Storage&, const SchemaMap&)> initialize = initializeImpl;
std::function<Result<Storage>()> newStorageFunc = NewStorage;
std::function<Result<SchemaMap>(const Storage&)> validateAndGetSchemaFromSchemaFile =
    validateAndGetSchemaFromSchemaFileImpl;
std::function<std::string(std::string_view)> getSchemaFilePath = getSchemaFilePathImpl;

std::optional<std::map<std::string, ResourceInfo>> currentSchema;

std::string StoreKey(std::string_view name) {
  // Lower-casing neither makes nor takes away a "_" or a ".", so the order of the two steps
  // does not matter, and one copy does.
  std::string key = ToLower(name);
  for (char& c : key) {
    if (c == '_') c = '.';
  }
  return key;
}

Resource newResource(const Schema& declaration, std::string name) {
  Resource resource;
  resource.Description = declaration.Description;
  resource.Namespace = std::move(name);
  resource.Value = listTypes(declaration.Type);
  resource.Type = declaration.Type;
  resource.IsSensitive = declaration.IsSensitive;
  return resource;
}

Resource Schema::ToResource(std::string name) const {
  return newResource(*this, std::move(name));
}

bool Resource::IsSet() const {
  if (!Value.HasValue()) return false;
  if (WasSet) return true;
  // A list that nothing set still holds the empty list of its declaration.
  return std::visit(
      [](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::vector<std::string>> ||
                      std::is_same_v<T, std::vector<int64_t>> ||
                      std::is_same_v<T, std::vector<bool>> ||
                      std::is_same_v<T, std::vector<float>> || std::is_same_v<T, List>) {
          return !v.empty();
        } else {
          return true;
        }
      },
      static_cast<const ValueVariant&>(Value));
}

Resource Resource::CloneWithoutValue() const {
  return newResource(common::Schema{Description, Type, IsSensitive}, Namespace);
}

StoreKeySet populateResourceMap(const Storage& store) {
  StoreKeySet keys;
  for (const auto& entry : store.Resources) keys.insert(keys.end(), entry.first);
  return keys;
}

std::optional<std::string> checkCollisions(std::string_view dotNS,
                                           const StoreKeySet& resourceExtensionsMaps) {
  // 1. dotNS is a proper word-prefix of an existing key: such keys begin with dotNS + ".".
  const std::string prefix = std::string(dotNS) + ".";
  if (auto it = resourceExtensionsMaps.lower_bound(prefix);
      it != resourceExtensionsMaps.end() && it->starts_with(prefix)) {
    return *it;
  }
  // 2. One of dotNS's own proper word-prefixes exists; the shortest is reported.
  for (size_t dot = dotNS.find('.'); dot != std::string_view::npos;
       dot = dotNS.find('.', dot + 1)) {
    const std::string_view own = dotNS.substr(0, dot);
    if (auto it = resourceExtensionsMaps.find(own); it != resourceExtensionsMaps.end()) {
      return *it;
    }
  }
  return std::nullopt;
}

const std::vector<std::string_view>& DeclaredTypes() {
  static const std::vector<std::string_view> types = {"int",      "float", "string", "bool",
                                                      "[]string", "[]int", "[]bool", "[]float"};
  return types;
}

bool IsDeclaredType(std::string_view type) {
  const std::string lowered = ToLower(type);
  return std::find(DeclaredTypes().begin(), DeclaredTypes().end(), lowered) !=
         DeclaredTypes().end();
}

Status Storage::validateResource(std::string_view dotNS, std::string_view ns,
                                 const common::Schema& resource,
                                 const StoreKeySet& resourceExtensionsMaps) const {
  if (dotNS.find('.') == std::string_view::npos) {
    return Fail(fmt::format(
        "a resource namespace cannot be a single word/character as '{}', it must contain a "
        "minimum of 2 words/characters with '.' or '_' delimiter",
        ns));
  }
  if (dotNS.size() > kMaxNamespaceLength) {
    return Fail(fmt::format("maximum limit of resource namespace is limited to {} characters",
                            kMaxNamespaceLength));
  }
  if (resource.Description.size() > kMaxDescriptionLength) {
    return Fail(fmt::format("maximum limit of resource description is limited to {} characters",
                            kMaxDescriptionLength));
  }
  if (!matchesNamespacePattern(dotNS)) {
    return Fail(fmt::format(
        "invalid resource namespace '{}', delimiters '.' or '_' are not allowed at start or end "
        "and only single delimiter is allowed between a word/character",
        ns));
  }
  if (!IsDeclaredType(resource.Type)) {
    return Fail(fmt::format("the type '{}' is not supported for resource namespace '{}'",
                            resource.Type, ns));
  }
  if (auto existing = checkCollisions(dotNS, resourceExtensionsMaps)) {
    Error error(fmt::format(
        "the resource namespace '{}' has a conflict/collision with existing resource namespace "
        "'{}', cannot initialize it",
        ns, *existing));
    if (std::string advice = collisionAdvice(dotNS, ns, *existing, resourceExtensionsMaps);
        !advice.empty()) {
      error = std::move(error).WithAdvice(std::move(advice));
    }
    return Fail(std::move(error));
  }
  return {};
}

std::string Storage::collisionAdvice(std::string_view dotNS, std::string_view ns,
                                     const std::string& existingKey,
                                     const StoreKeySet& resourceExtensionsMaps) const {
  // The existing resource as spelled; one declared earlier in the same batch is in the store.
  std::string existingName = existingKey;
  bool remembered = false;
  if (auto it = Resources.find(existingKey); it != Resources.end()) {
    existingName = it->second.Namespace;
    remembered = it->second.Remembered;
  }
  std::string advice;
  if (ns.find('_') != std::string_view::npos || existingName.find('_') != std::string::npos) {
    // The longer of the two lies below the shorter; "_" made the word boundary.
    const bool newIsLonger = dotNS.size() > existingKey.size();
    const std::string longerName(newIsLonger ? ns : std::string_view(existingName));
    const std::string longerKey(newIsLonger ? dotNS : std::string_view(existingKey));
    const std::string& shorterName = newIsLonger ? existingName : std::string(ns);
    const size_t shorterKeySize = newIsLonger ? existingKey.size() : dotNS.size();
    advice = fmt::format(
        "\"_\" joins words as \".\" does: {} is read as {}, which lies below the resource {}, "
        "and a resource that holds a value has none below it",
        longerName, longerKey, shorterName);
    // The delimiter after the shorter name's words, taken out: its words become one.
    std::string joined = longerName;
    if (shorterKeySize < joined.size()) {
      joined.erase(shorterKeySize, 1);
      if (shorterKeySize < joined.size()) {
        joined[shorterKeySize] =
            static_cast<char>(std::toupper(static_cast<unsigned char>(joined[shorterKeySize])));
      }
      const std::string joinedKey = StoreKey(joined);
      if (matchesNamespacePattern(joinedKey) && !resourceExtensionsMaps.contains(joinedKey) &&
          !checkCollisions(joinedKey, resourceExtensionsMaps)) {
        advice += fmt::format("; spell {} as {}, for instance", longerName, joined);
      }
    }
  }
  if (remembered) {
    if (!advice.empty()) advice += "; ";
    advice += fmt::format(
        "{} is declared by the schema file of earlier runs in this directory, {}, and by nothing "
        "of this run: remove that file to start afresh",
        existingName, ShownSchemaFilePath());
  }
  return advice;
}

Status Storage::Initialize(const SchemaMap& schemaMap) {
  // Nothing to declare (the empty model of most adapters): no copy of the names is needed.
  if (schemaMap.empty()) return {};
  StoreKeySet resourceExtensionsMaps = populateResourceMap(*this);
  for (const auto& [name, declaration] : schemaMap) {
    std::string key = StoreKey(name);
    if (auto status = validateResource(key, name, declaration, resourceExtensionsMaps); !status) {
      return status;
    }
    // One search: the declaration of the key, or where a new one goes.
    const auto it = Resources.lower_bound(key);
    if (it != Resources.end() && it->first == key) {
      Resource& existing = it->second;
      const bool sameKind =
          existing.Type == declaration.Type && existing.IsSensitive == declaration.IsSensitive;
      if (existing.Remembered && sameKind) {
        // Only the schema file of earlier runs says otherwise: a new description replaces the
        // remembered one, as a fresh checkout would declare it.
        existing.Description = declaration.Description;
        existing.Remembered = false;
        continue;
      }
      if (existing.Namespace == name &&
          (!sameKind || existing.Description != declaration.Description)) {
        Error error(fmt::format(
            "the resource namespace '{}' has different type/description/isSensitive attribute "
            "value from the original, cannot set it",
            name));
        if (existing.Remembered) {
          error = std::move(error).WithAdvice(rememberedAdvice(existing, declaration));
        }
        return Fail(std::move(error));
      }
      existing.Remembered = false;
      continue;
    }
    resourceExtensionsMaps.insert(key);
    Resources.emplace_hint(it, std::move(key), declaration.ToResource(name));
  }
  return {};
}

Status Storage::ValidateAndInitializeSchema(const SchemaMap& schema) {
  const int64_t counted = DynamicResourcesCount ? *DynamicResourcesCount : 0;
  if (static_cast<int64_t>(schema.size()) + counted > kMaxDynamicResources) {
    return Fail(limitMessage());
  }
  auto defaults = unmarshal(defaultschema::Schema);
  if (!defaults) return std::unexpected(std::move(defaults.error()));
  for (const auto& entry : schema) {
    if (defaults->contains(ToLower(entry.first))) {
      return Fail(fmt::format(
          "the resource namespace '{}' is already being used internally, please use a different "
          "resource namespace",
          entry.first));
    }
  }
  return initialize(*this, schema);
}

std::string getSchemaFilePathImpl(std::string_view cwd) {
  return (platform::ToPath(cwd) / ".bridge" / "schema.json").string();
}

namespace {
std::string& workDirectory() {
  static std::string directory;
  return directory;
}
}  // namespace

Result<std::string> WorkDirectory() {
  if (!workDirectory().empty()) return workDirectory();
  return platform::WorkingDirectory();
}

void SetWorkDirectory(std::string directory) {
  if (!directory.empty() && !platform::ToPath(directory).is_absolute()) {
    if (auto cwd = platform::WorkingDirectory()) {
      directory = (platform::ToPath(*cwd) / platform::ToPath(directory)).string();
    }
  }
  workDirectory() = std::move(directory);
}

std::string ShownSchemaFilePath() {
  auto directory = WorkDirectory();
  if (!directory) return (platform::ToPath(".bridge") / "schema.json").string();
  const std::filesystem::path path = platform::ToPath(common::getSchemaFilePath(*directory));
  if (auto cwd = platform::WorkingDirectory()) {
    const std::filesystem::path relative = path.lexically_relative(platform::ToPath(*cwd));
    if (!relative.empty() && *relative.begin() != "..") return relative.string();
  }
  return path.string();
}

std::string Storage::rememberedAdvice(const Resource& remembered,
                                      const common::Schema& declaration) {
  auto attributes = [](std::string_view type, bool sensitive) {
    return fmt::format("type {}{}", base::QuoteVisible(type), sensitive ? ", sensitive" : "");
  };
  return fmt::format(
      "{} is declared with {} by the schema file of earlier runs in this directory, {}, and with "
      "{} now: remove that file to start afresh (a fresh checkout has none), or declare it as "
      "before",
      remembered.Namespace, attributes(remembered.Type, remembered.IsSensitive),
      ShownSchemaFilePath(), attributes(declaration.Type, declaration.IsSensitive));
}

Result<SchemaMap> Storage::validateAndGetSchemaFromSchemaFile() const {
  auto cwd = WorkDirectory();
  if (!cwd) return std::unexpected(std::move(cwd.error()));
  const std::string path = common::getSchemaFilePath(*cwd);
  // No file is the same as an empty one, and so is a directory in its place (which the run's
  // write then fails on). A file that is there but cannot be read must not be taken for none:
  // the run would replace it and lose every declaration of the earlier runs.
  auto content = platform::ReadFile(path);
  if (!content) {
    auto info = platform::InspectPath(path);
    const bool there =
        platform::IsRegularFile(path) ||
        (info && info->kind == platform::PathKind::Other && !platform::IsDirectory(path));
    if (!there) return SchemaMap{};
    return Fail(content.error().Wrap(fmt::format(
        "cannot read the schema file {} of earlier runs in this directory; make it readable or "
        "remove it",
        path)));
  }
  if (content->empty()) return SchemaMap{};
  auto model = ParseModel(*content);
  if (!model) return std::unexpected(std::move(model.error()));
  if (model->Version != kSchemaVersion) {
    return Fail(fmt::format(
        "the schema version in schema file is different than the current version '{}' supported",
        kSchemaVersion));
  }
  // The file holds the built-in declarations as well; only the others count against the limit,
  // as they did when they were declared.
  auto defaults = unmarshal(defaultschema::Schema);
  if (!defaults) return std::unexpected(std::move(defaults.error()));
  int64_t dynamic = 0;
  for (const auto& entry : model->Schema) {
    if (!defaults->contains(ToLower(entry.first))) ++dynamic;
  }
  if (dynamic > kMaxDynamicResources) return Fail(limitMessage());
  return std::move(model->Schema);
}

Result<Storage> NewStorage() {
  Storage store;
  auto persisted = validateAndGetSchemaFromSchemaFile(store);
  if (!persisted) return std::unexpected(std::move(persisted.error()));
  auto defaults = unmarshal(defaultschema::Schema);
  if (!defaults) return std::unexpected(std::move(defaults.error()));
  SchemaMap merged = std::move(*persisted);
  for (const auto& [name, declaration] : *defaults) {
    if (auto it = merged.find(name); it != merged.end()) {
      if (it->second != declaration) {
        return Fail(
            fmt::format("the schema definition for resource {} differs from the default one",
                        base::QuoteVisible(name)));
      }
    } else {
      merged.emplace(name, declaration);
    }
  }
  if (auto status = initialize(store, merged); !status) {
    return std::unexpected(std::move(status.error()));
  }
  for (const auto& [name, declaration] : merged) {
    const std::string key = StoreKey(name);
    const bool builtIn = std::any_of(defaults->begin(), defaults->end(), [&](const auto& entry) {
      return StoreKey(entry.first) == key;
    });
    if (builtIn) continue;
    if (auto it = store.Resources.find(key); it != store.Resources.end()) {
      it->second.Remembered = true;
    }
  }
  *store.DynamicResourcesCount +=
      static_cast<int64_t>(merged.size()) - static_cast<int64_t>(defaults->size());
  return store;
}

Result<const Resource*> Storage::GetResource(std::string_view ns) const {
  auto it = Resources.find(StoreKey(ns));
  if (it == Resources.end()) return Fail(Error::NotFound(std::string(ns)));
  return &it->second;
}

Result<std::string> Storage::GetResourceType(std::string_view ns) const {
  auto resource = GetResource(ns);
  if (!resource) return std::unexpected(std::move(resource.error()));
  return (*resource)->Type;
}

Result<common::Value> Storage::Get(std::string_view ns) const {
  auto resource = GetResource(ns);
  if (!resource) return std::unexpected(std::move(resource.error()));
  if (!(*resource)->Value.HasValue()) return Fail(Error::NotInitialized(std::string(ns)));
  return (*resource)->Value;
}

bool Storage::HasSetValue(std::string_view ns) const {
  auto it = Resources.find(StoreKey(ns));
  return it != Resources.end() && it->second.IsSet();
}

std::vector<std::string> Storage::GetWildCardPatternMatches(std::string_view pattern) const {
  std::string dotted(pattern);
  for (char& c : dotted) {
    if (c == '_') c = '.';
  }
  std::vector<std::string> matches;
  const bool wildcard = dotted == "*" || dotted.starts_with("*.") || dotted.ends_with(".*") ||
                        dotted.find(".*.") != std::string::npos;
  if (!wildcard) {
    // Word by word ignoring letter case, with no "*" word, is the whole store key.
    if (auto it = Resources.find(StoreKey(dotted)); it != Resources.end()) {
      matches.push_back(it->second.Namespace);
    }
    return matches;
  }
  for (const auto& [key, resource] : Resources) {
    if (wordsMatch(dotted, key)) matches.push_back(resource.Namespace);
  }
  return matches;
}

Status Storage::Set(std::string_view ns, common::Value value) {
  if (!value.HasValue()) return {};
  auto it = Resources.find(StoreKey(ns));
  if (it == Resources.end()) return Fail(Error::NotFound(std::string(ns)));
  Resource& resource = it->second;
  if (TypeName(value) == resource.Type) {
    resource.Value = std::move(value);
    resource.WasSet = true;
    resource.ConversionNote.clear();
    return {};
  }
  if (Status fits = CheckRange(value, resource.Type, ns); !fits) return fits;
  auto converted = Convert(value, resource.Type);
  if (!converted) {
    return Fail(fmt::format(
        "the type of the supplied value '{}' do not match with the type '{}' associated with the "
        "resource '{}'",
        TypeName(value), resource.Type, ns));
  }
  resource.ConversionNote = ConversionLoss(value, resource.Type, ns);
  resource.Value = std::move(*converted);
  resource.WasSet = true;
  return {};
}

Status Storage::Append(std::string_view key, const common::Value& val) {
  // Same outcomes as Get, without copying the list.
  auto it = Resources.find(StoreKey(key));
  if (it == Resources.end()) return Fail(Error::NotFound(std::string(key)));
  Resource& resource = it->second;
  if (!resource.Value.HasValue()) return Fail(Error::NotInitialized(std::string(key)));
  // The current value must be a typed list and the element exactly of its element type.
  // A list already of the declared type grows in place, which is what storing the grown
  // list would do; otherwise the grown list goes through Set and its conversion.
  const auto append = [&]<class T>(std::vector<T>* list) -> std::optional<Status> {
    const T* element = val.If<T>();
    if (list == nullptr || element == nullptr) return std::nullopt;
    if (TypeName(resource.Value) == resource.Type) {
      list->push_back(*element);
      resource.WasSet = true;
      return Status{};
    }
    std::vector<T> grown;
    grown.reserve(list->size() + 1);
    grown.assign(list->begin(), list->end());
    grown.push_back(*element);
    return Set(key, common::Value(std::move(grown)));
  };
  std::optional<Status> result = append(std::get_if<std::vector<int64_t>>(&resource.Value));
  if (!result) result = append(std::get_if<std::vector<bool>>(&resource.Value));
  if (!result) result = append(std::get_if<std::vector<std::string>>(&resource.Value));
  if (!result) result = append(std::get_if<std::vector<float>>(&resource.Value));
  if (!result) return Fail(fmt::format("appending wrong type to '{}'", key));
  return std::move(*result);
}

Status Storage::AddToStorage(std::string_view ns, const common::Schema& schema) {
  const StoreKeySet resourceExtensionsMaps = populateResourceMap(*this);
  std::string key = StoreKey(ns);
  if (auto status = validateResource(key, ns, schema, resourceExtensionsMaps); !status) {
    return status;
  }
  if (auto it = Resources.find(key); it != Resources.end()) {
    it->second.Remembered = false;
    return {};
  }
  Resources.emplace(std::move(key), schema.ToResource(std::string(ns)));
  return {};
}

std::map<std::string, ResourceInfo> Storage::Schema() const {
  if (!currentSchema) {
    currentSchema.emplace();
    for (const auto& [key, resource] : Resources) {
      currentSchema->emplace(key, ResourceInfo{key, resource.Type, resource.Description});
    }
  }
  return *currentSchema;
}

}  // namespace common
