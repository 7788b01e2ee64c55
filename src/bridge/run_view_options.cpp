#include "bridge/run_view_options.h"

#include <fmt/format.h>

namespace bridge {

namespace {

std::shared_ptr<CLIOption> progress(ProgressMode mode) {
  return std::make_shared<RunViewOption>(0,
                                         [mode](Bridge& bridge, const std::vector<std::string>&) {
                                           bridge.view.progress = mode;
                                           return ExitCode();
                                         });
}

// An option naming the file of a report; the member of the settings it fills.
std::shared_ptr<CLIOption> reportFile(std::string word, std::string what,
                                      std::string RunViewSettings::*file) {
  return std::make_shared<RunViewOption>(
      1, [word, what, file](Bridge& bridge, const std::vector<std::string>& args) -> ExitCode {
        if (args.size() != 1 || args[0].empty()) {
          bridge.manager->LogError(
              fmt::format("{} must be followed by a filename for {}", word, what));
          return kExitOptionFailed;
        }
        bridge.view.*file = args[0];
        return std::nullopt;
      });
}

}  // namespace

std::map<std::string, std::shared_ptr<CLIOption>, std::less<>> RunViewOptions() {
  return {
      {"--progress=auto", progress(ProgressMode::Auto)},
      {"--progress=always", progress(ProgressMode::Always)},
      {"--progress=never", progress(ProgressMode::Never)},
      {"--no-summary",
       std::make_shared<RunViewOption>(0,
                                       [](Bridge& bridge, const std::vector<std::string>&) {
                                         bridge.view.summary = false;
                                         return ExitCode();
                                       })},
      {"--junit", reportFile("--junit", "the JUnit XML report", &RunViewSettings::junitFile)},
      {"--trace", reportFile("--trace", "the trace of the run", &RunViewSettings::traceFile)},
      {"--report", reportFile("--report", "the HTML report", &RunViewSettings::reportFile)},
  };
}

}  // namespace bridge
