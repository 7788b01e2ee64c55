// --model and --schema. Both run in the start-up, while no adapter runs, and use the store
// directly.
#include "bridge/schema_options.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "common/schema_document.h"
#include "common/storage.h"
#include "common/suggest.h"
#include "json/reader.h"
#include "platform/file.h"
#include "platform/system.h"

namespace bridge {

ExitCode ModelOption::Handle(Bridge& bridge, const std::vector<std::string>& args) {
  if (args.size() != 1) {
    bridge.manager->LogError("--model expects a schema file or a directory with schema files");
    return kExitOptionFailed;
  }
  // Anything but a directory is read as a file; a path that cannot be opened fails there with
  // the reason.
  if (platform::IsDirectory(args[0])) return processSchemaDir(bridge, args);
  return processSchemaFile(bridge, args[0]);
}

ExitCode processSchemaDir(Bridge& bridge, const std::vector<std::string>& args) {
  const std::string& directory = args[0];
  auto entries = platform::ListDirectory(directory);
  if (!entries || !*entries) {
    bridge.manager->LogError(entries ? "cannot list directory \"" + directory +
                                           "\": no such file or directory"
                                     : entries.error().Text());
    return kExitOptionFailed;
  }
  // Every entry, subdirectories too: a subdirectory fails as an unreadable file.
  for (const platform::DirEntry& entry : **entries) {
    const std::string path = (platform::ToPath(directory) / platform::ToPath(entry.name)).string();
    if (ExitCode code = processSchemaFile(bridge, path)) return code;
  }
  return std::nullopt;
}

namespace {

// A schema file the start-up cannot take: logged as the start-up logs it, then the run ends
// with 1, or under --check the reason is kept as a finding and the start-up goes on.
ExitCode schemaFileRefused(Bridge& bridge, const std::string& path, std::string_view text,
                           std::string_view advice = {}) {
  bridge.manager->LogError(text);
  if (!advice.empty()) bridge.manager->LogError(advice);
  if (!bridge.checking) return kExitOptionFailed;
  bridge.startupFindings.push_back(
      WithAdvice(fmt::format("schema file {}: {}", path, text), advice));
  return std::nullopt;
}

// For a declaration of a type that does not exist: what the types are.
std::string typeAdvice(std::string_view name, std::string_view type) {
  const std::vector<std::string_view>& types = common::DeclaredTypes();
  std::string advice = fmt::format("the type '{}' of {} is not a type; ", type, name);
  if (auto closest = common::ClosestName(type, types)) {
    advice += fmt::format("did you mean '{}'? ", *closest);
  }
  return advice + "the types are " + common::JoinNames(types);
}

}  // namespace

ExitCode processSchemaFile(Bridge& bridge, const std::string& path) {
  resources::BridgeManager& manager = *bridge.manager;
  auto content = platform::ReadNamedFile(path, json::FirstValueReader());
  if (!content) return schemaFileRefused(bridge, path, content.error().Text());
  auto document = common::ParseModel(*content);
  if (!document) return schemaFileRefused(bridge, path, document.error().Text());
  if (document->Version != common::kSchemaVersion) {
    return schemaFileRefused(
        bridge, path,
        fmt::format("the schema version is different than the current version '{}' supported\n",
                    common::kSchemaVersion));
  }
  if (bridge.checking) {
    // Each unknown type is a finding of its own. The key is still declared, as a text, so
    // that what uses it is not reported as undeclared too: a check runs nothing and writes no
    // file.
    for (auto& [name, entry] : document->Schema) {
      if (common::IsDeclaredType(entry.Type)) continue;
      bridge.startupFindings.push_back(
          fmt::format("schema file {}: {}", path, typeAdvice(name, entry.Type)));
      entry.Type = "string";
    }
  }
  if (auto declared = manager.ExtendState(document->Schema); !declared) {
    ExitCode code =
        schemaFileRefused(bridge, path, declared.error().Text(), declared.error().Advice());
    // The store names the first mistake it meets; every unknown type is said.
    for (const auto& [name, entry] : document->Schema) {
      if (!common::IsDeclaredType(entry.Type)) manager.LogError(typeAdvice(name, entry.Type));
    }
    return code;
  }
  return std::nullopt;
}

std::string schemaListing(const std::map<std::string, common::ResourceInfo>& schema) {
  // The map is in ascending byte order of its keys already.
  std::size_t width = 0;
  for (const auto& [key, info] : schema) width = std::max(width, key.size());
  std::string listing;
  for (const auto& [key, info] : schema) {
    listing += key;
    listing.append(width - key.size(), ' ');
    listing += "\n  (";
    listing += info.Type;
    listing += ") ";
    listing += info.Description;
    listing += '\n';
  }
  return listing;
}

ExitCode SchemaInformation::Handle(Bridge& bridge, const std::vector<std::string>&) {
  bridge.console.Print(bridge.manager->WithStore(
      [](const common::Storage& store) { return schemaListing(store.Schema()); }));
  return kExitOk;
}

}  // namespace bridge
