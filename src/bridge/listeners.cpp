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

// Past this size the file listener writes its buffer even when more events are waiting.
constexpr std::size_t kFileBufferLimit = 64 * 1024;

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

std::shared_ptr<testutils::DoneSignal> writeToConsoleListener(Bridge& bridge) {
  auto done = testutils::DoneSignal::Unbuffered();
  std::thread([stream = bridge.manager->Listen(), recorder = bridge.recorder, done]() mutable {
    const auto hidden = verboseLogModes();
    while (const auditing::AuditEvent* event = stream.Next()) {
      // The modes are read anew for every event: a mode switched on meanwhile applies from here.
      if (consoleShows(recorder->GetLogModes(), event->Level, event->EventType, hidden)) {
        log(event->String());
      }
      // Lines reach a pipe or file as soon as the listener has caught up, not only at exit.
      if (stream.Pending() == 0) std::fflush(stdout);
    }
    std::fflush(stdout);
    done->Send({});
  }).detach();
  return done;
}

common::Result<std::shared_ptr<testutils::DoneSignal>> writeToFileListener(Bridge& bridge) {
  auto file = platform::OpenForWriting(bridge.logFile, 0666);
  if (!file) return common::Fail(std::move(file.error()));
  auto done = testutils::DoneSignal::Unbuffered();
  std::thread([stream = bridge.manager->Listen(), file = std::move(*file), done]() mutable {
    // Events are collected and written together once the listener has caught up (or the
    // buffer is full), so a chatty run costs one write per batch rather than per line.
    std::string buffer;
    auto flush = [&] {
      if (buffer.empty()) return;
      if (auto written = file.Write(buffer); !written) log(written.error().Text());
      buffer.clear();
    };
    while (const auditing::AuditEvent* event = stream.Next()) {
      buffer += event->String();
      buffer += '\n';
      if (stream.Pending() == 0 || buffer.size() >= kFileBufferLimit) flush();
    }
    flush();
    if (auto closed = file.Close(); !closed) log(closed.error().Text());
    done->Send({});
  }).detach();
  return done;
}

}  // namespace bridge
