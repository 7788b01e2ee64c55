// POSIX implementation of sha256.h, on OpenSSL's libcrypto.
//
// Its plain SHA-256 functions rather than the EVP interface: the same assembly underneath, and
// a static program then links the hash alone, not the provider and configuration machinery
// (which brings name look-ups and dynamic loading into a static link).
#define OPENSSL_API_COMPAT 0x10100000L
#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "platform/sha256.h"

namespace platform {

namespace {

std::string hex(const unsigned char* bytes, unsigned size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(std::size_t{size} * 2, '0');
  for (unsigned i = 0; i < size; ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return text;
}

std::unexpected<base::Error> failure(std::string_view operation, const std::string& path,
                                     int error) {
  return base::Fail(std::string(operation) + " " + path + ": " +
                    std::generic_category().message(error));
}

}  // namespace

struct Sha256::Impl {
  SHA256_CTX context;

  Impl() { SHA256_Init(&context); }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::Update(std::string_view bytes) {
  if (!bytes.empty()) SHA256_Update(&impl_->context, bytes.data(), bytes.size());
}

std::string Sha256::HexDigest() {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256_Final(digest, &impl_->context);
  SHA256_Init(&impl_->context);
  return hex(digest, SHA256_DIGEST_LENGTH);
}

std::string Sha256Hex(std::string_view bytes) {
  // Not the one-call SHA256(), which goes through the EVP interface.
  Sha256 digest;
  digest.Update(bytes);
  return digest.HexDigest();
}

base::Result<std::string> Sha256File(const std::string& path) {
  // Non-blocking, so that a FIFO in a glob's way is refused instead of waited for; reads of a
  // regular file never block on it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return failure("open", path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return failure("stat", path, error);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) return failure("read", path, EISDIR);
    return base::Fail(path + " is not a regular file");
  }
  thread_local std::vector<char> buffer(std::size_t{256} << 10);
  Sha256 digest;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return failure("read", path, error);
    }
    digest.Update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  }
  ::close(fd);
  return digest.HexDigest();
}

}  // namespace platform
