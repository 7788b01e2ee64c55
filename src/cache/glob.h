// Files named by path patterns relative to a directory, for the inputs and outputs of a cached
// step.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace cache {

/// True when `path` (parts separated by "/") matches `pattern`: "*" matches any run of
/// characters within one part, "?" one character, and a part that is "**" any number of parts,
/// none included. Letter case counts.
bool MatchesPath(std::string_view pattern, std::string_view path);

/// The regular files under `root` that `patterns` match, as paths relative to `root` with "/"
/// between their parts: the matches of each pattern in ascending byte order, pattern after
/// pattern, a file matched twice listed once, where first matched. A pattern without
/// wildcards names one file, listed when it is there. Directories are entered, never followed
/// through a link; links to files count as the files.
common::Result<std::vector<std::string>> MatchFiles(const std::string& root,
                                                    const std::vector<std::string>& patterns);

}  // namespace cache
