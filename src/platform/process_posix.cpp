// POSIX implementation of process.h on posix_spawnp and poll.
//
// posix_spawnp is used instead of fork and exec: it is safe while other threads hold locks
// (no copy of the parent's memory runs user code), and glibc reports a failed exec as its result.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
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

/// Set once the processes are to be stopped; no child is started afterwards.
std::atomic<bool> gStopped{false};

/// A pipe that becomes readable, for every reader and for good, once the processes are to be
/// stopped: each running RunProcess polls it beside its child's streams.
struct StopPipe {
  Fd read;
  Fd write;
  StopPipe() {
    Pipe pipe;
    if (!makePipe(pipe)) return;
    ::fcntl(pipe.write.Get(), F_SETFL, O_NONBLOCK);
    read = std::move(pipe.read);
    write = std::move(pipe.write);
  }
};

StopPipe& stopPipe() {
  static StopPipe pipe;
  return pipe;
}

/// The process groups of the children running now, one slot each, for KillAllProcessesNow: it
/// may run where nothing may be allocated or locked. A child finding no free slot is still
/// stopped by its own RunProcess.
constexpr size_t kGroupSlots = 4096;
std::atomic<pid_t> gGroups[kGroupSlots];

int claimGroupSlot(pid_t group) {
  for (size_t i = 0; i < kGroupSlots; ++i) {
    pid_t expected = 0;
    if (gGroups[i].compare_exchange_strong(expected, group)) return static_cast<int>(i);
  }
  return -1;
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
/// system has them), its slot in the table of groups, and its wait status once it has been
/// waited for.
struct Child {
  pid_t pid = -1;
  Fd exitFd;
  int groupSlot = -1;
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
    // The id may be given to another process from now on.
    if (groupSlot >= 0) gGroups[groupSlot].store(0);
    groupSlot = -1;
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
constexpr auto kExitCheck = std::chrono::milliseconds(100);
/// Once the child has ended, how long its streams may stay silent before they are given up:
/// what is still open then is held by a process the child started.
constexpr auto kQuietAfterEnd = std::chrono::milliseconds(250);
/// Once the child has ended, how long its streams are read at most, however much keeps coming.
constexpr auto kMostAfterEnd = std::chrono::seconds(2);
/// How long the child's group has to end after SIGTERM before it is sent SIGKILL.
constexpr auto kTermGrace = std::chrono::seconds(2);

using Clock = std::chrono::steady_clock;

/// How a run of drain ended.
struct DrainOutcome {
  bool outputHeld = false;  ///< a stream was given up while still open
  bool stopped = false;     ///< the child's group was told to end
  bool timedOut = false;    ///< the child's group was told to end as it ran past its time
};

/// Reads both streams, whichever has data first, until both are closed or, once the child has
/// ended, until they have been quiet for a moment. When the processes are to be stopped, the
/// child's group is sent SIGTERM, and SIGKILL after a grace; its streams are read on meanwhile.
DrainOutcome drain(Stream& out, Stream& err, Child& child, const std::string& program,
                   std::optional<base::Error>& firstError,
                   std::optional<Clock::time_point> deadline) {
  std::vector<char> chunk(64 * 1024);
  Stream* streams[2] = {&out, &err};
  DrainOutcome outcome;
  const int stopFd = stopPipe().read.Get();
  Clock::time_point endedAt;
  Clock::time_point quietUntil;
  // When the group gets SIGKILL after a SIGTERM; kNoKill while none is due. A plain time point
  // rather than an optional: GCC's flow analysis misreads an optional's value here.
  constexpr Clock::time_point kNoKill = Clock::time_point::max();
  Clock::time_point killAt = kNoKill;
  auto stopGroup = [&](int signal) { ::kill(-child.pid, signal); };
  while (out.fd.IsOpen() || err.fd.IsOpen()) {
    pollfd fds[4];
    Stream* polled[2];
    nfds_t count = 0;
    for (Stream* s : streams) {
      if (!s->fd.IsOpen()) continue;
      fds[count] = pollfd{s->fd.Get(), POLLIN, 0};
      polled[count] = s;
      ++count;
    }
    const nfds_t streamCount = count;
    // poll skips an entry whose descriptor is negative.
    const nfds_t exitIndex = count;
    fds[count++] = pollfd{child.exitFd.IsOpen() ? child.exitFd.Get() : -1, POLLIN, 0};
    const nfds_t stopIndex = count;
    fds[count++] = pollfd{outcome.stopped ? -1 : stopFd, POLLIN, 0};

    std::optional<Clock::time_point> wakeAt;
    auto wakeBy = [&](Clock::time_point at) {
      if (!wakeAt || at < *wakeAt) wakeAt = at;
    };
    const Clock::time_point now = Clock::now();
    if (child.ended) {
      wakeBy(std::min(quietUntil, endedAt + kMostAfterEnd));
    } else if (!child.exitFd.IsOpen()) {
      wakeBy(now + kExitCheck);
    }
    if (killAt != kNoKill) wakeBy(killAt);
    if (deadline && !child.ended && !outcome.timedOut) wakeBy(*deadline);
    int timeout = -1;
    if (wakeAt) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wakeAt - now).count();
      timeout = static_cast<int>(std::clamp<long long>(left, 0, 60000));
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
      return outcome;
    }
    bool gotData = false;
    for (nfds_t i = 0; i < streamCount; ++i) {
      // POLLHUP without POLLIN still needs a read: it returns the rest, then the end.
      if (fds[i].revents != 0) {
        readChunk(*polled[i], chunk, program, firstError);
        gotData = true;
      }
    }
    if (fds[stopIndex].revents != 0) {
      outcome.stopped = true;
      stopGroup(SIGTERM);
      killAt = Clock::now() + kTermGrace;
    }
    if (!child.ended) {
      const bool exitReady = fds[exitIndex].revents != 0;
      if (exitReady || !child.exitFd.IsOpen()) child.Reap(exitReady);
      if (child.ended) {
        endedAt = Clock::now();
        quietUntil = endedAt + kQuietAfterEnd;
      }
    } else if (gotData) {
      quietUntil = Clock::now() + kQuietAfterEnd;
    }
    const Clock::time_point after = Clock::now();
    if (deadline && !child.ended && !outcome.timedOut && !outcome.stopped && after >= *deadline) {
      outcome.timedOut = true;
      stopGroup(SIGTERM);
      killAt = after + kTermGrace;
    }
    if (killAt != kNoKill && after >= killAt) {
      stopGroup(SIGKILL);
      killAt = kNoKill;
    }
    if (child.ended && (after >= quietUntil || after >= endedAt + kMostAfterEnd) &&
        (out.fd.IsOpen() || err.fd.IsOpen())) {
      outcome.outputHeld = true;
      return outcome;
    }
  }
  return outcome;
}

bool isExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

/// Where the search path finds `program`, as posix_spawnp would find it (the first regular file
/// that may be run), looked up here in the parent and remembered for each search path and
/// name: the child then makes one exec attempt instead of one for each directory before it.
/// Empty when the name holds a '/', when PATH is unset or holds a directory that depends on the
/// working directory, or when nothing is found; posix_spawnp then searches as ever, with its
/// own errors. A remembered path is used only while it still names a file that may be run.
std::string resolveOnPath(const std::string& program) {
  if (program.find('/') != std::string::npos) return {};
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  static std::mutex mutex;
  static std::unordered_map<std::string, std::string> found;
  std::string key = std::string(path) + '\0' + program;
  {
    std::lock_guard lock(mutex);
    if (auto it = found.find(key); it != found.end()) {
      if (isExecutableFile(it->second)) return it->second;
      found.erase(it);
    }
  }
  std::string_view rest = path;
  std::string result;
  while (result.empty()) {
    const size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (dir.empty() || dir.front() != '/') return {};
    std::string candidate = std::string(dir) + '/' + program;
    if (isExecutableFile(candidate)) result = std::move(candidate);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  if (result.empty()) return {};
  std::lock_guard lock(mutex);
  found.emplace(std::move(key), result);
  return result;
}

}  // namespace

ProcessResult RunProcess(const ProcessSpec& spec) {
  ProcessResult result;
  const std::string& program = spec.program;
  if (program.empty()) {
    result.status = std::unexpected(startError(program, "empty program name"));
    return result;
  }

  if (gStopped.load()) {
    result.status = std::unexpected(startError(program, "the processes are being stopped"));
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

  // The inherited environment, unless the process description adds variables to it.
  std::vector<std::string> environment;
  std::vector<char*> envp;
  if (!spec.environment.empty()) {
    environment = ChildEnvironment(spec);
    envp.reserve(environment.size() + 1);
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
  }

  pid_t pid = -1;
  char** childEnvironment = envp.empty() ? environ : envp.data();
  const std::string resolved = resolveOnPath(program);
  int rc = resolved.empty() ? ::posix_spawnp(&pid, program.c_str(), actions.Get(), attr.Get(),
                                             argv.data(), childEnvironment)
                            : ::posix_spawn(&pid, resolved.c_str(), actions.Get(), attr.Get(),
                                            argv.data(), childEnvironment);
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
  child.groupSlot = claimGroupSlot(pid);
  DrainOutcome outcome;
  std::optional<base::Error> streamError;
  std::optional<Clock::time_point> deadline;
  if (spec.timeout.count() > 0) deadline = Clock::now() + spec.timeout;
  {
    Stream out{
        {spec.keepStdout ? &result.stdoutText : nullptr, &spec.stdoutSink, "standard output"},
        std::move(outPipe.read)};
    Stream err{{&result.stderrText, &spec.stderrSink, "standard error"}, std::move(errPipe.read)};
    try {
      outcome = drain(out, err, child, program, streamError, deadline);
    } catch (...) {
      // Out of memory for the buffers: the streams close here, and the child is still waited for.
      if (!streamError) {
        streamError = base::Error("cannot keep the output of " + base::QuoteMessage(program));
      }
    }
  }

  child.Reap(true);
  result.outputHeld = outcome.outputHeld;
  result.timedOut = outcome.timedOut;
  if (child.waitError) {
    result.status = std::unexpected(base::Error("cannot wait for " + base::QuoteMessage(program) +
                                                ": " + child.waitError->Text()));
    return result;
  }
  const int waitStatus = child.waitStatus;
  if (WIFEXITED(waitStatus)) result.exitCode = WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) result.signal = WTERMSIG(waitStatus);
  if (outcome.timedOut) {
    // Whatever the child made of the end it was given.
    result.status = base::Fail("timed out");
    return result;
  }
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
  if (streamError) {
    result.status = std::unexpected(std::move(*streamError));
  } else if (outcome.stopped) {
    // Told to end, it ended well: still not the run it was started for.
    result.status = base::Fail("stopped before it had finished");
  }
  return result;
}

void StopAllProcesses() {
  if (gStopped.exchange(true)) return;
  const char byte = 1;
  // Never read, so one byte keeps the pipe readable for good.
  (void)!::write(stopPipe().write.Get(), &byte, 1);
}

bool ProcessesStopped() {
  return gStopped.load();
}

void KillAllProcessesNow() {
  for (std::atomic<pid_t>& slot : gGroups) {
    const pid_t group = slot.load();
    if (group > 0) ::kill(-group, SIGKILL);
  }
}

}  // namespace platform
