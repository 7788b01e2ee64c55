#include "extensions/extensions.h"

#include <fmt/format.h>

#include <filesystem>

#include "common/adapter_check.h"
#include "common/adapters.h"
#include "common/text.h"
#include "json/json.h"
#include "platform/file.h"
#include "platform/system.h"

namespace extensions {

namespace {

constexpr std::string_view kExtensionsVariable = "BRIDGE_EXTENSIONS";
constexpr std::string_view kExtensionsDirName = "extensions";

std::string joinPath(const std::string& directory, const std::string& name) {
  return (platform::ToPath(directory) / platform::ToPath(name)).string();
}

}  // namespace

common::Status LoadExtensions(ExtensionManager& manager, std::string* refused) {
  auto dir = GetExtensionDir();
  if (!dir) return std::unexpected(std::move(dir.error()));
  if (!dir->empty()) {
    if (auto updated = UpdatePath({*dir}); !updated) return updated;
  }
  auto files = FilesThatEndWith(*dir, ".json");
  if (!files) return std::unexpected(std::move(files.error()));
  for (const std::string& file : *files) {
    ProcessedFile processed = doProcessJsonFile(manager, file);
    for (const std::string& warning : processed.warnings) manager.LogFinding(warning);
    if (!processed.status) {
      if (refused != nullptr) *refused = std::move(processed.refused);
      return processed.status;
    }
  }
  return {};
}

common::Result<std::string> GetExtensionDir() {
  if (std::string dir = platform::GetEnv(std::string(kExtensionsVariable)); !dir.empty()) {
    return dir;
  }
  auto executable = platform::ExecutablePath();
  if (!executable) {
    return common::Fail(executable.error().Wrap("unable to check for extensions directory"));
  }
  return FindDir(platform::ToPath(*executable).parent_path().string(),
                 std::string(kExtensionsDirName));
}

common::Result<std::string> FindDir(const std::string& root, const std::string& name) {
  auto entries = platform::ListDirectory(root);
  if (!entries) {
    return common::Fail(entries.error().Wrap(fmt::format("unable to read directory \"{}\"", root)));
  }
  if (!entries->has_value()) return std::string();
  const std::string wanted = common::ToLower(name);
  for (const platform::DirEntry& entry : **entries) {
    if (entry.isDirectory && common::ToLower(entry.name) == wanted) {
      return joinPath(root, entry.name);
    }
  }
  return std::string();
}

common::Result<std::vector<std::string>> FilesThatEndWith(const std::string& directory,
                                                          const std::string& ending) {
  std::vector<std::string> files;
  auto entries = platform::ListDirectory(directory);
  if (!entries) {
    return common::Fail(entries.error().Wrap("unable to check for extensions directory"));
  }
  if (!entries->has_value()) return files;
  const std::string wantedEnding = common::ToLower(ending);
  for (const platform::DirEntry& entry : **entries) {
    if (entry.isDirectory || entry.name.size() < ending.size()) continue;
    const std::string_view tail =
        std::string_view(entry.name).substr(entry.name.size() - ending.size());
    if (common::ToLower(tail) == wantedEnding) files.push_back(joinPath(directory, entry.name));
  }
  return files;
}

common::Status UpdatePath(const std::vector<std::string>& directories) {
  std::string path;
  for (const std::string& directory : directories) {
    if (!path.empty()) path += platform::kPathListSeparator;
    path += directory;
  }
  if (std::string old = platform::GetEnv("PATH"); !old.empty()) {
    if (!directories.empty()) path += platform::kPathListSeparator;
    path += old;
  }
  return platform::SetEnv("PATH", path);
}

ProcessedFile doProcessJsonFile(ExtensionManager& manager, const std::string& file) {
  ProcessedFile result;
  auto reader = common::GetExtensionReader(file);
  if (!reader) {
    result.status = std::unexpected(std::move(reader.error()));
    return result;
  }
  if (auto extended = manager.ExtendState((*reader)->GetSchema()); !extended) {
    result.status = extended;
    return result;
  }
  if (auto text = platform::ReadFile(file)) {
    // The reader has passed over unknown members; they are looked for in the text itself.
    if (auto document = json::ParseFirst(*text); document && document->is_object()) {
      for (auto it = document->begin(); it != document->end(); ++it) {
        if (!common::EqualFold(it.key(), "adapters") || !it.value().is_array()) continue;
        for (const json::Document& definition : it.value()) {
          for (std::string& warning : common::DefinitionWarnings(definition, file)) {
            result.warnings.push_back(std::move(warning));
          }
        }
      }
    }
  }
  for (const common::AdapterConfigPtr& config : (*reader)->GetAdapters()) {
    auto loaded = common::LoadAdapter(config, manager);
    if (!loaded) {
      result.status = std::unexpected(std::move(loaded.error()));
      result.refused = common::RefusedDefinitionMessage(config->Name, file);
      return result;
    }
    common::AddResult& added = loaded->added;
    if (added.error) {
      // A refused model refuses the definition; a cycle may be closed through another one.
      if (added.error->Is(common::ErrorKind::ModelConfigProcessing)) {
        result.refused = common::RefusedDefinitionMessage(config->Name, file);
      }
      result.status = std::unexpected(std::move(*added.error));
      return result;
    }
    if (!added.added && !added.identical) {
      result.warnings.push_back(common::DuplicateAdapterMessage(loaded->adapter->GetName()));
    }
  }
  return result;
}

}  // namespace extensions
