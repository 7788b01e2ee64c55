#include "bridge/cache_options.h"

#include <fmt/format.h>

#include "bridge/run_view_options.h"
#include "cache/step_cache.h"
#include "platform/http.h"
#include "platform/system.h"
#include "resources/bridge_manager.h"

namespace bridge {

namespace {

// A request header for a step cache on an HTTP server ("Authorization: Bearer ..."), read from
// the environment so that it stays off the command line.
constexpr std::string_view kHeaderVariable = "STEP_CACHE_HEADER";

bool isUrl(std::string_view location) {
  return location.starts_with("http://") || location.starts_with("https://");
}

// The store on an HTTP server, or nullptr after a warning: the run then goes on without one.
std::unique_ptr<cache::Store> openRemote(Bridge& bridge, const std::string& url) {
  const std::string shown = cache::MaskedUrl(url);
  auto refuse = [&](std::string_view why) {
    bridge.manager->LogWarning(fmt::format(
        "The step cache {} cannot be used; this run goes on without it: {}", shown, why));
    return nullptr;
  };
  if (auto problem = cache::RemoteUrlProblem(url)) return refuse(*problem);
  platform::HttpOptions options;
  if (auto header = platform::LookupEnv(std::string(kHeaderVariable)); header && !header->empty()) {
    // Its value is a credential: no message shows it.
    const std::size_t colon = header->find(':');
    if (colon == std::string::npos || colon == 0 ||
        header->find_first_of("\r\n") != std::string::npos) {
      return refuse(fmt::format("{} holds no header of the form \"Name: value\"", kHeaderVariable));
    }
    options.headers.push_back(*header);
  }
  auto client = platform::OpenHttpClient(std::move(options));
  if (!client) return refuse(client.error().Text());
  if (bridge.cache.maxSize) {
    bridge.manager->LogWarning(
        "--cache-max-size does nothing for a step cache on an HTTP server: the server keeps its "
        "own size");
  }
  return cache::OpenRemoteStore(url, std::move(*client));
}

}  // namespace

std::map<std::string, std::shared_ptr<CLIOption>, std::less<>> CacheOptions() {
  return {
      {"--cache", std::make_shared<RunViewOption>(
                      1,
                      [](Bridge& bridge, const std::vector<std::string>& args) -> ExitCode {
                        if (args.size() != 1 || args[0].empty()) {
                          bridge.manager->LogError(
                              "--cache must be followed by the directory or the http(s) address of "
                              "the step cache");
                          return kExitOptionFailed;
                        }
                        bridge.cache.location = args[0];
                        return std::nullopt;
                      })},
      {"--cache-max-size",
       std::make_shared<RunViewOption>(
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
       std::make_shared<RunViewOption>(0,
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
  std::unique_ptr<cache::Store> store;
  if (isUrl(location)) {
    store = openRemote(bridge, location);
    if (store == nullptr) return;
  } else {
    store = cache::OpenLocalStore(location);
  }
  bridge.manager->SetStepCache(std::make_shared<cache::StepCache>(
      std::move(store), cache::CacheOptions{bridge.cache.readOnly, bridge.cache.maxSize}));
}

void FinishStepCache(Bridge& bridge) {
  cache::StepCache* stepCache = bridge.manager->StepCache();
  if (stepCache == nullptr) return;
  for (const std::string& warning : stepCache->Finish()) bridge.manager->LogWarning(warning);
}

}  // namespace bridge
