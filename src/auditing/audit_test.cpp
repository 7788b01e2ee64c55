#include "auditing/audit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/system.h"

namespace auditing {
namespace {

using namespace std::chrono;

AuditEvent numbered(int n, std::string reporter = "Bridge") {
  return NewEvent(std::move(reporter), kEventMessage, kLevelInfo, std::to_string(n));
}

// Reads a stream to its end.
std::vector<std::string> drain(EventStream& stream) {
  std::vector<std::string> messages;
  while (const AuditEvent* event = stream.Next()) messages.push_back(event->Message);
  return messages;
}

std::vector<std::string> messagesOf(const std::vector<AuditEvent>& events) {
  std::vector<std::string> messages;
  for (const AuditEvent& event : events) messages.push_back(event.Message);
  return messages;
}

std::vector<std::string> range(int from, int to) {
  std::vector<std::string> messages;
  for (int i = from; i < to; ++i) messages.push_back(std::to_string(i));
  return messages;
}

TEST(AuditEventTest, ConstructorsFillTypeLevelReporterAndMessage) {
  const common::Value secret("hunter2");
  const common::Value list(std::vector<int64_t>{1, 2});
  struct Case {
    AuditEvent event;
    std::string_view type, level, reporter, message;
  };
  const Case cases[] = {
      {AdapterFailedEvent(std::nullopt), "AdapterFailed", "ERROR", "",
       "Adapter failed: Unknown error"},
      {AdapterFailedEvent(common::Error("exit status 3").Wrap("running lint")), "AdapterFailed",
       "ERROR", "", "Adapter failed: running lint: exit status 3"},
      {IllegalGetEvent("lint", "project.name"), "IllegalGet", "ERROR", "lint",
       "Adapter attempted to get a resource it does not consume: project.name"},
      {ResourceSetEvent("lint", "project.name"), "ResourceSet", "INFO", "lint",
       "Provided value for resource 'project.name'"},
      {ResourceAppendEvent("Command line argument", "a.list"), "Append", "INFO",
       "Command line argument", "Added entry to resource 'a.list'"},
      {ResourceOverWriteEvent("--state argument", "project.name"), "ResourceOverwritten", "WARNING",
       "--state argument", "Resource 'project.name' has been overwritten"},
      {DebugSetEvent("lint", "project.name", list, false), "DebugResourceSet", "DEBUG", "lint",
       "Provided value '[1 2]' for resource 'project.name'"},
      {DebugOverWriteEvent("lint", "project.name", common::Value(int64_t{42}), false),
       "DebugResourceOverwritten", "DEBUG", "lint",
       "Resource 'project.name' has been overwritten with value '42'"},
      {DebugAppendEvent("Environment Variable", "a.list", common::Value("x"), false),
       "DebugResourceAppend", "DEBUG", "Environment Variable",
       "Added entry 'x' to resource 'a.list'"},
      // A sensitive value is left out: the message is the plain event's.
      {DebugSetEvent("lint", "db.password", secret, true), "DebugResourceSet", "DEBUG", "lint",
       "Provided value for resource 'db.password'"},
      {DebugOverWriteEvent("lint", "db.password", secret, true), "DebugResourceOverwritten",
       "DEBUG", "lint", "Resource 'db.password' has been overwritten"},
      {DebugAppendEvent("lint", "db.password", secret, true), "DebugResourceAppend", "DEBUG",
       "lint", "Added entry to resource 'db.password'"},
      // Texts that look like formats are carried as they are.
      {ResourceSetEvent("a%sb", "k%d{}"), "ResourceSet", "INFO", "a%sb",
       "Provided value for resource 'k%d{}'"},
      {DebugSetEvent("x", "k", common::Value("%v {0}"), false), "DebugResourceSet", "DEBUG", "x",
       "Provided value '%v {0}' for resource 'k'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.event.EventType, c.type);
    EXPECT_EQ(c.event.Level, c.level);
    EXPECT_EQ(c.event.Reporter, c.reporter);
    EXPECT_EQ(c.event.Message, c.message);
    EXPECT_EQ(c.event.Message.find("hunter2"), std::string::npos);
  }
}

TEST(AuditEventTest, ConstructorsStampTheCurrentTime) {
  const platform::TimePoint before = platform::Now();
  const AuditEvent event = ResourceSetEvent("lint", "k");
  const platform::TimePoint after = platform::Now();
  EXPECT_LE(before, event.Time);
  EXPECT_LE(event.Time, after);
}

// Formats under a fixed zone and restores the process's zone afterwards.
class AuditEventTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = platform::LookupEnv("TZ");
    ASSERT_TRUE(platform::SetEnv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3").has_value());
    tzset();
  }
  void TearDown() override {
    if (saved_) {
      (void)platform::SetEnv("TZ", *saved_);
    } else {
      (void)platform::UnsetEnv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// 2021-08-16 07:15 UTC is 09:15 in central European summer time.
platform::TimePoint at(microseconds afterQuarterPast) {
  return platform::TimePoint(sys_days(2021y / August / 16) + 7h + 15min + afterQuarterPast);
}

TEST_F(AuditEventTextTest, LevelIsShownExceptForOutput) {
  struct Case {
    AuditEvent event;
    std::string_view text;
  };
  const Case cases[] = {
      {{"Bridge", at(123456us), "NewAdapterAdded", "New adapter loaded: lint", "INFO"},
       "2021-08-16 09:15:00.1234 CEST [Bridge] INFO: New adapter loaded: lint"},
      {{"lint", at(1s + 4200us), "Message", "3 files checked", "OUTPUT"},
       "2021-08-16 09:15:01.0042 CEST [lint] 3 files checked"},
      {{"lint", at(0us), "AdapterFailed", "Adapter failed: boom", "ERROR"},
       "2021-08-16 09:15:00.0000 CEST [lint] ERROR: Adapter failed: boom"},
      {{"Bridge", at(0us), "Message", "careful", "WARNING"},
       "2021-08-16 09:15:00.0000 CEST [Bridge] WARNING: careful"},
      {{"x", at(0us), "DebugResourceSet", "m", "DEBUG"},
       "2021-08-16 09:15:00.0000 CEST [x] DEBUG: m"},
      // Levels compare exactly: only "OUTPUT" drops the level.
      {{"x", at(0us), "Message", "m", "output"}, "2021-08-16 09:15:00.0000 CEST [x] output: m"},
      // An empty reporter is printed as it is.
      {{"", at(0us), "Message", "m", "INFO"}, "2021-08-16 09:15:00.0000 CEST [] INFO: m"},
      // A percent sign or braces in a message are not a format.
      {{"lint", at(0us), "Message", "100% done %s %d {} {0}", "OUTPUT"},
       "2021-08-16 09:15:00.0000 CEST [lint] 100% done %s %d {} {0}"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.event.String(), c.text);
  // A formatter that keeps the head of the last event writes the same texts, however the
  // events follow one another.
  auditing::EventFormatter format;
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      std::string text = "before ";
      format.AppendTo(c.event, text);
      EXPECT_EQ(text, "before " + std::string(c.text));
      text.clear();
      format.AppendTo(c.event, text);
      EXPECT_EQ(text, c.text);
    }
  }
}

TEST(SimpleEventRecorderTest, LateListenerReceivesHistoryInOrderBeforeNewEvents) {
  SimpleEventRecorder recorder;
  for (int i = 0; i < 10; ++i) recorder.Record(numbered(i));
  EventStream late = recorder.Listen();
  recorder.Record(numbered(10));
  recorder.Reset();
  EXPECT_EQ(drain(late), range(0, 11));
}

// A listener that attaches while another thread records sees every event exactly once: what
// came before it through the history, the rest live.
TEST(SimpleEventRecorderTest, ListenerAttachingDuringRecordingMissesNothing) {
  SimpleEventRecorder recorder;
  EventStream progress = recorder.Listen();
  constexpr int kEvents = 20000;
  std::thread writer([&] {
    for (int i = 0; i < kEvents; ++i) recorder.Record(numbered(i));
  });
  while (progress.Pending() < kEvents / 2) std::this_thread::yield();
  EventStream late = recorder.Listen();
  writer.join();
  recorder.Reset();
  EXPECT_EQ(drain(late), range(0, kEvents));
}

TEST(SimpleEventRecorderTest, ListenersSeeOneOrderWhileSeveralThreadsRecord) {
  SimpleEventRecorder recorder;
  EventStream reading = recorder.Listen();
  EventStream idle = recorder.Listen();
  std::vector<std::string> readWhileRecording;
  std::thread reader([&] { readWhileRecording = drain(reading); });

  constexpr int kThreads = 4;
  constexpr int kPerThread = 5000;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        recorder.Record(
            NewEvent("w", kEventMessage, kLevelInfo, std::to_string(t) + ":" + std::to_string(i)));
      }
    });
  }
  for (std::thread& w : writers) w.join();
  recorder.Reset();
  reader.join();

  const std::vector<std::string> history = messagesOf(recorder.History());
  ASSERT_EQ(history.size(), std::size_t{kThreads * kPerThread});
  EXPECT_EQ(readWhileRecording, history);
  EXPECT_EQ(drain(idle), history);

  // Each thread's events keep the order in which that thread recorded them.
  std::vector<int> next(kThreads, 0);
  for (const std::string& m : history) {
    const int t = std::stoi(m.substr(0, m.find(':')));
    EXPECT_EQ(m, std::to_string(t) + ":" + std::to_string(next[t]++));
  }
}

// A stream with a batch window reads the same events in the same order as one without, from
// writers on several threads; and the end of the recorder ends it at once, even inside a window
// far longer than the test (a missed wake-up would hang the test).
TEST(SimpleEventRecorderTest, BatchedStreamsMissNothingAndEndAtOnceOnReset) {
  for (const milliseconds window : {milliseconds(1), milliseconds(hours(24))}) {
    SCOPED_TRACE(window.count());
    SimpleEventRecorder recorder;
    EventStream batched = recorder.Listen();
    batched.SetBatchWindow(window);
    std::vector<std::string> read;
    std::atomic<bool> first = false;
    std::thread reader([&] {
      while (const AuditEvent* event = batched.Next()) {
        read.push_back(event->Message);
        first = true;
      }
    });
    recorder.Record(numbered(0));
    while (!first) std::this_thread::yield();  // the reader's window is open now
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t) {
      writers.emplace_back([&] {
        for (int i = 0; i < 1000; ++i) recorder.Record(numbered(1));
      });
    }
    for (std::thread& w : writers) w.join();
    recorder.Reset();
    reader.join();
    ASSERT_EQ(read.size(), 3001u);
    EXPECT_EQ(read, messagesOf(recorder.History()));
  }
}

// A listener that never reads only grows its own queue; recording goes on and the other
// listener receives everything.
TEST(SimpleEventRecorderTest, ListenerThatNeverReadsDoesNotHoldUpRecord) {
  SimpleEventRecorder recorder;
  EventStream stalled = recorder.Listen();
  EventStream active = recorder.Listen();
  std::size_t received = 0;
  std::thread reader([&] {
    while (active.Receive()) ++received;
  });
  constexpr int kEvents = 100000;
  for (int i = 0; i < kEvents; ++i) recorder.Record(numbered(i));
  EXPECT_EQ(stalled.Pending(), std::size_t{kEvents});
  recorder.Reset();
  reader.join();
  EXPECT_EQ(received, std::size_t{kEvents});
  EXPECT_EQ(drain(stalled), range(0, kEvents));
}

TEST(SimpleEventRecorderTest, ResetDeliversWhatEachListenerHasNotReadThenEnds) {
  SimpleEventRecorder recorder;
  EventStream partly = recorder.Listen();
  EventStream unread = recorder.Listen();
  for (int i = 0; i < 5; ++i) recorder.Record(numbered(i));
  ASSERT_EQ(partly.Receive()->Message, "0");
  ASSERT_EQ(partly.Next()->Message, "1");
  EXPECT_EQ(partly.Pending(), 3u);

  EXPECT_TRUE(recorder.Running());
  recorder.Reset();
  EXPECT_FALSE(recorder.Running());
  EXPECT_EQ(drain(partly), range(2, 5));
  EXPECT_EQ(drain(unread), range(0, 5));
  EXPECT_EQ(partly.Receive(), std::nullopt);
  EXPECT_EQ(partly.Next(), nullptr);
}

TEST(SimpleEventRecorderTest, ResetRecorderIgnoresCallsAndKeepsHistories) {
  SimpleEventRecorder recorder;
  recorder.AddLogMode("verbose");
  EventStream stream = recorder.Listen();
  recorder.Record(numbered(0));
  recorder.Reset();

  recorder.Reset();
  recorder.Record(numbered(1));
  EventStream afterReset = recorder.Listen();
  recorder.AddLogMode("debug");

  EXPECT_EQ(drain(afterReset), std::vector<std::string>{});
  EXPECT_EQ(drain(stream), range(0, 1));
  EXPECT_EQ(messagesOf(recorder.History()), range(0, 1));
  EXPECT_EQ(recorder.GetLogModes(), (std::vector<std::string>{"verbose", "debug"}));
}

// Threads still recording while the recorder is reset: whatever was accepted reached every
// listener in the history's order, and nothing arrives after the end of a stream.
TEST(SimpleEventRecorderTest, RecordRacingResetKeepsListenersConsistent) {
  SimpleEventRecorder recorder;
  EventStream first = recorder.Listen();
  EventStream second = recorder.Listen();
  std::vector<std::thread> writers;
  for (int t = 0; t < 3; ++t) {
    writers.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) recorder.Record(numbered(i));
    });
  }
  while (first.Pending() < 1000) std::this_thread::yield();
  recorder.Reset();
  for (std::thread& w : writers) w.join();

  const std::vector<std::string> history = messagesOf(recorder.History());
  EXPECT_GE(history.size(), 1000u);
  EXPECT_EQ(drain(first), history);
  EXPECT_EQ(drain(second), history);
}

TEST(SimpleEventRecorderTest, LogModesAreCopiesAndKeepDuplicates) {
  SimpleEventRecorder recorder;
  EXPECT_TRUE(recorder.GetLogModes().empty());
  EXPECT_EQ(recorder.LogModeCount(), 0u);
  recorder.AddLogMode("verbose");
  recorder.AddLogMode("debug");
  recorder.AddLogMode("verbose");
  EXPECT_EQ(recorder.LogModeCount(), 3u);
  std::vector<std::string> modes = recorder.GetLogModes();
  modes.clear();
  EXPECT_EQ(recorder.GetLogModes(), (std::vector<std::string>{"verbose", "debug", "verbose"}));
  EXPECT_EQ(recorder.LogModeCount(), 3u);
}

// A stream keeps the history it reads alive: its events stay valid after the recorder is gone,
// and the stream then ends after them.
TEST(SimpleEventRecorderTest, StreamOutlivesItsRecorder) {
  EventStream stream;
  EXPECT_EQ(stream.Next(), nullptr);
  const AuditEvent* first = nullptr;
  {
    auto recorder = std::make_unique<SimpleEventRecorder>();
    stream = recorder->Listen();
    for (int i = 0; i < 3; ++i) recorder->Record(numbered(i));
    first = stream.Next();
    ASSERT_NE(first, nullptr);
  }
  EXPECT_EQ(first->Message, "0");
  EXPECT_EQ(drain(stream), range(1, 3));
}

TEST(GetEventRecorderTest, SharedUntilResetThenFresh) {
  std::shared_ptr<EventRecorder> first = GetEventRecorder();
  EXPECT_EQ(GetEventRecorder(), first);
  first->AddLogMode("debug");
  first->Record(numbered(0));
  EventStream stream = first->Listen();

  first->Reset();
  std::shared_ptr<EventRecorder> second = GetEventRecorder();
  ASSERT_NE(second, first);
  EXPECT_TRUE(second->GetLogModes().empty());
  EventStream fresh = second->Listen();
  second->Record(numbered(1));

  // A second Reset of the old recorder must not disturb the new process-wide one.
  first->Reset();
  EXPECT_EQ(GetEventRecorder(), second);
  second->Record(numbered(2));
  EXPECT_EQ(drain(stream), range(0, 1));

  second->Reset();
  EXPECT_EQ(drain(fresh), range(1, 3));
  EXPECT_NE(GetEventRecorder(), second);
  GetEventRecorder()->Reset();
}

TEST(GetEventRecorderTest, ConcurrentCallersShareOneRecorder) {
  std::vector<std::shared_ptr<EventRecorder>> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] {
      seen[i] = GetEventRecorder();
      seen[i]->Record(numbered(static_cast<int>(i)));
    });
  }
  for (std::thread& t : threads) t.join();
  for (const auto& r : seen) EXPECT_EQ(r, seen.front());
  EventStream stream = seen.front()->Listen();
  seen.front()->Reset();
  EXPECT_EQ(drain(stream).size(), seen.size());
}

// Blocks recorded with RecordAll stay whole and in order among single events of other threads,
// across the history's chunks, and a listener reading meanwhile sees the one order too.
TEST(SimpleEventRecorderTest, RecordAllKeepsEachBlockTogetherAndInOrder) {
  SimpleEventRecorder recorder;
  EventStream reading = recorder.Listen();
  std::vector<std::string> readWhileRecording;
  std::thread reader([&] { readWhileRecording = drain(reading); });

  constexpr int kBlocks = 20;
  constexpr int kBlockSize = 700;  // more than a chunk of the history
  std::thread blocks([&] {
    for (int b = 0; b < kBlocks; ++b) {
      recorder.RecordAll(kBlockSize, [&](std::size_t i, AuditEvent& event) {
        EXPECT_EQ(event, AuditEvent{});
        event = NewEvent("b", kEventMessage, kLevelOutput,
                         "b" + std::to_string(b) + ":" + std::to_string(i));
      });
    }
  });
  constexpr int kSingles = 5000;
  std::thread singles([&] {
    for (int i = 0; i < kSingles; ++i) recorder.Record(numbered(i));
  });
  blocks.join();
  singles.join();
  recorder.RecordAll(0, [](std::size_t, AuditEvent&) { ADD_FAILURE() << "nothing to fill"; });
  recorder.Reset();
  recorder.RecordAll(1, [](std::size_t, AuditEvent& event) { event = numbered(-1); });
  reader.join();

  const std::vector<std::string> history = messagesOf(recorder.History());
  ASSERT_EQ(history.size(), std::size_t{kBlocks * kBlockSize + kSingles});
  EXPECT_EQ(readWhileRecording, history);
  int single = 0;
  int nextBlock = 0;
  for (std::size_t k = 0; k < history.size();) {
    if (history[k][0] != 'b') {
      EXPECT_EQ(history[k++], std::to_string(single++));
      continue;
    }
    const std::string block = "b" + std::to_string(nextBlock++);
    for (int i = 0; i < kBlockSize; ++i, ++k) {
      ASSERT_LT(k, history.size());
      EXPECT_EQ(history[k], block + ":" + std::to_string(i));
    }
  }
  EXPECT_EQ(single, kSingles);
  EXPECT_EQ(nextBlock, kBlocks);
}

AuditEvent outputLine(int n) {
  return NewEvent("tool", kEventMessage, kLevelOutput, std::to_string(n));
}

// A writer that waits for a batched stream to read on (the recorder dropping read output) wakes
// it at once: with a window of a day, a writer left to the window's end would hang the test.
TEST(SimpleEventRecorderTest, AWriterWaitingForRoomWakesABatchedStream) {
  SimpleEventRecorder recorder;
  EventStream batched = recorder.Listen();
  batched.SetBatchWindow(hours(24));
  recorder.DropReadOutput();
  std::size_t read = 0;
  std::thread reader([&] {
    while (batched.Next()) ++read;
  });
  constexpr int kLines = 200000;  // several times what a stream may fall behind
  for (int block = 0; block < 4; ++block) {
    recorder.RecordAll(kLines / 4, [](std::size_t i, AuditEvent& event) {
      event = outputLine(static_cast<int>(i));
    });
  }
  recorder.Reset();
  reader.join();
  EXPECT_EQ(read, std::size_t{kLines});
}

// Once read output may be dropped, a flood of output lines passes through a bounded history
// while two listeners read it whole: the writer waits for the slower one instead of running
// ahead. A listener attached afterwards still gets every other event, in order, and the lines
// not yet dropped.
TEST(SimpleEventRecorderTest, DroppedOutputLeavesABoundedHistoryAndEveryOtherEvent) {
  SimpleEventRecorder recorder;
  recorder.Record(outputLine(-1));  // the first event of a history always stays
  EventStream console = recorder.Listen();
  EventStream file = recorder.Listen();
  recorder.DropReadOutput();

  std::size_t largest = 0;
  std::atomic<std::size_t> read = 0;  // by both listeners
  std::vector<std::string> fileRead;
  std::thread fileReader([&] {
    for (std::size_t n = 0; const AuditEvent* event = file.Next(); ++n) {
      fileRead.push_back(event->Message);
      ++read;
      if (n % 1000 == 0) largest = std::max(largest, recorder.Retained());
    }
  });
  std::vector<std::string> consoleRead;
  std::thread consoleReader([&] {
    while (const AuditEvent* event = console.Next()) {
      consoleRead.push_back(event->Message);
      ++read;
    }
  });

  constexpr int kBlocks = 20;
  constexpr int kLines = 10000;
  std::vector<std::string> all = {"-1"};
  std::vector<std::string> others = {"-1"};
  for (int b = 0; b < kBlocks; ++b) {
    recorder.Record(numbered(b));
    all.push_back(std::to_string(b));
    others.push_back(std::to_string(b));
    recorder.RecordAll(kLines, [&](std::size_t i, AuditEvent& event) {
      event = outputLine(b * kLines + static_cast<int>(i));
    });
    for (int i = 0; i < kLines; ++i) all.push_back(std::to_string(b * kLines + i));
  }
  recorder.Record(numbered(kBlocks));
  all.push_back(std::to_string(kBlocks));
  others.push_back(std::to_string(kBlocks));

  // Drains before the reset, so that its lines are read by every listener too.
  while (read < 2 * all.size()) std::this_thread::yield();
  EventStream late = recorder.Listen();
  recorder.Reset();
  consoleReader.join();
  fileReader.join();
  EXPECT_EQ(consoleRead, all);
  EXPECT_EQ(fileRead, all);
  EXPECT_LT(largest, std::size_t{100000});
  EXPECT_LT(recorder.Retained(), std::size_t{100000});

  std::vector<std::string> lateOthers;
  std::vector<std::string> lateLines;
  while (const AuditEvent* event = late.Next()) {
    (event->Level == kLevelOutput && event->Message != "-1" ? lateLines : lateOthers)
        .push_back(event->Message);
  }
  EXPECT_EQ(lateOthers, others);
  // What is left of the lines is the end of them, whole.
  ASSERT_LT(lateLines.size(), std::size_t{kBlocks * kLines});
  EXPECT_EQ(lateLines,
            range(kBlocks * kLines - static_cast<int>(lateLines.size()), kBlocks * kLines));
  EXPECT_EQ(messagesOf(recorder.History()).size(), lateOthers.size() + lateLines.size());
}

// Long lines are held back by their bytes too: a reader slower than the writer holds far fewer
// of them than of short ones, and still reads every one.
// The slots of dropped chunks are written again: a filler that appends to the texts of its slot
// (as the stderr lines do to their message) finds them empty, whether the chunk held output
// lines only or other events too, after short texts and after long ones; a listener attached
// at the end reads the kept events, then the chunks not dropped yet.
TEST(SimpleEventRecorderTest, SlotsOfDroppedChunksAreWrittenAgainFromEmpty) {
  SimpleEventRecorder recorder;
  EventStream reader = recorder.Listen();
  recorder.DropReadOutput();
  std::vector<std::string> expected;
  std::vector<std::string> others = {"r00"};  // the very first event of a history stays
  std::vector<std::string> read;
  for (int round = 0; round < 8; ++round) {
    if (round % 3 == 1) {
      recorder.Record(numbered(round));
      expected.push_back(std::to_string(round));
      others.push_back(std::to_string(round));
    }
    const std::string text =
        round % 2 ? std::string(300, 'a' + round) : "r" + std::to_string(round);
    recorder.RecordAll(700, [&](std::size_t i, AuditEvent& event) {
      event.Reporter.append("tool");
      event.EventType.append(kEventMessage);
      event.Level.append(kLevelOutput);
      event.Message.append(text).append(std::to_string(i));
    });
    for (std::size_t i = 0; i < 700; ++i) expected.push_back(text + std::to_string(i));
    // Read as far as written, so that the next round's chunks take the dropped ones.
    while (reader.Pending() > 0) {
      const AuditEvent* event = reader.Next();
      const bool line = event->Level == kLevelOutput;
      EXPECT_EQ(event->Reporter, line ? "tool" : "Bridge") << event->Message;
      EXPECT_EQ(event->EventType, kEventMessage) << event->Message;
      read.push_back(event->Message);
    }
  }
  EXPECT_EQ(read, expected);
  EventStream late = recorder.Listen();
  recorder.Reset();
  const std::vector<std::string> lateRead = drain(late);
  std::size_t kept = 0;
  while (kept < lateRead.size() && kept < others.size() && lateRead[kept] == others[kept]) ++kept;
  ASSERT_GE(kept, 3u) << "the first event and the events of the dropped rounds";
  ASSERT_LT(lateRead.size() - kept, expected.size() / 2) << "most lines were dropped";
  EXPECT_TRUE(std::equal(lateRead.begin() + static_cast<std::ptrdiff_t>(kept), lateRead.end(),
                         expected.end() - static_cast<std::ptrdiff_t>(lateRead.size() - kept)));
  for (const std::string& other : others) {
    EXPECT_NE(std::find(lateRead.begin(), lateRead.end(), other), lateRead.end()) << other;
  }
}

TEST(SimpleEventRecorderTest, DroppedOutputOfLongLinesIsBoundedByItsBytes) {
  SimpleEventRecorder recorder;
  EventStream file = recorder.Listen();
  recorder.DropReadOutput();
  constexpr int kLines = 20000;
  constexpr int kPasses = 10;
  const std::string long_(2000, 'x');
  int read = 0;
  std::size_t sum = 0;
  std::thread reader([&] {
    while (const AuditEvent* event = file.Next()) {
      // Work enough to fall behind the writer.
      for (int pass = 0; pass < kPasses; ++pass) {
        for (char c : event->Message) sum += static_cast<unsigned char>(c) + pass;
      }
      ++read;
    }
  });
  int line = 0;
  std::size_t largest = 0;
  recorder.RecordEach([&](AuditEvent& event) {
    if (line++ == kLines) return false;
    largest = std::max(largest, recorder.Retained());
    event = NewEvent("tool", kEventMessage, kLevelOutput, long_);
    return true;
  });
  recorder.Reset();
  reader.join();
  EXPECT_EQ(read, kLines);
  EXPECT_EQ(sum, std::size_t{kLines} * 2000 * (kPasses * 'x' + kPasses * (kPasses - 1) / 2));
  // 16 MiB of these lines are some 8400; the bound of events alone would let 32768 through.
  EXPECT_LT(largest, std::size_t{12000});
}

// A listener attached while lines are being dropped reads the kept events, then the rest as it
// comes, and holds the others back no more than its own reading does.
TEST(SimpleEventRecorderTest, ListenerAttachedWhileOutputIsDroppedMissesNoOtherEvent) {
  SimpleEventRecorder recorder;
  EventStream file = recorder.Listen();
  recorder.DropReadOutput();
  std::size_t fileCount = 0;
  std::thread fileReader([&] {
    while (file.Next()) ++fileCount;
  });
  constexpr int kRounds = 200;
  std::atomic<int> recorded = 0;
  std::thread writer([&] {
    for (int r = 0; r < kRounds; ++r) {
      recorder.Record(numbered(r));
      int line = 0;
      recorder.RecordEach([&](AuditEvent& event) {
        if (line == 500) return false;
        event = outputLine(line++);
        return true;
      });
      recorded = r + 1;
    }
  });
  while (recorded < kRounds / 2) std::this_thread::yield();
  EventStream late = recorder.Listen();
  std::vector<std::string> lateOthers;
  std::thread lateReader([&] {
    while (const AuditEvent* event = late.Next()) {
      if (event->Level != kLevelOutput) lateOthers.push_back(event->Message);
    }
  });
  writer.join();
  recorder.Reset();
  fileReader.join();
  lateReader.join();
  EXPECT_EQ(fileCount, std::size_t{kRounds * 501});
  EXPECT_EQ(lateOthers, range(0, kRounds));
}

// Without DropReadOutput nothing leaves the history, and a stream that goes away unread holds
// nothing back once dropping starts.
TEST(SimpleEventRecorderTest, HistoryStaysWholeUntilDroppingAndGoneStreamsHoldNothing) {
  SimpleEventRecorder recorder;
  {
    EventStream unread = recorder.Listen();
    for (int i = 0; i < 5000; ++i) recorder.Record(outputLine(i));
  }
  EXPECT_EQ(recorder.Retained(), 5000u);
  EventStream moved = recorder.Listen();
  EventStream reader = std::move(moved);
  recorder.DropReadOutput();
  for (int i = 5000; i < 100000; ++i) {
    recorder.Record(outputLine(i));
    ASSERT_EQ(reader.Next()->Message, std::to_string(i - 5000));
  }
  EXPECT_LT(recorder.Retained(), std::size_t{100000});
  recorder.Reset();
}

}  // namespace
// A stream that stops reading (a console pipe nobody reads) holds a flood of lines back; once
// told to stop waiting, the writer goes on, and the stream that reads gets every line.
TEST(SimpleEventRecorderTest, AWriterWaitingForAStalledStreamGoesOnWhenToldToStopWaiting) {
  SimpleEventRecorder recorder;
  EventStream stalled = recorder.Listen();
  EventStream file = recorder.Listen();
  recorder.DropReadOutput();
  constexpr int kLines = 200000;  // far more than a stalled stream may fall behind
  std::atomic<int> read = 0;
  std::thread reader([&] {
    int expected = 0;
    while (const AuditEvent* event = file.Next()) {
      if (event->Message == std::to_string(expected)) ++expected;
      read = expected;
    }
  });
  std::atomic<bool> written = false;
  std::thread writer([&] {
    int line = 0;
    recorder.RecordEach([&](AuditEvent& event) {
      if (line == kLines) return false;
      event = outputLine(line++);
      return true;
    });
    recorder.Record(numbered(-1));
    written = true;
  });
  // The writer is held back by the stream that does not read: the other one gets no further
  // than the bound.
  while (read.load() < 30000) std::this_thread::yield();
  EXPECT_FALSE(written.load());
  recorder.StopWaitingForReaders();
  writer.join();
  EXPECT_TRUE(written.load());
  // New writers do not wait either.
  for (int i = 0; i < 50000; ++i) recorder.Record(outputLine(kLines + i));
  recorder.Reset();
  reader.join();
  EXPECT_EQ(read.load(), kLines + 50000);
  // The stalled stream still reads from where it stopped.
  ASSERT_NE(stalled.Next(), nullptr);
}

}  // namespace auditing
