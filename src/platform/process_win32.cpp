// Windows implementation of process.h on CreateProcessW and overlapped reads of two pipes.
//
// Windows hands a child one command line, not a list of arguments; the child's C runtime splits
// it again. Each argument is therefore quoted so that the C runtime's rules give it back
// unchanged. Batch scripts (.bat, .cmd) run in the command interpreter, which reads the line by
// rules of its own; their arguments are quoted for both readers (see batchCommandLine).
//
// The program is looked up as Windows' command interpreter does, less the working directory:
// a name with a directory part is used as it stands, any other name is tried in each directory
// of PATH; a name without an extension is tried with each extension of PATHEXT.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/quote.h"
#include "platform/process.h"
#include "platform/process_output.h"
#include "platform/system.h"
#include "platform/unicode_win32.h"
#include "platform/windows_command_line.h"

namespace platform {

namespace {

/// An owned handle, closed when it goes away.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }

  HANDLE Get() const { return handle_; }
  bool IsOpen() const { return handle_ != nullptr; }
  void Close() {
    if (handle_ != nullptr) ::CloseHandle(std::exchange(handle_, nullptr));
  }

 private:
  HANDLE handle_ = nullptr;
};

base::Error startError(const std::string& program, const std::string& reason) {
  return base::Error("cannot start " + base::QuoteMessage(program) + ": " + reason);
}

std::string lowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool hasDirectoryPart(const std::string& name) {
  return name.find_first_of("/\\:") != std::string::npos;
}

/// The extension of the last part of `name`, with its dot; empty when it has none.
std::string extensionOf(const std::string& name) {
  const size_t separator = name.find_last_of("/\\:");
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || (separator != std::string::npos && dot < separator)) return {};
  return name.substr(dot);
}

bool isFile(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

/// The extensions that make a file a program, lower-cased, each with its dot.
std::vector<std::string> programExtensions() {
  std::string list = GetEnv("PATHEXT");
  if (list.empty()) list = ".com;.exe;.bat;.cmd";
  std::vector<std::string> extensions;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string extension = lowerAscii(list.substr(start, end - start));
    if (!extension.empty()) {
      if (extension.front() != '.') extension.insert(extension.begin(), '.');
      extensions.push_back(std::move(extension));
    }
    start = end + 1;
  }
  return extensions;
}

/// `base` itself when it has an extension and is a file, else the first of `base` with one of
/// `extensions` appended that is a file.
std::optional<std::string> findProgramFile(const std::string& base,
                                           const std::vector<std::string>& extensions) {
  if (!extensionOf(base).empty() && isFile(base)) return base;
  for (const std::string& extension : extensions) {
    std::string candidate = base + extension;
    if (isFile(candidate)) return candidate;
  }
  return std::nullopt;
}

base::Result<std::string> resolveProgram(const std::string& program) {
  const std::vector<std::string> extensions = programExtensions();
  if (hasDirectoryPart(program)) {
    if (auto found = findProgramFile(program, extensions)) return *found;
    return std::unexpected(startError(program, ErrorText(ERROR_FILE_NOT_FOUND)));
  }
  const std::string path = GetEnv("PATH");
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(kPathListSeparator, start);
    if (end == std::string::npos) end = path.size();
    std::string directory = path.substr(start, end - start);
    start = end + 1;
    // An entry may be quoted, as it must be in the command interpreter when it holds a ';'.
    if (directory.size() >= 2 && directory.front() == '"' && directory.back() == '"') {
      directory = directory.substr(1, directory.size() - 2);
    }
    if (directory.empty()) continue;
    if (directory.back() != '\\' && directory.back() != '/') directory += '\\';
    if (auto found = findProgramFile(directory + program, extensions)) return *found;
  }
  return std::unexpected(startError(program, "program not found in PATH"));
}

/// What CreateProcessW is given.
struct Launch {
  std::wstring application;
  std::wstring commandLine;
};

base::Result<Launch> prepareLaunch(const ProcessSpec& spec, const std::string& resolved) {
  for (const std::string& arg : spec.args) {
    if (arg.find('\0') != std::string::npos) {
      return std::unexpected(
          startError(spec.program, "an argument holds a NUL character, which cannot be passed"));
    }
  }
  Launch launch;
  const std::string extension = lowerAscii(extensionOf(resolved));
  if (extension == ".bat" || extension == ".cmd") {
    for (const std::string& arg : spec.args) {
      if (arg.find_first_of("\r\n") != std::string::npos) {
        return std::unexpected(startError(
            spec.program, "an argument holds a line break, which a batch script cannot receive"));
      }
    }
    std::wstring system(MAX_PATH, L'\0');
    const UINT n = ::GetSystemDirectoryW(system.data(), static_cast<UINT>(system.size()));
    if (n == 0 || n >= system.size()) {
      return std::unexpected(startError(spec.program, "cannot find the command interpreter"));
    }
    system.resize(n);
    launch.application = system + L"\\cmd.exe";
    // /d: no AutoRun commands from the registry; /e:on: the expansion used for % above;
    // /v:off: no delayed expansion, so "!" is plain; /c and one pair of quotes around the rest,
    // which the interpreter strips before it reads the line.
    launch.commandLine = L"cmd.exe /d /e:on /v:off /c \"";
    AppendProgramName(launch.commandLine, Widen(resolved));
    for (const std::string& arg : spec.args) {
      launch.commandLine += L' ';
      AppendBatchArgument(launch.commandLine, Widen(arg));
    }
    launch.commandLine += L'"';
  } else {
    launch.application = Widen(resolved);
    AppendProgramName(launch.commandLine, Widen(spec.program));
    for (const std::string& arg : spec.args) {
      launch.commandLine += L' ';
      AppendQuotedArgument(launch.commandLine, Widen(arg));
    }
  }
  // The limit of a command line, terminator included.
  if (launch.commandLine.size() >= 32767) {
    return std::unexpected(startError(spec.program, "the command line is too long"));
  }
  return launch;
}

/// A pipe whose read end is ours, opened for overlapped reads, and whose write end the child
/// inherits. Anonymous pipes cannot be read overlapped, so this is a named pipe with a name
/// unique to this process; only one instance may exist, so no one else can connect to it.
base::Status makePipe(Handle& read, Handle& write) {
  static std::atomic<unsigned long> counter{0};
  for (int attempt = 0;; ++attempt) {
    const std::wstring name = L"\\\\.\\pipe\\bridge-" + std::to_wstring(::GetCurrentProcessId()) +
                              L"-" + std::to_wstring(counter.fetch_add(1)) + L"-" +
                              std::to_wstring(::GetTickCount64());
    constexpr DWORD kBufferSize = 64 * 1024;
    Handle server(::CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
        kBufferSize, kBufferSize, 0, nullptr));
    if (!server.IsOpen()) {
      const DWORD error = ::GetLastError();
      if ((error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY) && attempt < 100) continue;
      return base::Fail("cannot make a pipe: " + ErrorText(error));
    }
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle client(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!client.IsOpen()) {
      return base::Fail("cannot make a pipe: " + ErrorText(::GetLastError()));
    }
    read = std::move(server);
    write = std::move(client);
    return {};
  }
}

/// An attribute list that limits what a child inherits to the given handles.
class InheritList {
 public:
  explicit InheritList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    initialized_ = true;
    if (::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                    handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      list_ = list;
    }
  }
  InheritList(const InheritList&) = delete;
  InheritList& operator=(const InheritList&) = delete;
  ~InheritList() {
    if (initialized_) {
      ::DeleteProcThreadAttributeList(
          reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()));
    }
  }
  LPPROC_THREAD_ATTRIBUTE_LIST Get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  bool initialized_ = false;
};

/// Held while a child is created. The child's ends of its pipes are inheritable from their
/// creation until they are closed after CreateProcessW; a child that another thread creates in
/// that time must not get them (it would keep the pipe open and delay the end of the output).
/// The handle list of each child already ensures this where the system honours it; the lock
/// ensures it everywhere.
std::mutex& spawnMutex() {
  static std::mutex mutex;
  return mutex;
}

/// One output stream of the child while it is being read.
struct Stream : OutputTarget {
  Handle pipe;
  Handle event;
  OVERLAPPED overlapped{};
  std::vector<char> chunk = std::vector<char>(64 * 1024);
  bool pending = false;

  Stream() = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream() { Close(); }

  /// Ends a read in flight and closes the pipe; the buffer is not touched afterwards.
  void Close() {
    if (pending) {
      ::CancelIoEx(pipe.Get(), &overlapped);
      DWORD ignored = 0;
      ::GetOverlappedResult(pipe.Get(), &overlapped, &ignored, TRUE);
      pending = false;
    }
    pipe.Close();
  }
};

void recordError(std::optional<base::Error>& firstError, std::string message) {
  if (!firstError) firstError = base::Error(std::move(message));
}

/// Starts the next read of `stream`, unless it is at its end.
void startRead(Stream& stream, const std::string& program, std::optional<base::Error>& firstError) {
  stream.overlapped = OVERLAPPED{};
  stream.overlapped.hEvent = stream.event.Get();
  if (::ReadFile(stream.pipe.Get(), stream.chunk.data(), static_cast<DWORD>(stream.chunk.size()),
                 nullptr, &stream.overlapped)) {
    stream.pending = true;  // done at once; the event is set and the result is collected below
    return;
  }
  const DWORD error = ::GetLastError();
  if (error == ERROR_IO_PENDING) {
    stream.pending = true;
    return;
  }
  if (error != ERROR_BROKEN_PIPE) {
    recordError(firstError, "cannot read " + std::string(stream.name) + " of " +
                                base::QuoteMessage(program) + ": " + ErrorText(error));
  }
  stream.Close();
}

/// Collects the read in flight on `stream` if it has ended; `wait` blocks until it has.
void finishRead(Stream& stream, bool wait, const std::string& program,
                std::optional<base::Error>& firstError) {
  DWORD got = 0;
  if (!::GetOverlappedResult(stream.pipe.Get(), &stream.overlapped, &got, wait ? TRUE : FALSE)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_IO_INCOMPLETE) return;
    stream.pending = false;
    if (error != ERROR_BROKEN_PIPE) {
      recordError(firstError, "cannot read " + std::string(stream.name) + " of " +
                                  base::QuoteMessage(program) + ": " + ErrorText(error));
    }
    stream.Close();
    return;
  }
  stream.pending = false;
  if (got > 0) {
    deliverOutput(stream, std::string_view(stream.chunk.data(), got), program, firstError);
  }
}

/// Set once the processes are to be stopped; no child is started afterwards.
std::atomic<bool> gStopped{false};

/// An event that is set, for good, once the processes are to be stopped: each running
/// RunProcess waits on it beside its child's streams.
HANDLE stopEvent() {
  static const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

/// The jobs of the children running now, one slot each, for KillAllProcessesNow. A child finding
/// no free slot is still stopped by its own RunProcess.
constexpr size_t kJobSlots = 4096;
std::atomic<HANDLE> gJobs[kJobSlots];

int claimJobSlot(HANDLE job) {
  for (size_t i = 0; i < kJobSlots; ++i) {
    HANDLE expected = nullptr;
    if (gJobs[i].compare_exchange_strong(expected, job)) return static_cast<int>(i);
  }
  return -1;
}

/// Once the child has ended, how long its streams may stay silent before they are given up:
/// what is still open then is held by a process the child started.
constexpr ULONGLONG kQuietAfterEndMs = 250;
/// Once the child has ended, how long its streams are read at most, however much keeps coming.
constexpr ULONGLONG kMostAfterEndMs = 2000;

/// How a run of drain ended.
struct DrainOutcome {
  bool outputHeld = false;  ///< a stream was given up while still open
  bool stopped = false;     ///< the child's job was ended because the processes are stopped
  bool timedOut = false;    ///< the child's job was ended as it ran past its time
};

/// Reads both streams, whichever has data first, until both are closed or, once `process` has
/// ended, until they have been quiet for a moment. When the processes are to be stopped, the
/// child's job (or, without one, the child) is ended; its streams are read on meanwhile.
DrainOutcome drain(Stream& out, Stream& err, HANDLE process, HANDLE job, const std::string& program,
                   std::optional<base::Error>& firstError, ULONGLONG deadline) {
  Stream* streams[2] = {&out, &err};
  DrainOutcome outcome;
  const HANDLE stop = stopEvent();
  bool ended = false;
  ULONGLONG endedAt = 0;
  ULONGLONG quietUntil = 0;
  for (;;) {
    HANDLE events[4];
    Stream* waiting[2];
    DWORD count = 0;
    for (Stream* s : streams) {
      if (s->pipe.IsOpen() && !s->pending) startRead(*s, program, firstError);
      if (s->pipe.IsOpen() && s->pending) {
        events[count] = s->event.Get();
        waiting[count] = s;
        ++count;
      }
    }
    if (count == 0) return outcome;
    const DWORD streamCount = count;
    // Looked at on every pass: a wait reports only the first of several ready objects, and a
    // stream that is always ready would hide the end of the process or the stop.
    if (!outcome.stopped && stop != nullptr && ::WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) {
      outcome.stopped = true;
      if (job == nullptr || !::TerminateJobObject(job, 1)) ::TerminateProcess(process, 1);
    }
    if (!ended && !outcome.stopped && !outcome.timedOut && deadline != 0 &&
        ::GetTickCount64() >= deadline && ::WaitForSingleObject(process, 0) != WAIT_OBJECT_0) {
      outcome.timedOut = true;
      if (job == nullptr || !::TerminateJobObject(job, 1)) ::TerminateProcess(process, 1);
    }
    if (!ended && ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
      ended = true;
      endedAt = ::GetTickCount64();
      quietUntil = endedAt + kQuietAfterEndMs;
    }
    DWORD timeout = INFINITE;
    if (ended) {
      const ULONGLONG now = ::GetTickCount64();
      const ULONGLONG until = (std::min)(quietUntil, endedAt + kMostAfterEndMs);
      if (now >= until) {
        outcome.outputHeld = true;
        return outcome;
      }
      timeout = static_cast<DWORD>(until - now);
    } else {
      events[count++] = process;
      if (deadline != 0 && !outcome.timedOut) {
        const ULONGLONG now = ::GetTickCount64();
        timeout = now >= deadline ? 0 : static_cast<DWORD>((std::min)(deadline - now, 60000ULL));
      }
    }
    if (!outcome.stopped && stop != nullptr) events[count++] = stop;
    const DWORD woken = ::WaitForMultipleObjects(count, events, FALSE, timeout);
    if (woken == WAIT_TIMEOUT) continue;
    if (woken >= WAIT_OBJECT_0 + count) {
      recordError(firstError, "cannot read the output of " + base::QuoteMessage(program) + ": " +
                                  ErrorText(::GetLastError()));
      out.Close();
      err.Close();
      return outcome;
    }
    // Every stream whose read has ended is served, not only the first, so neither starves.
    for (DWORD i = 0; i < streamCount; ++i) {
      finishRead(*waiting[i], i == woken - WAIT_OBJECT_0, program, firstError);
    }
    if (ended && woken - WAIT_OBJECT_0 < streamCount) {
      quietUntil = ::GetTickCount64() + kQuietAfterEndMs;
    }
  }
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
  auto resolved = resolveProgram(program);
  if (!resolved) {
    result.status = std::unexpected(resolved.error());
    return result;
  }
  auto launch = prepareLaunch(spec, *resolved);
  if (!launch) {
    result.status = std::unexpected(launch.error());
    return result;
  }

  Stream out;
  Stream err;
  out.event = Handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  err.event = Handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!out.event.IsOpen() || !err.event.IsOpen()) {
    result.status = std::unexpected(
        startError(program, "cannot make an event: " + ErrorText(::GetLastError())));
    return result;
  }

  PROCESS_INFORMATION info{};
  {
    std::lock_guard<std::mutex> lock(spawnMutex());
    Handle outWrite;
    Handle errWrite;
    if (auto s = makePipe(out.pipe, outWrite); !s) {
      result.status = std::unexpected(startError(program, s.error().Text()));
      return result;
    }
    if (auto s = makePipe(err.pipe, errWrite); !s) {
      result.status = std::unexpected(startError(program, s.error().Text()));
      return result;
    }
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!input.IsOpen()) {
      result.status =
          std::unexpected(startError(program, "cannot open NUL: " + ErrorText(::GetLastError())));
      return result;
    }

    InheritList inheritList({input.Get(), outWrite.Get(), errWrite.Get()});
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.Get();
    startup.StartupInfo.hStdOutput = outWrite.Get();
    startup.StartupInfo.hStdError = errWrite.Get();
    // Suspended until it is in its job, so that every process it starts is in the job too.
    DWORD flags = CREATE_SUSPENDED;
    if (inheritList.Get() != nullptr) {
      startup.lpAttributeList = inheritList.Get();
      flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    // The inherited environment, unless the process description adds variables to it: then a block
    // of its own, each "NAME=VALUE" ended by a NUL and the block by one more.
    std::wstring environment;
    if (!spec.environment.empty()) {
      for (const std::string& entry : ChildEnvironment(spec)) {
        environment += Widen(entry);
        environment.push_back(L'\0');
      }
      environment.push_back(L'\0');
      flags |= CREATE_UNICODE_ENVIRONMENT;
    }
    // ERROR_INTERNAL_ERROR means the system could not bring the new process up and none was
    // made (Wine reports it now and then when many processes start at once); such a start is
    // tried again a few times before it counts as failed.
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (::CreateProcessW(launch->application.c_str(), launch->commandLine.data(), nullptr,
                           nullptr, TRUE, flags, environment.empty() ? nullptr : environment.data(),
                           nullptr, &startup.StartupInfo, &info)) {
        error = ERROR_SUCCESS;
        break;
      }
      error = ::GetLastError();
      if (error != ERROR_INTERNAL_ERROR) break;
    }
    if (error != ERROR_SUCCESS) {
      result.status = std::unexpected(startError(program, ErrorText(error)));
      return result;
    }
    // The child holds its own copies of the write ends; ours go when this block ends, so that
    // the end of the output arrives when the child's copies close.
  }
  Handle process(info.hProcess);
  Handle thread(info.hThread);
  // The job holds the child and whatever it starts. Where the system refuses one (a job of our
  // own that forbids it), the child runs without.
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (job.IsOpen() && !::AssignProcessToJobObject(job.Get(), process.Get())) job.Close();
  if (::ResumeThread(thread.Get()) == static_cast<DWORD>(-1)) {
    const DWORD error = ::GetLastError();
    ::TerminateProcess(process.Get(), 1);
    ::WaitForSingleObject(process.Get(), INFINITE);
    result.status = std::unexpected(startError(program, ErrorText(error)));
    return result;
  }
  thread.Close();
  result.started = true;
  const int jobSlot = job.IsOpen() ? claimJobSlot(job.Get()) : -1;

  out.buffer = spec.keepStdout ? &result.stdoutText : nullptr;
  out.sink = &spec.stdoutSink;
  out.name = "standard output";
  err.buffer = &result.stderrText;
  err.sink = &spec.stderrSink;
  err.name = "standard error";
  DrainOutcome outcome;
  std::optional<base::Error> streamError;
  try {
    const ULONGLONG deadline =
        spec.timeout.count() > 0 ? ::GetTickCount64() + static_cast<ULONGLONG>(spec.timeout.count())
                                 : 0;
    outcome = drain(out, err, process.Get(), job.Get(), program, streamError, deadline);
  } catch (...) {
    // Out of memory for the buffers: the streams close here, and the child is still waited for.
    if (!streamError)
      streamError = base::Error("cannot keep the output of " + base::QuoteMessage(program));
  }
  out.Close();
  err.Close();
  result.outputHeld = outcome.outputHeld;

  const DWORD waited = ::WaitForSingleObject(process.Get(), INFINITE);
  // The job handle stays open until RunProcess returns, so a slot never names a closed handle.
  if (jobSlot >= 0) gJobs[jobSlot].store(nullptr);
  if (waited != WAIT_OBJECT_0) {
    result.status = std::unexpected(base::Error("cannot wait for " + base::QuoteMessage(program) +
                                                ": " + ErrorText(::GetLastError())));
    return result;
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.Get(), &code)) {
    result.status = std::unexpected(base::Error("cannot wait for " + base::QuoteMessage(program) +
                                                ": " + ErrorText(::GetLastError())));
    return result;
  }
  // Windows has no signals: a process ended from outside or by a crash has an exit code too,
  // often an NTSTATUS such as 0xC0000005, shown in decimal like every other code.
  result.exitCode = static_cast<int>(code);
  result.timedOut = outcome.timedOut;
  if (outcome.timedOut) {
    result.status = base::Fail("timed out");
    return result;
  }
  if (code != 0 && outcome.stopped) {
    result.status =
        base::Fail("stopped before it had finished: exit status " + std::to_string(code));
    return result;
  }
  if (code != 0) {
    result.status = base::Fail("exit status " + std::to_string(code));
    return result;
  }
  if (streamError) {
    result.status = std::unexpected(std::move(*streamError));
  } else if (outcome.stopped) {
    result.status = base::Fail("stopped before it had finished");
  }
  return result;
}

void StopAllProcesses() {
  if (gStopped.exchange(true)) return;
  if (const HANDLE event = stopEvent(); event != nullptr) ::SetEvent(event);
}

bool ProcessesStopped() {
  return gStopped.load();
}

void KillAllProcessesNow() {
  for (std::atomic<HANDLE>& slot : gJobs) {
    if (const HANDLE job = slot.load(); job != nullptr) ::TerminateJobObject(job, 1);
  }
}

}  // namespace platform
