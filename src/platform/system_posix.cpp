// POSIX implementation of the OS-specific parts of system.h.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "base/quote.h"
#include "platform/system.h"

extern char** environ;

namespace platform {

namespace {

std::string errnoText(int error) {
  return std::generic_category().message(error);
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

base::Result<TempDir> MakeTempDir(const std::string& prefix) {
  if (prefix.find('/') != std::string::npos || prefix.find('\0') != std::string::npos) {
    return base::Fail("cannot make temporary directory: invalid name prefix " +
                      base::QuoteMessage(prefix));
  }
  auto base = SystemTempDirectory();
  if (!base) return base::Fail(base.error());
  std::string pattern = *base;
  if (pattern.empty() || pattern.back() != '/') pattern += '/';
  pattern += prefix;
  pattern += "XXXXXX";
  // mkdtemp creates the directory atomically with mode 0700, so no other user can enter it.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return base::Fail("cannot make temporary directory in " + base::QuoteMessage(*base) + ": " +
                      errnoText(errno));
  }
  return TempDir(std::move(pattern));
}

bool StderrIsTerminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

int StderrColumns() {
  struct winsize size {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace platform
