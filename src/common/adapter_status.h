// The status words of an adapter, shared by everything that sets or reads them.
#pragma once

#include <string_view>

namespace common {

/// The status words of an adapter (AdapterConfig::GetStatus), compared exactly. An adapter is
/// "loaded" when read, "queued" when its stage runs, "running" while it executes and "waiting"
/// while a get of it is parked; it ends "done", "failed" or "killed", or stays "skipped".
/// "initializing" is the word of an adapter that is being set up.
inline constexpr std::string_view kStatusLoaded = "loaded";
inline constexpr std::string_view kStatusQueued = "queued";
inline constexpr std::string_view kStatusRunning = "running";
inline constexpr std::string_view kStatusWaiting = "waiting";
inline constexpr std::string_view kStatusDone = "done";
inline constexpr std::string_view kStatusFailed = "failed";
inline constexpr std::string_view kStatusSkipped = "skipped";
inline constexpr std::string_view kStatusKilled = "killed";
inline constexpr std::string_view kStatusInitializing = "initializing";

/// How much a status says about what happened to an adapter, for state documents of jobs that
/// ran side by side: a finished run (done, failed, killed) says most, then a run under way
/// (initializing, running, waiting), then queued, then skipped, and loaded (or a word not
/// listed here) least.
inline int StatusWeight(std::string_view status) {
  if (status == kStatusDone || status == kStatusFailed || status == kStatusKilled) return 4;
  if (status == kStatusInitializing || status == kStatusRunning || status == kStatusWaiting) {
    return 3;
  }
  if (status == kStatusQueued) return 2;
  if (status == kStatusSkipped) return 1;
  return 0;
}

}  // namespace common
