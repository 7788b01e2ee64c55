// POSIX implementation of process.h on posix_spawnp and poll.
//
// posix_spawnp is used instead of fork and exec: it is safe while other threads hold locks
// (no copy of the parent's memory runs user code), and glibc reports a failed exec as its result.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/quote.h"
#include "platform/process.h"
#include "platform/process_output.h"

extern char** environ;

#if defined(__GLIBC__)
#if __GLIBC_PREREQ(2, 32)
#define PLATFORM_HAVE_SIGDESCR_NP 1
#endif
#if __GLIBC_PREREQ(2, 34)
#define PLATFORM_HAVE_ADDCLOSEFROM_NP 1
#endif
#endif

namespace platform {

namespace {

std::string errnoText(int error) {
  return std::generic_category().message(error);
}

/// An owned file descriptor, closed when it goes away.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }

  int Get() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  void Close() {
    // The descriptor is gone after close even when it reports EINTR; never retry.
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

/// Moves `fd` to a number of 3 or more, so that setting up the child's descriptors 0, 1 and 2
/// cannot overwrite it (the parent may run with a standard stream closed).
base::Status moveAboveStandardStreams(Fd& fd) {
  if (fd.Get() > STDERR_FILENO) return {};
  int moved = ::fcntl(fd.Get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return base::Fail(errnoText(errno));
  fd = Fd(moved);
  return {};
}

/// A pipe whose two ends are closed on exec, atomically, so that a child started by another
/// thread at the same moment never inherits them (it would hold our pipe open and delay EOF).
base::Status makePipe(Pipe& pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return base::Fail(errnoText(errno));
  pipe.read = Fd(fds[0]);
  pipe.write = Fd(fds[1]);
  if (auto s = moveAboveStandardStreams(pipe.read); !s) return s;
  return moveAboveStandardStreams(pipe.write);
}

class SpawnFileActions {
 public:
  SpawnFileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnFileActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  bool Ok() const { return ok_; }
  posix_spawn_file_actions_t* Get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

class SpawnAttr {
 public:
  SpawnAttr() { ok_ = ::posix_spawnattr_init(&attr_) == 0; }
  ~SpawnAttr() {
    if (ok_) ::posix_spawnattr_destroy(&attr_);
  }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  bool Ok() const { return ok_; }
  posix_spawnattr_t* Get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
  bool ok_ = false;
};

/// Sets up descriptors 0 (/dev/null), 1 and 2 (the pipes) of the child and closes all others.
int prepareFileActions(SpawnFileActions& actions, const Pipe& out, const Pipe& err) {
  if (!actions.Ok()) return ENOMEM;
  posix_spawn_file_actions_t* a = actions.Get();
  if (int rc = ::posix_spawn_file_actions_addopen(a, STDIN_FILENO, "/dev/null", O_RDONLY, 0))
    return rc;
  if (int rc = ::posix_spawn_file_actions_adddup2(a, out.write.Get(), STDOUT_FILENO)) return rc;
  if (int rc = ::posix_spawn_file_actions_adddup2(a, err.write.Get(), STDERR_FILENO)) return rc;
#ifdef PLATFORM_HAVE_ADDCLOSEFROM_NP
  // Other code of this process may open files without close-on-exec (std::ofstream does);
  // the child gets its three standard streams and nothing else.
  if (int rc = ::posix_spawn_file_actions_addclosefrom_np(a, STDERR_FILENO + 1)) return rc;
#endif
  return 0;
}

/// The child starts with no blocked signals and every signal at its default action, whatever
/// the calling thread has blocked or this process ignores (an ignored SIGPIPE would be inherited),
/// in a process group of its own, which the processes it starts join, so that they can be ended
/// together.
int prepareAttributes(SpawnAttr& attr) {
  if (!attr.Ok()) return ENOMEM;
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  if (int rc = ::posix_spawnattr_setsigmask(attr.Get(), &none)) return rc;
  if (int rc = ::posix_spawnattr_setsigdefault(attr.Get(), &all)) return rc;
  if (int rc = ::posix_spawnattr_setpgroup(attr.Get(), 0)) return rc;
  return ::posix_spawnattr_setflags(
      attr.Get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
}

base::Error startError(const std::string& program, const std::string& reason) {
  return base::Error("cannot start " + base::QuoteMessage(program) + ": " + reason);
}

std::string signalText(int signal, bool coreDumped) {
  std::string text = "signal: ";
  const char* description = nullptr;
#ifdef PLATFORM_HAVE_SIGDESCR_NP
  description = ::sigdescr_np(signal);  // thread-safe, unlike strsignal
#endif
  if (description != nullptr) {
    text += description;
  } else {
    text += std::to_string(signal);
  }
  if (coreDumped) text += " (core dumped)";
  return text;
}

/// One output stream of the child while it is being read.
struct Stream : OutputTarget {
  Fd fd;
};

/// Reads what is ready on `stream` and hands it on; closes the stream at its end or on a read
/// error. The first failure of a sink or of reading goes into `firstError`.
void readChunk(Stream& stream, std::vector<char>& chunk, const std::string& program,
               std::optional<base::Error>& firstError) {
  ssize_t n = ::read(stream.fd.Get(), chunk.data(), chunk.size());
  if (n == 0) {
    stream.fd.Close();
    return;
  }
  if (n < 0) {
    if (errno == EINTR || errno == EAGAIN) return;
    if (!firstError) {
      firstError = base::Error("cannot read " + std::string(stream.name) + " of " +
                               base::QuoteMessage(program) + ": " + errnoText(errno));
    }
    stream.fd.Close();
    return;
  }
  deliverOutput(stream, std::string_view(chunk.data(), static_cast<size_t>(n)), program,
                firstError);
}

/// The child being run: its id, a descriptor that becomes readable when it ends (where the
/// system has them), and its wait status once it has been waited for.
struct Child {
  pid_t pid = -1;
  Fd exitFd;
  bool ended = false;
  int waitStatus = 0;
  std::optional<base::Error> waitError;

  /// Waits for the child; with `block` false only when it has ended already.
  void Reap(bool block) {
    if (ended) return;
    pid_t waited;
    do {
      waited = ::waitpid(pid, &waitStatus, block ? 0 : WNOHANG);
    } while (waited < 0 && errno == EINTR);
    if (waited == 0) return;
    ended = true;
    exitFd.Close();
    if (waited < 0) waitError = base::Error(errnoText(errno));
  }
};

/// A descriptor that polls readable once `pid` has ended; none where the system lacks them.
Fd exitDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    Fd owned(fd);
    if (moveAboveStandardStreams(owned)) return owned;
  }
#else
  (void)pid;
#endif
  return Fd();
}

/// Without an exit descriptor, how often the loop looks whether the child has ended.
constexpr int kExitCheckMs = 100;
/// Once the child has ended, how long its streams may stay silent before they are given up:
/// what is still open then is held by a process the child started.
constexpr int kQuietAfterEndMs = 250;
/// Once the child has ended, how long its streams are read at most, however much keeps coming.
constexpr auto kMostAfterEnd = std::chrono::seconds(2);

/// Reads both streams, whichever has data first, until both are closed or, once the child has
/// ended, until they have been quiet for a moment. Returns true when a stream was given up while
/// still open.
bool drain(Stream& out, Stream& err, Child& child, const std::string& program,
           std::optional<base::Error>& firstError) {
  std::vector<char> chunk(64 * 1024);
  Stream* streams[2] = {&out, &err};
  std::chrono::steady_clock::time_point endedAt;
  while (out.fd.IsOpen() || err.fd.IsOpen()) {
    pollfd fds[3];
    Stream* polled[2];
    nfds_t count = 0;
    for (Stream* s : streams) {
      if (!s->fd.IsOpen()) continue;
      fds[count] = pollfd{s->fd.Get(), POLLIN, 0};
      polled[count] = s;
      ++count;
    }
    const nfds_t streamCount = count;
    if (child.exitFd.IsOpen()) fds[count++] = pollfd{child.exitFd.Get(), POLLIN, 0};
    int timeout = -1;
    if (child.ended) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          endedAt + kMostAfterEnd - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::clamp<long long>(left.count(), 0, kQuietAfterEndMs));
    } else if (!child.exitFd.IsOpen()) {
      timeout = kExitCheckMs;
    }
    const int ready = ::poll(fds, count, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      if (!firstError) {
        firstError = base::Error("cannot read the output of " + base::QuoteMessage(program) + ": " +
                                 errnoText(errno));
      }
      // Closing our ends lets a child that still writes end on SIGPIPE, so the wait returns.
      out.fd.Close();
      err.fd.Close();
      return false;
    }
    if (ready == 0 && child.ended) return true;
    for (nfds_t i = 0; i < streamCount; ++i) {
      // POLLHUP without POLLIN still needs a read: it returns the rest, then the end.
      if (fds[i].revents != 0) readChunk(*polled[i], chunk, program, firstError);
    }
    if (!child.ended) {
      const bool exitReady = count > streamCount && fds[streamCount].revents != 0;
      if (exitReady || !child.exitFd.IsOpen()) child.Reap(exitReady);
      if (child.ended) endedAt = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() >= endedAt + kMostAfterEnd) {
      return out.fd.IsOpen() || err.fd.IsOpen();
    }
  }
  return false;
}

}  // namespace

ProcessResult RunProcess(const ProcessSpec& spec) {
  ProcessResult result;
  const std::string& program = spec.program;
  if (program.empty()) {
    result.status = std::unexpected(startError(program, "empty program name"));
    return result;
  }

  Pipe outPipe;
  Pipe errPipe;
  if (auto s = makePipe(outPipe); !s) {
    result.status = std::unexpected(startError(program, "cannot make a pipe: " + s.error().Text()));
    return result;
  }
  if (auto s = makePipe(errPipe); !s) {
    result.status = std::unexpected(startError(program, "cannot make a pipe: " + s.error().Text()));
    return result;
  }

  SpawnFileActions actions;
  SpawnAttr attr;
  if (int rc = prepareFileActions(actions, outPipe, errPipe); rc != 0) {
    result.status = std::unexpected(startError(program, errnoText(rc)));
    return result;
  }
  if (int rc = prepareAttributes(attr); rc != 0) {
    result.status = std::unexpected(startError(program, errnoText(rc)));
    return result;
  }

  std::vector<char*> argv;
  argv.reserve(spec.args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : spec.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, program.c_str(), actions.Get(), attr.Get(), argv.data(), environ);
  // The child holds its own copies of the write ends; ours must go so that EOF arrives.
  outPipe.write.Close();
  errPipe.write.Close();
  if (rc != 0) {
    std::string reason = (rc == ENOENT && program.find('/') == std::string::npos)
                             ? "program not found in PATH"
                             : errnoText(rc);
    result.status = std::unexpected(startError(program, reason));
    return result;
  }
  result.started = true;

  Child child;
  child.pid = pid;
  child.exitFd = exitDescriptor(pid);
  std::optional<base::Error> streamError;
  {
    Stream out{{&result.stdoutText, &spec.stdoutSink, "standard output"}, std::move(outPipe.read)};
    Stream err{{&result.stderrText, &spec.stderrSink, "standard error"}, std::move(errPipe.read)};
    try {
      result.outputHeld = drain(out, err, child, program, streamError);
    } catch (...) {
      // Out of memory for the buffers: the streams close here, and the child is still waited for.
      if (!streamError) {
        streamError = base::Error("cannot keep the output of " + base::QuoteMessage(program));
      }
    }
  }

  child.Reap(true);
  if (child.waitError) {
    result.status = std::unexpected(base::Error("cannot wait for " + base::QuoteMessage(program) +
                                                ": " + child.waitError->Text()));
    return result;
  }
  const int waitStatus = child.waitStatus;
  if (WIFEXITED(waitStatus)) {
    result.exitCode = WEXITSTATUS(waitStatus);
    if (result.exitCode != 0) {
      result.status = base::Fail(ExitStatusText(result.exitCode));
      return result;
    }
  } else if (WIFSIGNALED(waitStatus)) {
    result.signal = WTERMSIG(waitStatus);
    result.status = base::Fail(signalText(result.signal, WCOREDUMP(waitStatus)));
    return result;
  }
  if (streamError) result.status = std::unexpected(std::move(*streamError));
  return result;
}

}  // namespace platform
