// Extensions: adapters documents (and the programs their adapters run) installed in one
// directory, found through BRIDGE_EXTENSIONS or beside the running executable.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "extensions/extension_manager.h"

namespace extensions {

/// Finds the extensions directory, puts it first on "PATH" (children started later inherit
/// it), and loads every ".json" file in it in ascending order of names: each file's schema
/// first, then its adapters, each with the status "loaded". A taken adapter name is a warning
/// and loading goes on; any other failure ends the loading (what was added stays added).
/// A missing directory loads nothing and is no error. When an adapter's definition stopped the
/// loading, `refused` (when given) receives the line that names the definition and its file.
common::Status LoadExtensions(ExtensionManager& manager, std::string* refused = nullptr);

/// The extensions directory: BRIDGE_EXTENSIONS when set and not empty (taken unchanged), else
/// the first sub-directory named "extensions" in any letter case of the directory holding the
/// running executable, else the empty text.
common::Result<std::string> GetExtensionDir();

/// The root joined with the first sub-directory (ascending order of names) whose name equals
/// `name` ignoring letter case; the empty text when there is none or the root does not exist.
common::Result<std::string> FindDir(const std::string& root, const std::string& name);

/// The paths of the entries of `directory` that are not directories and whose names end with
/// `ending` ignoring letter case, in ascending order of names; empty when the directory does
/// not exist.
common::Result<std::vector<std::string>> FilesThatEndWith(const std::string& directory,
                                                          const std::string& ending);

/// Sets "PATH" of the running process to `directories` followed by its old value (left out
/// when empty), joined by the platform's search-path separator.
common::Status UpdatePath(const std::vector<std::string>& directories);

/// What loading one extension file gave: the warnings in order, the error that stopped it,
/// and, when an adapter's definition was refused, the line that names it and the file.
struct ProcessedFile {
  std::vector<std::string> warnings;
  common::Status status;
  std::string refused;
};

/// Loads one adapters document: its schema through ExtendState, then each adapter through
/// AddAdapter.
ProcessedFile doProcessJsonFile(ExtensionManager& manager, const std::string& file);

}  // namespace extensions
