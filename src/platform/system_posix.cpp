// POSIX implementation of the OS-specific parts of system.h.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/quote.h"
#include "platform/random_name.h"
#include "platform/system.h"

extern char** environ;

namespace platform {

namespace {

std::string errnoText(int error) {
  return std::generic_category().message(error);
}

/// The variables the standard library's temporary-directory lookup reads, in its order.
constexpr const char* kTempVariables[] = {"TMPDIR", "TMP", "TEMP", "TEMPDIR"};

/// SystemTempDirectory's last absolute answer, kept with the variables it was found from: a step
/// of a run makes an exchange directory each time, and the lookup (a stat, path objects) is then
/// made once for as long as the variables stay as they are.
class TempDirectoryCache {
 public:
  /// The cached answer for the variables as they are now, nullopt when they differ from those
  /// it was found from. A directory that has gone meanwhile is found by the caller's mkdtemp.
  std::optional<std::string> Find() {
    const std::string key = variables();
    std::lock_guard lock(mu_);
    if (!answer_ || key != key_) return std::nullopt;
    return answer_;
  }

  /// Looks the directory up afresh and keeps the answer when it is absolute: a relative variable
  /// is read against the working directory of the moment.
  base::Result<std::string> Lookup() {
    const std::string key = variables();
    auto found = SystemTempDirectory();
    if (!found) return found;
    bool absoluteVariable = true;
    for (const char* name : kTempVariables) {
      if (const char* value = std::getenv(name); value != nullptr) {
        absoluteVariable = value[0] == '/';
        break;
      }
    }
    std::lock_guard lock(mu_);
    if (absoluteVariable) {
      key_ = key;
      answer_ = *found;
    } else {
      answer_.reset();
    }
    return found;
  }

 private:
  static std::string variables() {
    std::string key;
    for (const char* name : kTempVariables) {
      const char* value = std::getenv(name);
      // A set variable as its value and a NUL, an unset one as a single SOH: the two never meet.
      if (value == nullptr) {
        key += '\x01';
      } else {
        key += value;
        key += '\0';
      }
    }
    return key;
  }

  std::mutex mu_;
  std::string key_;
  std::optional<std::string> answer_;
};

TempDirectoryCache& tempDirectories() {
  static TempDirectoryCache cache;
  return cache;
}

// Makes the directory from `base` and `prefix`; the path made, or errno.
std::optional<std::string> makeUnder(const std::string& base, const std::string& prefix,
                                     int& error) {
  std::string pattern = base;
  if (pattern.empty() || pattern.back() != '/') pattern += '/';
  pattern += prefix;
  pattern += "XXXXXX";
  // mkdtemp creates the directory atomically with mode 0700, so no other user can enter it.
  if (::mkdtemp(pattern.data()) == nullptr) {
    error = errno;
    return std::nullopt;
  }
  return pattern;
}

}  // namespace

void PrepareProcess() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number is taken, which is `fd`: every lower one is open by now.
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) ::close(opened);
  }

  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);

  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
}

base::Result<std::string> ExecutablePath() {
  std::string buffer(256, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) {
      return base::Fail("cannot find the path of the running executable: " + errnoText(errno));
    }
    // A result that fills the buffer may have been cut short.
    if (static_cast<size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<size_t>(n));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::string> LookupEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

base::Status SetEnv(const std::string& name, const std::string& value) {
  if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos) {
    return base::Fail("cannot set environment variable " + base::QuoteMessage(name) +
                      ": invalid variable name");
  }
  if (::setenv(name.c_str(), value.c_str(), 1) != 0) {
    return base::Fail("cannot set environment variable " + base::QuoteMessage(name) + ": " +
                      errnoText(errno));
  }
  return {};
}

base::Status UnsetEnv(const std::string& name) {
  if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos) {
    return base::Fail("cannot unset environment variable " + base::QuoteMessage(name) +
                      ": invalid variable name");
  }
  if (::unsetenv(name.c_str()) != 0) {
    return base::Fail("cannot unset environment variable " + base::QuoteMessage(name) + ": " +
                      errnoText(errno));
  }
  return {};
}

std::vector<std::string> Environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

namespace {

// Removes everything inside the directory open as `fd`, relative to it: a symbolic link is
// removed itself, never followed, and a directory is entered only through a handle opened
// without following links, so nothing outside the tree is touched whatever a tool left in it.
// 0 or the first error.
int removeEntries(int fd) {
  const int listFd = ::dup(fd);
  if (listFd < 0) return errno;
  DIR* dir = ::fdopendir(listFd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(listFd);
    return error;
  }
  struct Entry {
    std::string name;
    bool directory;
  };
  std::vector<Entry> entries;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool directory = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      directory =
          ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back({std::string(name), directory});
  }
  const int readError = errno;
  ::closedir(dir);
  if (readError != 0) return readError;
  for (const Entry& entry : entries) {
    if (entry.directory) {
      const int sub =
          ::openat(fd, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) {
        const int error = removeEntries(sub);
        ::close(sub);
        if (error != 0) return error;
        if (::unlinkat(fd, entry.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
          return errno;
        }
        continue;
      }
      // Replaced by a link or a file meanwhile: removed as one below.
      if (errno != ELOOP && errno != ENOTDIR) return errno == ENOENT ? 0 : errno;
    }
    if (::unlinkat(fd, entry.name.c_str(), 0) != 0 && errno != ENOENT) {
      if (errno != EISDIR) return errno;
      // A directory put in the place of a file meanwhile.
      const int sub =
          ::openat(fd, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) return errno;
      const int error = removeEntries(sub);
      ::close(sub);
      if (error != 0) return error;
      if (::unlinkat(fd, entry.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return errno;
    }
  }
  return 0;
}

}  // namespace

base::Result<TempDir::Removed> TempDir::Remove() {
  if (path_.empty()) return Removed::Nothing;
  std::string path = std::exchange(path_, {});
  auto failed = [&](int error) {
    return base::Fail("cannot remove temporary directory " + base::QuoteMessage(path) + ": " +
                      errnoText(error));
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) return Removed::Nothing;  // gone already: nothing is left to remove
    if (error != ELOOP && error != ENOTDIR) return failed(error);
    // A link (or a file) in the directory's place: it goes, what a link points to stays.
    struct stat st {};
    const bool link = ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return failed(errno);
    return link ? Removed::Link : Removed::Directory;
  }
  const int error = removeEntries(fd);
  ::close(fd);
  if (error != 0) return failed(error);
  // The directory itself with rmdir, by its path: remove_all would try unlink on it first, and
  // even that failing call takes the lock of the system's temporary directory, which the
  // exchange directories of every running adapter share. A link put in its place meanwhile
  // is no directory, and rmdir leaves it alone.
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return failed(errno);
  return Removed::Directory;
}

base::Result<TempDir> MakeTempDir(const std::string& prefix) {
  if (prefix.find('/') != std::string::npos || prefix.find('\0') != std::string::npos) {
    return base::Fail("cannot make temporary directory: invalid name prefix " +
                      base::QuoteMessage(prefix));
  }
  int error = 0;
  if (std::optional<std::string> cached = tempDirectories().Find()) {
    if (auto made = makeUnder(*cached, prefix, error)) return TempDir(std::move(*made));
    // The directory may have gone or changed meanwhile: the full lookup says so in its words.
  }
  auto base = tempDirectories().Lookup();
  if (!base) return base::Fail(base.error());
  auto made = makeUnder(*base, prefix, error);
  if (!made) {
    return base::Fail("cannot make temporary directory in " + base::QuoteMessage(*base) + ": " +
                      errnoText(error));
  }
  return TempDir(std::move(*made));
}

std::string RandomToken(std::size_t bytes) {
  std::string raw(bytes, '\0');
  std::size_t got = 0;
  while (got < bytes) {
    const ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  // A kernel without getrandom: the library's own device, which reads the same pool.
  if (got < bytes) {
    std::random_device device;
    for (; got < bytes; ++got) raw[got] = static_cast<char>(device());
  }
  return hexDigits(raw);
}

bool StderrIsTerminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

int StderrColumns() {
  struct winsize size {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace platform
