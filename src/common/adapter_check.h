// Members of adapter definitions that no reader takes: a typo such as "requires" for "require"
// would otherwise be ignored without a word.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/adapters.h"
#include "json/json_fwd.h"

namespace common {

/// One warning per member of `definition` (an adapter configuration object) and of its config
/// block (for the built-in types) that is not a known member, letter case ignored, naming the
/// adapter, the member, where it was found (`origin`, such as the file's path) and the closest
/// known name or the known names. Anything but an object gives none.
std::vector<std::string> DefinitionWarnings(const json::Document& definition,
                                            std::string_view origin);

/// The same for the config block of `config` alone, for a configuration read already.
std::vector<std::string> ConfigWarnings(const AdapterConfig& config, std::string_view origin);

}  // namespace common
