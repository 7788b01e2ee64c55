// Windows implementation of signals.h on the console's control handler. The system calls the
// handler on a thread of its own, so the clean-up runs as ordinary code there.
#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <utility>

#include "platform/process.h"
#include "platform/signals.h"

namespace platform {

namespace {

std::atomic<int> gStopSignal{0};

/// The handler to call, and the name of a stop signal that came before there was one. Guarded
/// by the lock: the console's thread and the caller of WatchStopSignals meet here.
struct Watch {
  std::mutex mu;
  StopHandler onStop;
  bool watching = false;
  std::string pendingName;
};

Watch& watch() {
  static Watch w;
  return w;
}

BOOL WINAPI onConsoleControl(DWORD type) {
  int signal = 0;
  const char* name = nullptr;
  switch (type) {
    case CTRL_C_EVENT:
      signal = 2;  // SIGINT
      name = "Ctrl-C";
      break;
    case CTRL_BREAK_EVENT:
      signal = 21;  // SIGBREAK
      name = "Ctrl-Break";
      break;
    case CTRL_CLOSE_EVENT:
      signal = 1;  // SIGHUP
      name = "the closing of the console";
      break;
    default:
      return FALSE;
  }
  int none = 0;
  if (!gStopSignal.compare_exchange_strong(none, signal)) {
    KillAllProcessesNow();
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(128 + signal));
    return TRUE;
  }
  {
    // The owner hears of it first, so that what it records comes before the tools' ends.
    Watch& w = watch();
    std::lock_guard lock(w.mu);
    if (w.watching) {
      if (w.onStop) w.onStop(name);
    } else {
      w.pendingName = name;
    }
  }
  StopAllProcesses();
  // The system ends the process as soon as the handler of a closing console returns; waiting
  // here lets the run write its outputs and end the process itself (the system gives it a few
  // seconds).
  if (type == CTRL_CLOSE_EVENT) ::Sleep(INFINITE);
  return TRUE;
}

}  // namespace

void HoldStopSignals() {
  ::SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

void WatchStopSignals(StopHandler onStop) {
  Watch& w = watch();
  std::lock_guard lock(w.mu);
  if (w.watching) return;
  w.watching = true;
  w.onStop = std::move(onStop);
  if (!w.pendingName.empty() && w.onStop) w.onStop(w.pendingName);
}

int StopSignal() {
  return gStopSignal.load();
}

}  // namespace platform
