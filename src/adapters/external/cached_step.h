// The step cache's part in one run of a configured executable adapter: its key, the look-up,
// the restore on a hit and the entry kept after a successful miss.
#pragma once

#include <optional>
#include <string>

#include "adapters/external/configured_executable.h"
#include "adapters/external/configured_executable_internal.h"
#include "cache/key.h"
#include "cache/step_cache.h"
#include "resources/state.h"

namespace external {

class CachedStep {
 public:
  /// Looks the step up, just before its command would start: a step takes part when the run
  /// has a cache and the adapter a "cache" block, and it neither reads nor produces a
  /// sensitive resource (then one warning says so). `data` are the loaded inputs, `exchange`
  /// the text written into the exchange file. A miss is explained by a "CacheMiss" event.
  static CachedStep Begin(const ConfiguredExecutableAdapter& adapter, resources::State& state,
                          const resources::ResourceMap& data, const std::string& exchange);

  /// True when the step is to be restored rather than run.
  bool Hit() const { return hit_.has_value(); }

  /// Restores the hit: the output files, the results file into `exchange` (the exchange file's
  /// path), an INFO "CacheRestored" event, the read-back (`options.beforeOutput`), the logs and
  /// the output events. False when the files could not be restored (a warning says what): the
  /// step then runs.
  bool Restore(const ConfiguredExecutableAdapter& adapter, resources::State& state,
               const std::string& exchange, const ToolOptions& options);

  /// After a miss whose run and read-back succeeded: keeps the entry (the results file as the
  /// tool left it, its logged output, the output files, the time the run took).
  void Save(const ConfiguredExecutableAdapter& adapter, resources::State& state,
            const std::string& results, const ToolLogs& logs);
  /// How long the step's command ran.
  void SetSeconds(double seconds) { seconds_ = seconds; }

  /// True when a miss is to be kept after its run.
  bool Keeps() const { return cache_ != nullptr && key_.has_value() && !cache_->ReadOnly(); }

 private:
  cache::StepCache* cache_ = nullptr;
  std::optional<cache::StepKey> key_;
  std::optional<cache::Entry> hit_;
  double seconds_ = 0;
};

}  // namespace external
