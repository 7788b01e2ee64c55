// The options of a pipeline spread over CI jobs: --only (run some adapters of the stages),
// --plan SERVICE FILE and --plan-jobs (write the CI pipeline instead of running), and
// --collect (the planned pipeline's last job).
#pragma once

#include <map>
#include <memory>
#include <string>

#include "bridge/command_line_args.h"

namespace bridge {

/// The options above by option word.
std::map<std::string, std::shared_ptr<CLIOption>, std::less<>> PlanOptions();

}  // namespace bridge
