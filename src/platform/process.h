// Starting a child process with its output sent to two sinks at once, and waiting for it.
//
// Implemented in process_posix.cpp (and process_win32.cpp on Windows); the parts that are the same
// everywhere live in process.cpp.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace platform {

/// Receives one output stream of a child chunk by chunk, in arrival order, on the thread that
/// called RunProcess. A sink that returns an error is not called again for that run; the stream is
/// still read to its end and kept in memory.
using Sink = std::function<base::Status(std::string_view chunk)>;

/// What to start.
struct ProcessSpec {
  /// The program: a name without a path separator is looked up on the search path ("PATH");
  /// a name holding one is used as it stands (relative to the working directory).
  std::string program = {};
  /// The arguments after the program name, each handed over as one argument, unchanged; no
  /// shell is involved.
  std::vector<std::string> args = {};
  /// Optional sinks for standard output and standard error, besides the memory buffers.
  Sink stdoutSink = {};
  Sink stderrSink = {};
  /// "NAME=VALUE" entries that the child's environment holds besides the inherited ones; an
  /// inherited variable of the same name is replaced.
  std::vector<std::string> environment = {};
  /// When above zero: how long the child may run. Then its process group (job object on
  /// Windows), the processes it started included, is ended as a stop ends it, and the run fails
  /// with `timedOut` set.
  std::chrono::milliseconds timeout{0};
  /// False: standard output goes to `stdoutSink` alone and `stdoutText` stays empty, for a
  /// caller that keeps what it needs of a stream too long to hold in memory.
  bool keepStdout = true;
};

/// What happened to one child.
struct ProcessResult {
  /// True when the child was started.
  bool started = false;
  /// The exit code of a child that exited; -1 when it was not started or a signal ended it.
  int exitCode = -1;
  /// The signal that ended the child; 0 when none did.
  int signal = 0;
  /// Everything the child wrote to standard output and standard error, complete in every case
  /// (standard output only with `keepStdout`).
  std::string stdoutText;
  std::string stderrText;
  /// True when the child had ended but a process it started still held one of its output
  /// streams open, so that the rest of that stream was not read (see RunProcess).
  bool outputHeld = false;
  /// True when the child was ended because it ran past `timeout`.
  bool timedOut = false;
  /// Success exactly when the child was started, exited with code 0 and every sink took every
  /// chunk. Otherwise the first that applies of:
  ///  - the program cannot be found or started: a text naming the program and the reason;
  ///  - it exited with code N != 0: "exit status N" (see ExitStatusText);
  ///  - a signal ended it: "signal: " and the signal's description, e.g. "signal: Killed";
  ///  - the child could not be waited for, an output pipe could not be read, or a sink failed:
  ///    that error.
  base::Status status;
};

/// Starts `spec.program` with `spec.args`, standard input empty, and the working directory and
/// environment of the running process. Standard output and standard error each come through
/// their own pipe; both are read at once so that a child filling one of them never blocks, and
/// each chunk is appended to its buffer and handed to its sink as it arrives. Returns when the
/// child has ended and both streams are closed, or, when a process that the child started keeps
/// a stream open, soon after the child has ended: what arrives until the streams have been quiet
/// for a moment (at most a few seconds) is read, the rest is not, and `outputHeld` tells.
///
/// The child runs in a process group of its own (a job object on Windows) that the processes it
/// starts belong to as well; those that outlive the child are left running.
///
/// Safe to call from many threads at once: a child receives only its own three standard
/// streams, never another child's pipes or other files of this process. Every file descriptor
/// opened here is closed and the child is waited for on every way out.
ProcessResult RunProcess(const ProcessSpec& spec);

/// Stops every child that RunProcess runs now and refuses to start any later one, for a run that
/// is being ended: each child's process group is sent SIGTERM, and SIGKILL if it has not ended
/// after a grace of two seconds (on Windows its job is ended at once). A stopped child's run
/// fails even when the child exits with code 0; its output up to then is kept. Safe to call from
/// any thread; later calls do nothing.
void StopAllProcesses();

/// True once StopAllProcesses has been called.
bool ProcessesStopped();

/// Kills the process groups (jobs) of every child running now, at once and without waiting; for
/// a process that ends the next moment. Takes no lock and allocates nothing.
void KillAllProcessesNow();

/// The environment of a child of `spec`: the running process's variables (Environment of
/// system.h) with `spec.environment` laid over them, names compared as the platform does
/// (ignoring letter case on Windows).
std::vector<std::string> ChildEnvironment(const ProcessSpec& spec);

/// The program and its arguments joined by single blanks, as a command line is shown in logs.
std::string CommandLineText(const std::string& program, const std::vector<std::string>& args);

/// The text of the error for a child that exited with `code`: "exit status <code>".
std::string ExitStatusText(int code);

}  // namespace platform
