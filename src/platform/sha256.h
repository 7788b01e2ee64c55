// SHA-256 digests of bytes and of files, fed in pieces so that a big file is never held in
// memory whole.
//
// Implemented in sha256_posix.cpp (OpenSSL's libcrypto) and sha256_win32.cpp (the system's
// CNG); both give the same digests.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace platform {

/// A running SHA-256 digest. Move-only.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  /// Adds `bytes` to the digest.
  void Update(std::string_view bytes);
  /// The digest of everything added, as 64 lower-case hexadecimal digits; the digest then
  /// starts again from nothing.
  std::string HexDigest();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// The SHA-256 of `bytes` in hexadecimal.
std::string Sha256Hex(std::string_view bytes);

/// The SHA-256 of the content of the regular file at `path` (links followed), read in blocks;
/// errors name the operation and the path as ReadFile's do.
base::Result<std::string> Sha256File(const std::string& path);

}  // namespace platform
