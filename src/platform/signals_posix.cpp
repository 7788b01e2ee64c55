// POSIX implementation of signals.h: the stop signals are blocked in every thread and taken by
// one thread with sigwait, so that no handler runs in signal context and the clean-up runs as
// ordinary code.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/process.h"
#include "platform/signals.h"

namespace platform {

namespace {

std::atomic<bool> gHeld{false};
std::atomic<int> gStopSignal{0};

/// The stop signals taken over: those this process was not started ignoring. A signal that was
/// ignored at start (SIGHUP under nohup, SIGINT of a background job) stays ignored.
sigset_t gStopSet;

sigset_t stopSignals() {
  return gStopSet;
}

std::string_view signalName(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}

int waitForStopSignal(const sigset_t& set) {
  int signal = 0;
  while (::sigwait(&set, &signal) != 0) {
  }
  return signal;
}

}  // namespace

void HoldStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaddset(&set, signal);
  }
  gStopSet = set;
  if (::pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0) gHeld.store(true);
}

void WatchStopSignals(StopHandler onStop) {
  if (!gHeld.load()) return;
  static std::once_flag once;
  std::call_once(once, [&onStop] {
    std::thread([onStop = std::move(onStop)] {
      const sigset_t set = stopSignals();
      const int first = waitForStopSignal(set);
      gStopSignal.store(first);
      // The owner hears of it first, so that what it records comes before the tools' ends.
      if (onStop) onStop(signalName(first));
      StopAllProcesses();
      const int second = waitForStopSignal(set);
      KillAllProcessesNow();
      ::_exit(128 + second);
    }).detach();
  });
}

int StopSignal() {
  return gStopSignal.load();
}

}  // namespace platform
