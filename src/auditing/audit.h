// Audit events, their text form, and the process-wide recorder that hands every event to every
// listener.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/value.h"
#include "platform/clock.h"

namespace auditing {

/// Levels, compared exactly.
inline constexpr std::string_view kLevelInfo = "INFO";
inline constexpr std::string_view kLevelWarning = "WARNING";
inline constexpr std::string_view kLevelError = "ERROR";
inline constexpr std::string_view kLevelDebug = "DEBUG";
/// A line a tool wrote to its standard output; its text form leaves the level out.
inline constexpr std::string_view kLevelOutput = "OUTPUT";

/// Log modes kept by the recorder; only the listeners give them meaning.
inline constexpr std::string_view kModeVerbose = "verbose";
inline constexpr std::string_view kModeDebug = "debug";

/// Event types.
inline constexpr std::string_view kEventMessage = "Message";
inline constexpr std::string_view kEventNewAdapterAdded = "NewAdapterAdded";
inline constexpr std::string_view kEventAdapterStarted = "AdapterStarted";
inline constexpr std::string_view kEventAdapterFinished = "AdapterFinished";
inline constexpr std::string_view kEventAdapterFailed = "AdapterFailed";
inline constexpr std::string_view kEventIllegalGet = "IllegalGet";
inline constexpr std::string_view kEventResourceSet = "ResourceSet";
inline constexpr std::string_view kEventResourceOverwritten = "ResourceOverwritten";
inline constexpr std::string_view kEventAppend = "Append";
inline constexpr std::string_view kEventDebugResourceSet = "DebugResourceSet";
inline constexpr std::string_view kEventDebugResourceOverwritten = "DebugResourceOverwritten";
inline constexpr std::string_view kEventDebugResourceAppend = "DebugResourceAppend";
/// A get of an adapter was parked until some producer sets the key; reporter: the adapter.
inline constexpr std::string_view kEventWaitStarted = "WaitStarted";
/// A parked get was answered (with a value or an error); reporter: the adapter.
inline constexpr std::string_view kEventWaitEnded = "WaitEnded";
/// A command of an adapter has ended: its exit status and its two log files (level "DEBUG").
inline constexpr std::string_view kEventCommandEnded = "CommandEnded";
/// One line a tool wrote to its standard error, recorded in verbose mode (level "OUTPUT").
inline constexpr std::string_view kEventStderrOutput = "StderrOutput";
/// A step restored from the step cache instead of run (level INFO): "Restored from cache (key
/// <first 12 hex digits>, saved <seconds> s)".
inline constexpr std::string_view kEventCacheRestored = "CacheRestored";
/// Why a step was not in the step cache (level INFO, shown with --verbose).
inline constexpr std::string_view kEventCacheMiss = "CacheMiss";

/// One event; a plain value, copied freely. `Message` is finished text, never a format.
struct AuditEvent {
  std::string Reporter;
  platform::TimePoint Time;  ///< taken when the event is built, not when it is recorded
  std::string EventType;
  std::string Message;
  std::string Level;

  /// "TIME [Reporter] Level: Message", or "TIME [Reporter] Message" for "OUTPUT"; TIME as
  /// platform::FormatLocalTime gives it.
  std::string String() const;
  /// Appends String() to `out`, without a text of its own in between.
  void AppendTo(std::string& out) const;

  bool operator==(const AuditEvent&) const = default;
};

/// Writes events in their text form as AuditEvent::AppendTo does, keeping the text before the
/// message of the last event: the lines of a tool's block share their time, reporter and level,
/// so that text is made once for the block.
class EventFormatter {
 public:
  void AppendTo(const AuditEvent& event, std::string& out);

 private:
  bool valid_ = false;
  platform::TimePoint time_{};
  std::string reporter_;
  std::string level_;
  std::string head_;  // "TIME [Reporter] " and, but for "OUTPUT", "Level: "
};

/// An event of any type stamped with the current time; for the types that have no constructor
/// of their own ("Message", "NewAdapterAdded", "AdapterStarted", "AdapterFinished").
AuditEvent NewEvent(std::string reporter, std::string_view eventType, std::string_view level,
                    std::string message);

/// "Adapter failed: <error text>", or "Adapter failed: Unknown error" without an error. The
/// reporter is left empty for the adapter's state view to fill in.
AuditEvent AdapterFailedEvent(const std::optional<common::Error>& error);
/// "Adapter attempted to get a resource it does not consume: <key>"
AuditEvent IllegalGetEvent(std::string adapterName, std::string_view key);
/// "Provided value for resource '<key>'"
AuditEvent ResourceSetEvent(std::string setter, std::string_view key);
/// "Added entry to resource '<key>'"
AuditEvent ResourceAppendEvent(std::string appender, std::string_view key);
/// "Resource '<key>' has been overwritten"
AuditEvent ResourceOverWriteEvent(std::string setter, std::string_view key);

// The debug twins carry the value. For a sensitive resource the value is left out and the
// message is exactly that of the plain event, so a sensitive value never reaches any event.

/// "Provided value '<value>' for resource '<key>'"
AuditEvent DebugSetEvent(std::string setter, std::string_view key, const common::Value& value,
                         bool sensitive);
/// "Resource '<key>' has been overwritten with value '<value>'"
AuditEvent DebugOverWriteEvent(std::string setter, std::string_view key, const common::Value& value,
                               bool sensitive);
/// "Added entry '<value>' to resource '<key>'"
AuditEvent DebugAppendEvent(std::string appender, std::string_view key, const common::Value& value,
                            bool sensitive);

class EventLog;
struct EventChunk;
struct StreamCursor;

/// A listener's stream of events: the whole history first, oldest first, then every event
/// recorded later, in the one order all listeners share, without gaps or repeats. It ends once
/// the recorder has been reset and everything recorded before the reset has been read. Once the
/// recorder drops read output (SimpleEventRecorder::DropReadOutput), a stream attached later
/// lacks the output lines that every stream attached before it had read by then.
///
/// Streams read the recorder's history where it lies instead of copies of their own: each
/// listener keeps only its position, and attaching a listener copies nothing. While the recorder
/// keeps its whole history, a listener that reads slowly (or never) costs Record nothing and
/// cannot hold it up; once it drops read output, every attached stream must be read on (or
/// destroyed), since a writer waits for the slowest.
///
/// One thread reads a stream at a time; move the stream to the thread that reads it. A
/// default-constructed stream is at its end.
class EventStream {
 public:
  EventStream() = default;
  EventStream(EventStream&& other) noexcept;
  EventStream& operator=(EventStream&& other) noexcept;
  /// Lets the recorder drop what this stream has not read.
  ~EventStream();

  /// The next event, waiting for one; nullptr at the end of the stream. The event stays valid
  /// and unchanged until the next call of Next or Receive on this stream, or until it goes
  /// away; while the recorder keeps its whole history, for as long as the stream lives.
  const AuditEvent* Next();
  /// A copy of the next event; nullopt at the end of the stream.
  std::optional<AuditEvent> Receive();
  /// Events recorded so far that this stream has not yet handed out.
  std::size_t Pending() const;
  /// With a window, a stream that has caught up is not woken by each new event: Next looks
  /// again once `window` has passed since it was last woken, so that the events recorded
  /// meanwhile come as one batch, and only a stream that then finds nothing waits to be woken
  /// by the next event. An event thus reaches the reader at most `window` late (at once after a
  /// quiet spell, and at once at the end of the stream). Zero, the default: every event wakes it.
  void SetBatchWindow(std::chrono::milliseconds window);

 private:
  friend class SimpleEventRecorder;
  explicit EventStream(std::shared_ptr<EventLog> log);
  void release();

  std::shared_ptr<EventLog> log_;
  std::shared_ptr<StreamCursor> cursor_;  // tells the writer what this stream may still read
  // First the events kept from dropped parts of the history, then the rest of it.
  const EventChunk* kept_ = nullptr;  // the kept chunk holding kept event keptNext_ - 1
  std::size_t keptNext_ = 0;
  std::size_t keptCount_ = 0;
  EventChunk* chunk_ = nullptr;  // the chunk holding event next_ - 1 (event next_ when fresh_)
  std::size_t next_ = 0;         // index of the next event to hand out
  bool fresh_ = true;
  std::chrono::milliseconds batchWindow_{0};
  std::chrono::steady_clock::time_point batchEnd_{};  // end of the open batch window, if any
};

/// Delivers every recorded event, in one total order, to every listener.
class EventRecorder {
 public:
  virtual ~EventRecorder() = default;
  /// Appends a log mode; the same mode added twice is kept twice.
  virtual void AddLogMode(std::string mode) = 0;
  /// A copy of the log modes, in the order added.
  virtual std::vector<std::string> GetLogModes() const = 0;
  /// How many log modes have been added. Modes are only ever added, so while the count stays
  /// the same the modes do: a reader can keep its copy until the count changes.
  virtual std::size_t LogModeCount() const { return GetLogModes().size(); }
  /// Attaches a listener. Its stream first holds every event recorded so far, oldest first, then
  /// every later one. On a recorder that has been reset the stream is already at its end.
  virtual EventStream Listen() = 0;
  /// Records `event` and passes it to every listener before returning, so two events recorded
  /// one after the other by one thread reach every listener in that order. Ignored once the
  /// recorder has been reset.
  virtual void Record(AuditEvent event) = 0;
  /// Records `count` events in order, as Record would one after the other, and with no event
  /// of another thread between them. Each starts as a default AuditEvent and is filled in by
  /// `fill(i, event)` in place, while the recorder holds its lock: `fill` must not record.
  virtual void RecordAll(std::size_t count,
                         const std::function<void(std::size_t, AuditEvent&)>& fill) = 0;
  /// Records events in order, as RecordAll does, for as long as `fill` fills one in: each
  /// starts as a default AuditEvent; `fill` returns false, leaving it as it is, when there is
  /// none more. Runs while the recorder holds its lock: `fill` must not record. This one
  /// gathers the events first and hands them to RecordAll.
  virtual void RecordEach(const std::function<bool(AuditEvent&)>& fill) {
    std::vector<AuditEvent> events;
    for (AuditEvent event; fill(event); event = AuditEvent{}) events.push_back(std::move(event));
    RecordAll(events.size(),
              [&](std::size_t i, AuditEvent& event) { event = std::move(events[i]); });
  }
  /// Ends the recorder: each listener still receives what it has not yet read, then the end of
  /// its stream. If this is the process-wide recorder, the next GetEventRecorder creates a new
  /// one. Later calls do nothing.
  virtual void Reset() = 0;
  /// From now on the history need not hold output lines (level "OUTPUT") that every attached
  /// listener has read; every other event stays for listeners attached later. This one keeps
  /// everything.
  virtual void DropReadOutput() {}
  /// From now on no writer waits for a listener that is behind, also one that waits now: after
  /// a stop signal the run must end even when a listener stalls (a console pipe nobody reads).
  /// Nothing is lost for the listeners that read on; memory is no longer bounded. This one
  /// never waits anyway.
  virtual void StopWaitingForReaders() {}
};

/// The recorder. Record appends to the one history under the recorder's own lock, which is what
/// puts all events in a single order; listeners read that history without taking the lock.
class SimpleEventRecorder final : public EventRecorder {
 public:
  SimpleEventRecorder();
  /// Ends the streams of listeners still attached.
  ~SimpleEventRecorder() override;
  SimpleEventRecorder(const SimpleEventRecorder&) = delete;
  SimpleEventRecorder& operator=(const SimpleEventRecorder&) = delete;

  void AddLogMode(std::string mode) override;
  std::vector<std::string> GetLogModes() const override;
  /// Without the lock.
  std::size_t LogModeCount() const override;
  EventStream Listen() override;
  void Record(AuditEvent event) override;
  /// Fills the events straight into the history, under one hold of the recorder's lock.
  void RecordAll(std::size_t count,
                 const std::function<void(std::size_t, AuditEvent&)>& fill) override;
  /// Fills the events straight into the history, under one hold of the recorder's lock.
  void RecordEach(const std::function<bool(AuditEvent&)>& fill) override;
  void Reset() override;
  /// Output lines that every attached stream has read leave the history, a few hundred at a
  /// time; a stream attached later gets every other event, in order. From then on a writer
  /// waits while the slowest attached stream is more than some ten thousand events (or some
  /// megabytes of messages) behind, so a flood of lines is held in memory only that far.
  void DropReadOutput() override;
  /// Safe to call while a writer waits for room, from any thread.
  void StopWaitingForReaders() override;

  /// True from creation until Reset.
  bool Running() const;
  /// A copy of every event the history holds, oldest first: every event recorded, but for the
  /// output lines dropped after DropReadOutput.
  std::vector<AuditEvent> History() const;
  /// How many events the history holds.
  std::size_t Retained() const;

 private:
  mutable std::mutex mu_;  // guards logModes_ only
  std::vector<std::string> logModes_;
  std::atomic<std::size_t> logModeCount_ = 0;  // logModes_.size(), published after each add
  std::shared_ptr<EventLog> log_;              // the history; shared with the streams that read it
};

/// The process-wide recorder, created on the first call and on the first call after its Reset;
/// every other call returns the same one. Safe to call from any thread.
std::shared_ptr<EventRecorder> GetEventRecorder();

}  // namespace auditing
