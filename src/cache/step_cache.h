// The step cache of a run: finds the entry of a step's key in its store, checks it by content
// hash, and keeps the entry of a step that succeeded. A store that cannot be reached, or an entry
// that is damaged, is a miss with a warning: the cache never fails a run or changes its results.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cache/key.h"
#include "cache/store.h"
#include "common/error.h"

namespace cache {

/// One file a step made, as kept.
struct OutputFile {
  /// Relative to the working directory, "/" between its parts.
  std::string path;
  /// Permission bits.
  unsigned mode = 0644;
  std::string bytes;
};

/// Everything kept of one successful run of a step.
struct Entry {
  std::string adapter;
  std::string key;
  std::vector<KeyPart> parts;
  /// When it was kept (seconds since 1970) and how long the run took.
  std::int64_t savedAt = 0;
  double seconds = 0;
  /// The results file the tool left, and its standard output and error as masked in its logs.
  std::string result;
  std::string stdoutText;
  std::string stderrText;
  std::vector<OutputFile> outputs;
};

/// What a look-up found.
struct Lookup {
  /// The entry, with every blob checked against its hash; nullopt for a miss.
  std::optional<Entry> hit;
  /// Warnings for the run's log (a store that cannot be reached, a damaged entry).
  std::vector<std::string> warnings;
};

/// The run's options of the cache.
struct CacheOptions {
  /// Entries are looked up but none is kept (--cache-read-only).
  bool readOnly = false;
  /// At the end of the run the store is trimmed to this many bytes (--cache-max-size).
  std::optional<std::uint64_t> maxSize;
};

/// The cache as the adapters of a run share it; every operation may be called from several
/// adapter tasks at once.
class StepCache {
 public:
  StepCache(std::unique_ptr<Store> store, CacheOptions options)
      : store_(std::move(store)), options_(options) {}

  /// The entry kept under `key`, checked; or a miss.
  Lookup Find(const StepKey& key);
  /// The parts of the key of the last entry kept for `adapter`, for telling why a step missed.
  std::optional<std::vector<KeyPart>> LastParts(const std::string& adapter);
  /// Keeps `entry` (blobs first, the entry last) and notes it as the adapter's last one; the
  /// warnings for the run's log. Does nothing when read-only.
  std::vector<std::string> Save(const Entry& entry);
  /// At the end of the run: trims the store when a size is set; the warnings.
  std::vector<std::string> Finish();

  bool ReadOnly() const { return options_.readOnly; }
  std::string Describe() const { return store_->Describe(); }

 private:
  // The first failure to reach the store gives the one warning and takes the store out of the
  // run: later steps miss without trying it again.
  std::vector<std::string> unreachable(const common::Error& error);

  std::unique_ptr<Store> store_;
  CacheOptions options_;
  std::atomic<bool> down_{false};
};

/// Reads a size such as "500M", "2G", "10k" or "1048576" (bytes;
/// suffixes K, M, G, T in powers of 1024, letter case ignored).
std::optional<std::uint64_t> ParseSize(std::string_view text);

}  // namespace cache
