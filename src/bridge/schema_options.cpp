// --model and --schema. Both run in the start-up, while no adapter runs, and use the store
// directly.
#include "bridge/schema_options.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "common/schema_document.h"
#include "json/reader.h"
#include "platform/file.h"
#include "platform/system.h"

namespace bridge {

ExitCode model::Handle(Bridge& bridge, const std::vector<std::string>& args) {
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

ExitCode processSchemaFile(Bridge& bridge, const std::string& path) {
  resources::BridgeManager& manager = *bridge.manager;
  auto content = platform::ReadNamedFile(path, json::FirstValueReader());
  if (!content) {
    manager.LogError(content.error().Text());
    return kExitOptionFailed;
  }
  auto document = common::ParseModel(*content);
  if (!document) {
    manager.LogError(document.error().Text());
    return kExitOptionFailed;
  }
  if (document->Version != common::kSchemaVersion) {
    manager.LogError(
        fmt::format("the schema version is different than the current version '{}' supported\n",
                    common::kSchemaVersion));
    return kExitOptionFailed;
  }
  if (auto declared = manager.ExtendState(document->Schema); !declared) {
    manager.LogError(declared.error().Text());
    return kExitOptionFailed;
  }
  return std::nullopt;
}

std::string schemaListing(const std::map<std::string, common::resourceInfo>& schema) {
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

ExitCode schemaInformation::Handle(Bridge& bridge, const std::vector<std::string>&) {
  logf(bridge.manager->WithStore(
      [](const common::Storage& store) { return schemaListing(store.Schema()); }));
  return kExitOk;
}

}  // namespace bridge
