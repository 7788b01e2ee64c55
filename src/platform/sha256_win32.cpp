// Windows implementation of sha256.h, on the system's CNG (BCrypt).
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <cstdlib>
#include <vector>

#include "platform/sha256.h"
#include "platform/system.h"
#include "platform/unicode_win32.h"

namespace platform {

namespace {

constexpr unsigned kDigestSize = 32;

std::string hex(const unsigned char* bytes, unsigned size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(std::size_t{size} * 2, '0');
  for (unsigned i = 0; i < size; ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return text;
}

// The algorithm provider, opened once for the process and shared by every hash (CNG allows
// that across threads).
BCRYPT_ALG_HANDLE provider() {
  static BCRYPT_ALG_HANDLE handle = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                      BCRYPT_HASH_REUSABLE_FLAG))) {
      std::abort();  // a system without SHA-256: nothing sensible can go on
    }
    return opened;
  }();
  return handle;
}

}  // namespace

struct Sha256::Impl {
  BCRYPT_HASH_HANDLE hash = nullptr;

  Impl() {
    if (!BCRYPT_SUCCESS(::BCryptCreateHash(provider(), &hash, nullptr, 0, nullptr, 0,
                                           BCRYPT_HASH_REUSABLE_FLAG))) {
      std::abort();
    }
  }
  ~Impl() { ::BCryptDestroyHash(hash); }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::Update(std::string_view bytes) {
  while (!bytes.empty()) {
    const ULONG piece = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<ULONG>(bytes.size());
    ::BCryptHashData(impl_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), piece,
                     0);
    bytes.remove_prefix(piece);
  }
}

std::string Sha256::HexDigest() {
  unsigned char digest[kDigestSize];
  // A reusable hash starts again from nothing after it is finished.
  ::BCryptFinishHash(impl_->hash, digest, kDigestSize, 0);
  return hex(digest, kDigestSize);
}

std::string Sha256Hex(std::string_view bytes) {
  Sha256 digest;
  digest.Update(bytes);
  return digest.HexDigest();
}

base::Result<std::string> Sha256File(const std::string& path) {
  HANDLE file = ::CreateFileW(Widen(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return base::Fail("open " + path + ": " + ErrorText(::GetLastError()));
  }
  if (::GetFileType(file) != FILE_TYPE_DISK) {
    ::CloseHandle(file);
    return base::Fail(path + " is not a regular file");
  }
  thread_local std::vector<char> buffer(std::size_t{256} << 10);
  Sha256 digest;
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      const DWORD error = ::GetLastError();
      ::CloseHandle(file);
      return base::Fail("read " + path + ": " + ErrorText(error));
    }
    if (got == 0) break;
    digest.Update(std::string_view(buffer.data(), got));
  }
  ::CloseHandle(file);
  return digest.HexDigest();
}

}  // namespace platform
