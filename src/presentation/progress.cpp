#include "presentation/progress.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "common/adapter_status.h"
#include "platform/system.h"
#include "presentation/ci_folding.h"

namespace bridge {

namespace {

constexpr int kDefaultColumns = 80;

// The line on screen, shared by the drawer and the console's prints. Only the live line uses it.
struct ScreenLine {
  std::mutex mu;
  bool shown = false;
  std::string text;  // the line as drawn, without the leading "\r"
  std::string erase;
  std::function<void(std::string_view)> write;
};

ScreenLine& screen() {
  static auto* line = new ScreenLine;
  return *line;
}

// Cuts `text` to `columns` characters, counting a UTF-8 sequence as one.
std::string cut(const std::string& text, int columns) {
  int seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen == columns) return text.substr(0, i);
    ++seen;
  }
  return text;
}

}  // namespace

std::optional<ProgressConfig> ProgressFor(ProgressMode mode) {
  if (mode == ProgressMode::Never) return std::nullopt;
  const bool dumb = platform::GetEnv("TERM") == "dumb";
  ProgressConfig config;
  const bool terminal = platform::StderrIsTerminal();
  config.live = mode == ProgressMode::Always || (terminal && !dumb);
  config.cursorControl = !dumb;
  config.colour = config.live && terminal && !dumb && platform::GetEnv("NO_COLOR").empty();
  config.columns = terminal ? platform::StderrColumns() : 0;
  return config;
}

ProgressCounts CountStatuses(const std::vector<std::string>& statuses) {
  ProgressCounts counts;
  for (const std::string& status : statuses) {
    using namespace common;
    if (status == kStatusLoaded || status == kStatusSkipped || status.empty()) continue;
    ++counts.total;
    if (status == kStatusDone) {
      ++counts.done;
    } else if (status == kStatusFailed || status == kStatusKilled) {
      ++counts.failed;
    } else if (status == kStatusRunning || status == kStatusInitializing) {
      ++counts.running;
    } else if (status == kStatusWaiting) {
      ++counts.waiting;
    }
  }
  return counts;
}

std::string StatusLine(const ProgressCounts& counts, const RunRecord& record,
                       platform::TimePoint now, int columns, bool colour) {
  const auto paint = [colour](std::string text, const char* code) {
    return colour ? fmt::format("\x1b[{}m{}\x1b[0m", code, text) : text;
  };
  std::string head = fmt::format("{}/{} done", counts.done + counts.failed, counts.total);
  std::string plainHead = head;
  auto add = [&](int n, std::string_view what, const char* code) {
    if (n == 0) return;
    const std::string part = fmt::format(", {} {}", n, what);
    plainHead += part;
    head += paint(part, code);
  };
  add(counts.failed, "failed", "31");
  add(counts.running, "running", "36");
  add(counts.waiting, "waiting", "33");
  std::string tail;
  for (const AdapterLife& adapter : record.adapters) {
    if (!adapter.started || adapter.ended) continue;
    tail += tail.empty() ? " " : ", ";
    if (adapter.Waiting()) {
      tail += adapter.name + " waiting for " + adapter.waits.back().key;
    } else {
      tail += fmt::format("{} {:.1f} s", adapter.name, adapter.Duration(now).count());
    }
  }
  const int width = columns > 0 ? columns : kDefaultColumns;
  // The cut leaves the last column free, so the terminal never wraps the line.
  const int room = width - 1 - static_cast<int>(plainHead.size()) - 2;
  return "[" + head + "]" + (room > 0 ? cut(tail, room) : std::string());
}

struct LiveProgress::Shared {
  // The events that change the status, a batch of the reader's at a time.
  std::shared_ptr<common::Channel<std::vector<auditing::AuditEvent>>> events =
      common::Channel<std::vector<auditing::AuditEvent>>::Unbounded();
  std::function<std::vector<std::string>()> statuses;
  ProgressConfig config;
};

LiveProgress::LiveProgress(auditing::EventStream stream,
                           std::function<std::vector<std::string>()> statuses,
                           ProgressConfig config)
    : shared_(std::make_shared<Shared>()) {
  shared_->statuses = std::move(statuses);
  shared_->config = std::move(config);
  if (!shared_->config.write) {
    shared_->config.write = [](std::string_view text) { Console::Standard().PrintErr(text); };
  }
  // The stream ends only when the recorder is reset, at the very end of the process; the reader
  // keeps only the events that change the status and stops passing them on once closed.
  // The status changes of a busy run reach the drawer in batches: it draws on its own tick.
  stream.SetBatchWindow(std::chrono::milliseconds(20));
  // They are handed over once the reader has caught up, so the drawer wakes once a batch; in
  // a flood of lines that it reads behind the writer, at least every few thousand events.
  std::thread([stream = std::move(stream), events = shared_->events]() mutable {
    constexpr std::size_t kHeldAtMost = 4096;  // events read while a batch waits
    std::vector<auditing::AuditEvent> batch;
    std::size_t held = 0;
    while (const auditing::AuditEvent* event = stream.Next()) {
      const std::string_view type = event->EventType;
      if (type == auditing::kEventAdapterStarted || type == auditing::kEventAdapterFinished ||
          type == auditing::kEventAdapterFailed || type == auditing::kEventWaitStarted ||
          type == auditing::kEventWaitEnded) {
        batch.push_back(*event);
      }
      if (batch.empty()) continue;
      if (stream.Pending() > 0 && ++held < kHeldAtMost) continue;
      held = 0;
      if (!events->Send(std::exchange(batch, {}))) break;
    }
  }).detach();

  if (shared_->config.live) {
    ScreenLine& line = screen();
    std::lock_guard lock(line.mu);
    line.write = shared_->config.write;
    line.erase = shared_->config.cursorControl ? "\r\x1b[K" : "\r" + std::string(79, ' ') + "\r";
  }

  drawer_ = std::thread([state = shared_] {
    const ProgressConfig& config = state->config;
    RunRecord record;
    std::map<std::string, long long> beats;  // heartbeats printed per adapter
    // In a CI service's log a name stays on its line and nothing in it acts on the log.
    const CiService service = DetectCiService();
    auto name = [&](const std::string& text) {
      return service == CiService::None ? text : EscapeLineBreaks(text);
    };
    const auto tick =
        config.live ? config.redraw : std::min(config.heartbeat, std::chrono::milliseconds(500));
    auto draw = [&] {
      const platform::TimePoint now = platform::Now();
      if (config.live) {
        const std::string text = StatusLine(CountStatuses(state->statuses()), record, now,
                                            config.columns, config.colour);
        ScreenLine& line = screen();
        std::lock_guard lock(line.mu);
        line.text = text;
        line.shown = true;
        line.write(line.erase + text);
        return;
      }
      std::string lines;
      for (const AdapterLife& adapter : record.adapters) {
        if (!adapter.started || adapter.ended) continue;
        const auto beat = static_cast<long long>(adapter.Duration(now) / config.heartbeat);
        if (beat <= beats[adapter.name]) continue;
        beats[adapter.name] = beat;
        const double seconds = std::chrono::duration<double>(config.heartbeat * beat).count();
        lines += adapter.Waiting()
                     ? fmt::format("[{}] still waiting for {} ({:g} s)\n", name(adapter.name),
                                   name(adapter.waits.back().key), seconds)
                     : fmt::format("[{}] still running ({:g} s)\n", name(adapter.name), seconds);
      }
      if (!lines.empty()) config.write(ShieldedFromCommands(service, std::move(lines)));
    };
    auto next = std::chrono::steady_clock::now() + tick;
    for (;;) {
      common::Received<std::vector<auditing::AuditEvent>> got = state->events->ReceiveUntil(next);
      if (got.status == common::ReceiveStatus::Closed) break;
      if (got.value) {
        for (const auditing::AuditEvent& event : *got.value) record.Add(event);
      }
      if (std::chrono::steady_clock::now() < next) continue;
      draw();
      next = std::chrono::steady_clock::now() + tick;
    }
    if (config.live) {
      ScreenLine& line = screen();
      std::lock_guard lock(line.mu);
      if (line.shown) line.write(line.erase);
      line.shown = false;
      line.text.clear();
    }
  });
}

LiveProgress::~LiveProgress() {
  Stop();
}

void LiveProgress::Stop() {
  shared_->events->Close();
  if (drawer_.joinable()) drawer_.join();
}

void PrintBesideStatus(const Console& console, std::string_view text, bool toStderr) {
  auto print = [&] {
    if (toStderr) {
      console.PrintErr(text);
      std::fflush(stderr);
    } else {
      console.Print(text);
      std::fflush(stdout);
    }
  };
  ScreenLine& line = screen();
  std::lock_guard lock(line.mu);
  if (!line.shown) {
    print();
    return;
  }
  line.write(line.erase);
  std::fflush(stderr);
  print();
  line.write(line.text);
}

}  // namespace bridge
