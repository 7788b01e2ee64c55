#include "bridge/cache_options.h"

#include <fmt/format.h>

#include "bridge/run_view_options.h"
#include "cache/step_cache.h"
#include "resources/bridge_manager.h"

namespace bridge {

namespace {

bool isUrl(std::string_view location) {
  return location.starts_with("http://") || location.starts_with("https://");
}

}  // namespace

std::map<std::string, std::shared_ptr<CLIOption>, std::less<>> CacheOptions() {
  return {
      {"--cache", std::make_shared<runViewOption>(
                      1,
                      [](Bridge& bridge, const std::vector<std::string>& args) -> ExitCode {
                        if (args.size() != 1 || args[0].empty()) {
                          bridge.manager->LogError(
                              "--cache must be followed by the directory of the step cache");
                          return kExitOptionFailed;
                        }
                        bridge.cache.location = args[0];
                        return std::nullopt;
                      })},
      {"--cache-max-size",
       std::make_shared<runViewOption>(
           1,
           [](Bridge& bridge, const std::vector<std::string>& args) -> ExitCode {
             std::optional<std::uint64_t> size =
                 args.size() == 1 ? cache::ParseSize(args[0]) : std::nullopt;
             if (!size) {
               bridge.manager->LogError(
                   "--cache-max-size must be followed by a size in bytes, or with K, M, G or T "
                   "(such as 500M)");
               return kExitOptionFailed;
             }
             bridge.cache.maxSize = size;
             return std::nullopt;
           })},
      {"--cache-read-only",
       std::make_shared<runViewOption>(0,
                                       [](Bridge& bridge, const std::vector<std::string>&) {
                                         bridge.cache.readOnly = true;
                                         return ExitCode();
                                       })},
  };
}

void OpenStepCache(Bridge& bridge) {
  const std::string& location = bridge.cache.location;
  if (location.empty()) {
    if (bridge.cache.maxSize || bridge.cache.readOnly) {
      bridge.manager->LogWarning(
          "--cache-max-size and --cache-read-only do nothing without --cache");
    }
    return;
  }
  if (isUrl(location)) {
    // Said plainly rather than read as a directory named "http:".
    bridge.manager->LogWarning(fmt::format(
        "The step cache {} cannot be used: a step cache on an HTTP server is not supported yet; "
        "this run goes on without it",
        location));
    return;
  }
  std::unique_ptr<cache::Store> store = cache::OpenLocalStore(location);
  bridge.manager->SetStepCache(std::make_shared<cache::StepCache>(
      std::move(store), cache::CacheOptions{bridge.cache.readOnly, bridge.cache.maxSize}));
}

void FinishStepCache(Bridge& bridge) {
  cache::StepCache* stepCache = bridge.manager->StepCache();
  if (stepCache == nullptr) return;
  for (const std::string& warning : stepCache->Finish()) bridge.manager->LogWarning(warning);
}

}  // namespace bridge
