#include "presentation/progress.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

namespace bridge {
namespace {

using testing::HasSubstr;

auditing::AuditEvent at(std::string reporter, std::string_view type, std::string message,
                        platform::TimePoint time) {
  auditing::AuditEvent event =
      auditing::NewEvent(std::move(reporter), type, auditing::kLevelInfo, std::move(message));
  event.Time = time;
  return event;
}

TEST(StatusLine, CountsAndNamesWhatRunsAndWhatWaits) {
  const platform::TimePoint t0 = platform::Now();
  RunRecord record;
  record.Add(at("lint", auditing::kEventAdapterStarted, "Starting Adapter", t0));
  record.Add(at("report", auditing::kEventAdapterStarted, "Starting Adapter", t0));
  record.Add(at("report", auditing::kEventWaitStarted,
                "Waiting for resource 'lint.findings' (producers: lint)", t0));
  record.Add(at("info", auditing::kEventAdapterStarted, "Starting Adapter", t0));
  record.Add(at("info", auditing::kEventAdapterFinished, "Adapter finished", t0));
  const ProgressCounts counts =
      CountStatuses({"done", "running", "waiting", "loaded", "queued", "failed", "skipped"});
  EXPECT_EQ(counts.total, 5);
  const platform::TimePoint now = t0 + std::chrono::milliseconds(4200);
  struct Case {
    int columns;
    std::string line;
  };
  for (const Case& c : std::vector<Case>{
           {200,
            "[2/5 done, 1 failed, 1 running, 1 waiting] lint 4.2 s, report waiting for "
            "lint.findings"},
           // Cut short of the last column so that the terminal never wraps it; 80 by default.
           {60, "[2/5 done, 1 failed, 1 running, 1 waiting] lint 4.2 s, repo"},
           {0, "[2/5 done, 1 failed, 1 running, 1 waiting] lint 4.2 s, report waiting for lint."},
           {30, "[2/5 done, 1 failed, 1 running, 1 waiting]"}}) {
    EXPECT_EQ(StatusLine(counts, record, now, c.columns, false), c.line) << c.columns;
  }
  EXPECT_THAT(StatusLine(counts, record, now, 0, true), HasSubstr("\x1b[31m, 1 failed\x1b[0m"));
}

// Rows are found by name, in the order they first appeared, whether the events made them or
// they were added to the record by hand afterwards.
TEST(RunRecordRows, AreFoundByNameHoweverTheyWereMade) {
  const platform::TimePoint t0 = platform::Now();
  RunRecord record;
  for (int i = 0; i < 300; ++i) {
    record.Add(at("a" + std::to_string(i), auditing::kEventAdapterStarted, "Starting Adapter", t0));
  }
  record.Add(at("a7", auditing::kEventAdapterFinished, "Adapter finished", t0));
  ASSERT_EQ(record.adapters.size(), 300u);
  EXPECT_EQ(record.adapters[7].name, "a7");
  ASSERT_NE(record.Find("a7"), nullptr);
  EXPECT_TRUE(record.Find("a7")->ended.has_value());
  EXPECT_FALSE(record.Find("a8")->ended.has_value());
  EXPECT_EQ(record.Find("a300"), nullptr);

  record.adapters.push_back(AdapterLife{});
  record.adapters.back().name = "by hand";
  std::swap(record.adapters[0], record.adapters[1]);
  ASSERT_NE(record.Find("by hand"), nullptr);
  EXPECT_EQ(record.Find("by hand"), &record.adapters.back());
  EXPECT_EQ(record.Find("a0"), &record.adapters[1]);
  record.Add(at("a0", auditing::kEventAdapterFinished, "Adapter finished", t0));
  EXPECT_TRUE(record.adapters[1].ended.has_value());
  EXPECT_EQ(record.adapters.size(), 301u);
}

TEST(LiveProgress, HeartbeatLinesNameEachRunningAdapter) {
  auto recorder = std::make_shared<auditing::SimpleEventRecorder>();
  std::mutex mu;
  std::string written;
  ProgressConfig config;
  config.live = false;
  config.heartbeat = std::chrono::milliseconds(1);
  config.write = [&](std::string_view text) {
    std::lock_guard lock(mu);
    written += text;
  };
  LiveProgress progress(
      recorder->Listen(), [] { return std::vector<std::string>{"running"}; }, config);
  recorder->Record(auditing::NewEvent("lint", auditing::kEventAdapterStarted, auditing::kLevelInfo,
                                      "Starting Adapter"));
  recorder->Record(auditing::NewEvent("report", auditing::kEventAdapterStarted,
                                      auditing::kLevelInfo, "Starting Adapter"));
  recorder->Record(auditing::NewEvent("report", auditing::kEventWaitStarted, auditing::kLevelInfo,
                                      "Waiting for resource 'lint.findings' (producers: lint)"));
  // Order, not time: wait (with a generous guard) until both have had a heartbeat.
  for (int i = 0; i < 60000; ++i) {
    {
      std::lock_guard lock(mu);
      if (written.find("[lint] still running (") != std::string::npos &&
          written.find("[report] still waiting for lint.findings (") != std::string::npos) {
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  progress.Stop();
  std::lock_guard lock(mu);
  EXPECT_THAT(written, HasSubstr("[lint] still running ("));
  EXPECT_THAT(written, HasSubstr(" s)\n"));
  EXPECT_THAT(written, HasSubstr("[report] still waiting for lint.findings ("));
  // Heartbeats are whole lines and never redraw in place.
  EXPECT_EQ(written.find('\r'), std::string::npos);
  recorder->Reset();
}

}  // namespace
}  // namespace bridge
