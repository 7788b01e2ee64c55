// The console and file listeners.
#include "bridge/listeners.h"

#include <cstdio>
#include <set>
#include <thread>
#include <utility>

#include "common/utils/helpers.h"
#include "platform/file.h"

namespace bridge {

namespace {

// Past this size a listener writes what it has collected even when more events are waiting.
constexpr std::size_t kBufferLimit = 64 * 1024;

std::set<std::string, std::less<>> verboseLogModes() {
  return {std::string(auditing::kEventIllegalGet), std::string(auditing::kEventResourceSet),
          std::string(auditing::kEventResourceOverwritten), std::string(auditing::kEventAppend)};
}

bool consoleShows(const std::vector<std::string>& modes, std::string_view level,
                  std::string_view eventType, const std::set<std::string, std::less<>>& hidden) {
  const bool verbose = utils::Contains(modes, auditing::kModeVerbose);
  const bool debug = utils::Contains(modes, auditing::kModeDebug);
  const bool debugLevel = level == auditing::kLevelDebug;
  if (modes.empty() && !debugLevel) return !hidden.contains(eventType);
  if (verbose && !debug && !debugLevel) return true;
  if (debug) {
    return eventType != auditing::kEventResourceSet &&
           eventType != auditing::kEventResourceOverwritten;
  }
  return false;
}

}  // namespace

bool consoleShows(const std::vector<std::string>& modes, std::string_view level,
                  std::string_view eventType) {
  return consoleShows(modes, level, eventType, verboseLogModes());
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

std::shared_ptr<testutils::DoneSignal> writeToConsoleListener(Bridge& bridge) {
  auto done = testutils::DoneSignal::Unbuffered();
  std::thread([stream = bridge.manager->Listen(), recorder = bridge.recorder, done]() mutable {
    const auto hidden = verboseLogModes();
    // Shown lines are collected and printed together once the listener has caught up (or the
    // buffer is full): one print per batch, and lines reach a pipe or file without waiting for
    // the process to end.
    std::string lines;
    auto print = [&] {
      if (lines.empty()) return;
      logf(lines);
      lines.clear();
      std::fflush(stdout);
    };
    drain(
        stream,
        [&](const auditing::AuditEvent& event) {
          // The modes are read anew for every event: a mode switched on meanwhile applies from
          // the next event.
          if (consoleShows(recorder->GetLogModes(), event.Level, event.EventType, hidden)) {
            event.AppendTo(lines);
            lines += '\n';
            if (lines.size() >= kBufferLimit) print();
          }
        },
        print);
    print();
    done->Send({});
  }).detach();
  return done;
}

common::Result<std::shared_ptr<testutils::DoneSignal>> writeToFileListener(Bridge& bridge) {
  auto file = platform::OpenForWriting(bridge.logFile, 0666);
  if (!file) return common::Fail(std::move(file.error()));
  auto done = testutils::DoneSignal::Unbuffered();
  std::thread([stream = bridge.manager->Listen(), file = std::move(*file), done]() mutable {
    // Events are written together once the listener has caught up (or the buffer is full), so
    // a chatty run costs one write per batch rather than per line.
    std::string buffer;
    auto flush = [&] {
      if (buffer.empty()) return;
      if (auto written = file.Write(buffer); !written) log(written.error().Text());
      buffer.clear();
    };
    drain(
        stream,
        [&](const auditing::AuditEvent& event) {
          event.AppendTo(buffer);
          buffer += '\n';
          if (buffer.size() >= kBufferLimit) flush();
        },
        flush);
    flush();
    if (auto closed = file.Close(); !closed) log(closed.error().Text());
    done->Send({});
  }).detach();
  return done;
}

}  // namespace bridge
