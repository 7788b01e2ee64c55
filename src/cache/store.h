// Where cached steps are kept: a key-value store of action entries ("ac/<sha256>") and
// content-addressed blobs ("cas/<sha256>"), in a local directory or on an HTTP server.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/http.h"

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

/// A store on the HTTP server at `url` ("http(s)://host[:port][/prefix]") in the layout of
/// build-cache servers: GET, PUT and HEAD of "<url>/ac/<hex>" and "<url>/cas/<hex>"; GET's 404
/// is "nothing kept", any other answer than 200 (2xx for PUT) an error naming the status. Trim
/// does nothing (the server keeps its own size); Remove makes Has answer false for the name, so
/// that a damaged blob is sent again rather than trusted. Describe and every error text show the
/// URL with its user and password masked.
std::unique_ptr<Store> OpenRemoteStore(std::string url,
                                       std::unique_ptr<platform::HttpClient> client);

/// `url` with a user and password in it replaced by "***" ("https://***@host/").
std::string MaskedUrl(std::string_view url);

/// Why `url` cannot name a remote store (not http or https, no host, a query or fragment);
/// nullopt when it can.
std::optional<std::string> RemoteUrlProblem(std::string_view url);

}  // namespace cache
