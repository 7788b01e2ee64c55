// The options of the step cache: --cache DIR, --cache-max-size SIZE and --cache-read-only
// (all in pass 1), and the opening and finishing of the run's cache.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "bridge/command_line_args.h"

namespace bridge {

/// The options above by option word.
std::map<std::string, std::shared_ptr<CLIOption>, std::less<>> CacheOptions();

/// After the start-up: hands the run's step cache to the manager when --cache named one (a
/// directory, or an http(s) address; an address that cannot be used, or an HTTP library that
/// cannot be loaded, is a warning, and the run goes on without a cache).
void OpenStepCache(Bridge& bridge);
/// At the end of the run: trims the store when --cache-max-size asks for it.
void FinishStepCache(Bridge& bridge);

}  // namespace bridge
