// POSIX implementation of file.h.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "platform/file.h"
#include "platform/random_name.h"

namespace platform {

namespace {

std::unexpected<base::Error> failure(std::string_view operation, const std::string& path,
                                     int error) {
  std::string message(operation);
  message += ' ';
  message += path;
  message += ": ";
  message += std::generic_category().message(error);
  return base::Fail(std::move(message));
}

bool insideSystemTree(const std::string& path) {
  return path.starts_with("/dev/") || path.starts_with("/proc/");
}

}  // namespace

base::Result<PathInfo> InspectPath(const std::string& path) {
  PathInfo info;
  info.resolved = path;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // A dangling symbolic link counts as missing: the new file takes the link's place.
    if (errno == ENOENT) return info;
    return failure("stat", path, errno);
  }
  if (!S_ISREG(st.st_mode) || insideSystemTree(path)) {
    info.kind = PathKind::Other;
    return info;
  }
  info.kind = PathKind::Regular;
  info.permissions = static_cast<unsigned>(st.st_mode) & 0777u;
  info.links = static_cast<unsigned>(st.st_nlink);
  struct stat lst {};
  if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return failure("realpath", path, errno);
    info.resolved = real;
    std::free(real);
  }
  return info;
}

base::Result<PathInfo> InspectPathItself(const std::string& path) {
  PathInfo info;
  info.resolved = path;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return info;
    return failure("stat", path, errno);
  }
  if (S_ISDIR(st.st_mode)) {
    info.kind = PathKind::Other;
  } else if (S_ISREG(st.st_mode)) {
    info.kind = PathKind::Regular;
    info.permissions = static_cast<unsigned>(st.st_mode) & 0777u;
    info.links = static_cast<unsigned>(st.st_nlink);
  }
  return info;
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      label_(std::move(other.label_)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    label_ = std::move(other.label_);
  }
  return *this;
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

base::Status OutputFile::Write(std::string_view bytes) {
  if (fd_ < 0) return failure("write", label_, EBADF);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure("write", label_, errno);
    }
    if (n == 0) return failure("write", label_, EIO);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

base::Status OutputFile::SetPermissions(unsigned permissions) {
  if (fd_ < 0) return failure("chmod", label_, EBADF);
  if (::fchmod(fd_, static_cast<mode_t>(permissions)) != 0) {
    return failure("chmod", label_, errno);
  }
  return {};
}

base::Status OutputFile::RestrictToOwner() {
  return SetPermissions(0600);
}

base::Status OutputFile::Sync() {
  if (fd_ < 0) return failure("sync", label_, EBADF);
  if (::fdatasync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
    return failure("sync", label_, errno);
  }
  return {};
}

base::Status OutputFile::Close() {
  if (fd_ < 0) return {};
  const int fd = std::exchange(fd_, -1);
  // Linux closes the descriptor even when close reports EINTR; retrying could close another.
  if (::close(fd) != 0 && errno != EINTR) return failure("close", label_, errno);
  return {};
}

base::Result<OutputFile> CreateUniqueFile(const std::string& directory, const std::string& prefix,
                                          unsigned permissions, const std::string& label) {
  std::string base = directory;
  if (!base.empty() && base.back() != '/') base += '/';
  base += prefix;
  for (int attempt = 0;; ++attempt) {
    std::string path = base + randomNamePart(static_cast<unsigned>(::getpid())) + ".tmp";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                          static_cast<mode_t>(permissions));
    if (fd >= 0) return OutputFile(fd, std::move(path), label);
    if (errno == EINTR || (errno == EEXIST && attempt < 100)) continue;
    return failure("open", label, errno);
  }
}

base::Result<std::optional<OutputFile>> CreateNewFile(const std::string& path,
                                                      unsigned permissions) {
  for (;;) {
    // O_EXCL never follows a link in the last place; O_NOFOLLOW says so once more.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          static_cast<mode_t>(permissions));
    if (fd >= 0) return std::optional<OutputFile>(OutputFile(fd, path, path));
    if (errno == EEXIST) return std::optional<OutputFile>();
    if (errno != EINTR) return failure("open", path, errno);
  }
}

base::Result<OutputFile> OpenForWriting(const std::string& path, unsigned permissions) {
  for (;;) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                          static_cast<mode_t>(permissions));
    if (fd >= 0) return OutputFile(fd, path, path);
    if (errno != EINTR) return failure("open", path, errno);
  }
}

base::Status RenameFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return failure("rename", to, errno);
  }
  return {};
}

base::Status RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return failure("remove", path, errno);
  return {};
}

namespace {

base::Result<std::string> readFrom(const std::string& path, bool namedByUser,
                                   const EnoughRead& enough) {
  // Without O_NONBLOCK, opening a FIFO waits for its writer; only a FIFO the user named is
  // waited for.
  int flags = O_RDONLY | O_CLOEXEC;
  struct stat named {};
  if (!namedByUser || ::stat(path.c_str(), &named) != 0 || !S_ISFIFO(named.st_mode)) {
    flags |= O_NONBLOCK;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failure("open", path, errno);

  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return failure("stat", path, error);
  }
  const bool pipe = S_ISFIFO(st.st_mode);
  if (!S_ISREG(st.st_mode) && !(pipe && namedByUser)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) return failure("read", path, EISDIR);
    return std::unexpected(base::Error(path + " is not a regular file"));
  }
  if (pipe && (flags & O_NONBLOCK) != 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

  std::string content;
  if (!pipe && st.st_size > 0) content.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return failure("read", path, error);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
    if (pipe && enough && enough(std::string_view(buffer, static_cast<size_t>(n)))) break;
  }
  ::close(fd);
  return content;
}

}  // namespace

base::Result<std::string> ReadFile(const std::string& path) {
  return readFrom(path, false, {});
}

base::Result<std::string> ReadNamedFile(const std::string& path, const EnoughRead& enough) {
  return readFrom(path, true, enough);
}

base::Result<bool> MakeOwnDirectory(const std::string& path, unsigned permissions) {
  bool replaced = false;
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (::mkdir(path.c_str(), static_cast<mode_t>(permissions)) == 0) return replaced;
    const int error = errno;
    if (error != EEXIST) return failure("mkdir", path, error);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;  // gone meanwhile
      return failure("mkdir", path, errno);
    }
    if (S_ISDIR(st.st_mode)) return replaced;
    if (!S_ISLNK(st.st_mode)) break;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return failure("mkdir", path, errno);
    replaced = true;
  }
  return failure("mkdir", path, EEXIST);
}

base::Status MakeDirectories(const std::string& path, unsigned permissions) {
  // The directory itself is tried first: in the usual case its parent is there and one call
  // makes it; the parents are looked at only when that fails because of one of them.
  auto makeOne = [&]() -> std::optional<int> {
    if (::mkdir(path.c_str(), static_cast<mode_t>(permissions)) == 0) return std::nullopt;
    const int error = errno;
    struct stat st {};
    if (error == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      return std::nullopt;
    }
    return error;
  };
  std::optional<int> error = makeOne();
  if (error == ENOENT || error == ENOTDIR) {  // a parent is missing or no directory
    const std::string parent = std::filesystem::path(path).parent_path().string();
    if (!parent.empty() && parent != path) {
      if (auto made = MakeDirectories(parent, permissions); !made) return made;
      error = makeOne();
    }
  }
  if (error) return failure("mkdir", path, *error);
  return {};
}

}  // namespace platform
