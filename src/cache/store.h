// Where cached steps are kept: a key-value store of action entries ("ac/<sha256>") and
// content-addressed blobs ("cas/<sha256>"), in a local directory or on an HTTP server.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace cache {

/// One store. Its operations may be called from several threads at once.
class Store {
 public:
  virtual ~Store() = default;
  /// The bytes kept under `name` ("ac/<hex>" or "cas/<hex>"); nullopt when there are none; an
  /// error when the store cannot be read.
  virtual common::Result<std::optional<std::string>> Get(const std::string& name) = 0;
  /// Keeps `bytes` under `name`. A reader sees either the whole of them or nothing.
  virtual common::Status Put(const std::string& name, std::string_view bytes) = 0;
  /// True when `name` holds something already (a blob need not be sent twice).
  virtual bool Has(const std::string& name) = 0;
  /// Removes what `name` holds, where the store allows it (a damaged blob, so that the next
  /// run that keeps it writes it anew).
  virtual void Remove(const std::string& name) = 0;
  /// Removes the least recently used entries and blobs until the store holds at most
  /// `maxBytes`; a store that cannot does nothing.
  virtual common::Status Trim(std::uint64_t maxBytes) = 0;
  /// The store as people name it (its directory or address).
  virtual std::string Describe() const = 0;
};

/// A store in the directory `dir` (made when missing): files "ac/<hex>" and "cas/<hex>", each
/// written under a temporary name in its folder and renamed into place, so that two processes
/// sharing the directory never read half a file; a read of an entry marks it used (its time of
/// change), which Trim goes by.
std::unique_ptr<Store> OpenLocalStore(std::string dir);

}  // namespace cache
