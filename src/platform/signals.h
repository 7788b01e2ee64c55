// The signals that end a run from outside (a cancelled CI job, Ctrl-C, a closed terminal): taken
// over so that the run can end in order instead of at once.
//
// Implemented in signals_posix.cpp (SIGTERM, SIGINT, SIGHUP, taken by a thread of their own with
// sigwait) and signals_win32.cpp (the console's Ctrl-C, Ctrl-Break and close events).
#pragma once

#include <functional>
#include <string_view>

namespace platform {

/// Called once, on a thread of its own, with the name of the first stop signal ("SIGTERM";
/// on Windows "Ctrl-C", "Ctrl-Break" or "the closing of the console").
using StopHandler = std::function<void(std::string_view signalName)>;

/// Holds back the stop signals from now on, until WatchStopSignals takes them; one that arrives
/// meanwhile waits. A signal that the process was started ignoring (SIGHUP under nohup) stays
/// ignored. Call it first thing in the program's entry, before any thread exists (the
/// threads started later inherit what the calling thread holds back).
void HoldStopSignals();

/// Takes the stop signals that HoldStopSignals holds back (without it, does nothing). The first
/// one remembers the signal for StopSignal, calls `onStop`, then StopAllProcesses (process.h);
/// the process goes on, so that its owner can end the run in order and exit with
/// 128 + StopSignal(). A second one kills what the children left running and ends the process at
/// once with 128 + its number. Only the first call has an effect.
void WatchStopSignals(StopHandler onStop);

/// The number of the first stop signal taken; 0 while none was. On Windows, Ctrl-C counts as 2
/// (SIGINT), Ctrl-Break as 21 (SIGBREAK) and the closing of the console as 1 (SIGHUP).
int StopSignal();

}  // namespace platform
