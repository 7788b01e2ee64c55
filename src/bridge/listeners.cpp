// The console and file listeners.
#include "bridge/listeners.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include "platform/file.h"
#include "presentation/ci_folding.h"
#include "presentation/progress.h"
#include "wildcards/match.h"

namespace bridge {

namespace {

// Past this size a listener writes what it has collected even when more events are waiting.
constexpr std::size_t kBufferLimit = 64 * 1024;

// How late a listener that has caught up may take the next events (EventStream's batch
// window): a busy run then wakes each listener once a window, not once an event, and no one
// sees lines this late on a console or in a log being followed.
constexpr std::chrono::milliseconds kListenerBatch{20};

auditing::EventStream batched(auditing::EventStream stream) {
  stream.SetBatchWindow(kListenerBatch);
  return stream;
}

// The console's decision for one set of log modes, made once for the set rather than per event.
class ConsoleFilter {
 public:
  explicit ConsoleFilter(const std::vector<std::string>& modes)
      : quiet_(modes.empty()),
        verbose_(wildcards::Contains(modes, auditing::kModeVerbose)),
        debug_(wildcards::Contains(modes, auditing::kModeDebug)) {}

  bool Shows(std::string_view level, std::string_view eventType) const {
    const bool debugLevel = level == auditing::kLevelDebug;
    if (quiet_ && !debugLevel) return !hiddenWhenQuiet(eventType);
    if (verbose_ && !debug_ && !debugLevel) return true;
    if (debug_) {
      return eventType != auditing::kEventResourceSet &&
             eventType != auditing::kEventResourceOverwritten;
    }
    return false;
  }

 private:
  // The events only the verbose mode shows.
  static bool hiddenWhenQuiet(std::string_view eventType) {
    return eventType == auditing::kEventIllegalGet || eventType == auditing::kEventResourceSet ||
           eventType == auditing::kEventResourceOverwritten ||
           eventType == auditing::kEventAppend || eventType == auditing::kEventCacheMiss;
  }

  bool quiet_;
  bool verbose_;
  bool debug_;
};

}  // namespace

bool consoleShows(const std::vector<std::string>& modes, std::string_view level,
                  std::string_view eventType) {
  return ConsoleFilter(modes).Shows(level, eventType);
}

namespace {

// Hands `handle` every event of `stream` until it ends, and calls `caughtUp` each time the
// listener has handled everything recorded so far. Events already recorded are taken as one
// batch, so the recorder's count is read once per batch rather than once per event.
template <class Handle, class CaughtUp>
void drain(auditing::EventStream& stream, Handle handle, CaughtUp caughtUp) {
  while (const auditing::AuditEvent* event = stream.Next()) {
    handle(*event);
    for (std::size_t ready = stream.Pending(); ready > 0; ready = stream.Pending()) {
      for (; ready > 0; --ready) handle(*stream.Next());
    }
    caughtUp();
  }
}

}  // namespace

std::shared_ptr<donesignal::DoneSignal> writeToConsoleListener(Bridge& bridge) {
  auto done = donesignal::DoneSignal::Unbuffered();
  std::thread([stream = batched(bridge.manager->Listen()), recorder = bridge.recorder, done,
               toStderr = bridge.consoleOnStderr, console = bridge.console]() mutable {
    // The filter of the modes as they stand, made again whenever a mode has been added.
    std::size_t modeCount = 0;
    ConsoleFilter filter({});
    // Shown lines are collected and printed together once the listener has caught up (or the
    // buffer is full): one print per batch, and lines reach a pipe or file without waiting for
    // the process to end.
    std::string lines;
    OutputFolder folder(DetectCiService());
    auditing::EventFormatter format;
    // A group ends once the listener has caught up: a block of output lines is recorded whole.
    auto print = [&](bool caughtUp) {
      if (caughtUp) folder.Close(lines);
      if (lines.empty()) return;
      PrintBesideStatus(console, lines, toStderr);
      lines.clear();
    };
    drain(
        stream,
        [&](const auditing::AuditEvent& event) {
          // The modes are looked at for every event: a mode switched on meanwhile applies from
          // the next event.
          if (const std::size_t count = recorder->LogModeCount(); count != modeCount) {
            const std::vector<std::string> modes = recorder->GetLogModes();
            modeCount = modes.size();
            filter = ConsoleFilter(modes);
          }
          if (filter.Shows(event.Level, event.EventType)) {
            folder.Before(event, lines);
            format.AppendTo(event, lines);
            lines += '\n';
            folder.After(event, lines);
            if (lines.size() >= kBufferLimit) print(false);
          }
        },
        [&] { print(true); });
    print(true);
    done->Send({});
  }).detach();
  return done;
}

common::Result<std::shared_ptr<donesignal::DoneSignal>> writeToFileListener(Bridge& bridge) {
  auto file = platform::OpenForWriting(bridge.logFile, 0666);
  if (!file) return common::Fail(std::move(file.error()));
  auto done = donesignal::DoneSignal::Unbuffered();
  std::thread([stream = batched(bridge.manager->Listen()), file = std::move(*file), done,
               console = bridge.console]() mutable {
    // Events are written together once the listener has caught up (or the buffer is full), so
    // a chatty run costs one write per batch rather than per line.
    std::string buffer;
    auditing::EventFormatter format;
    // A file that takes no write (a full disk) is said once, on standard error, however many
    // batches fail after it.
    bool failed = false;
    auto report = [&](const common::Status& status) {
      if (status || failed) return;
      failed = true;
      console.LogErr(status.error().Text());
    };
    auto flush = [&] {
      if (buffer.empty()) return;
      report(file.Write(buffer));
      buffer.clear();
    };
    drain(
        stream,
        [&](const auditing::AuditEvent& event) {
          format.AppendTo(event, buffer);
          buffer += '\n';
          if (buffer.size() >= kBufferLimit) flush();
        },
        flush);
    flush();
    report(file.Close());
    done->Send({});
  }).detach();
  return done;
}

}  // namespace bridge
