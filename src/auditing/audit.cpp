#include "auditing/audit.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <utility>

namespace auditing {

// A fixed block of the history. An event never moves while a stream may still read it.
struct EventChunk {
  static constexpr std::size_t kSize = 512;
  // Default-initialized: every event is a default AuditEvent without a clearing pass first.
  std::unique_ptr<AuditEvent[]> events{new AuditEvent[kSize]};
  std::unique_ptr<EventChunk> next;
  std::size_t bytes = 0;  // of the messages, counted once the chunk is full (while dropping)
};

// How far one stream has read: the lowest index of an event it may still read. Its stream
// stores it with every event handed out; the writer reads it to know what it may drop.
struct StreamCursor {
  static constexpr std::size_t kGone = SIZE_MAX;
  explicit StreamCursor(std::size_t at) : held(at) {}
  alignas(64) std::atomic<std::size_t> held;
};

namespace {

// A history chain (head first), unlinked iteratively: a long chain must not unwind as one deep
// recursion.
void freeChain(std::unique_ptr<EventChunk> chunk) {
  while (chunk != nullptr) chunk = std::move(chunk->next);
}

bool droppable(const AuditEvent& event) {
  return event.Level == kLevelOutput;
}

}  // namespace

// The history: appended to by Record under `writeMu_`, read by any number of streams without
// it. Writing event i, and creating its chunk, happens before `published_` becomes i + 1
// (release); a reader reads event i only after it has seen `published_` > i (acquire).
//
// Events live in a chain of chunks from `head_` (whose first event has the index `base_`) to
// `tail_`. Until dropping is switched on, `base_` stays 0 and nothing leaves the chain. After,
// whenever the writer opens a new chunk, the chunks every attached stream has read past leave
// the chain: their events other than output lines (and the very first event of the history)
// move to the kept list, in order, and the chunks are used again. A stream attached later reads
// the kept list first, then the chain from `base_`: every event but the dropped lines, in
// order.
class EventLog {
 public:
  EventLog() : head_(std::make_unique<EventChunk>()), tail_(head_.get()) {}
  ~EventLog() {
    freeChain(std::move(head_));
    freeChain(std::move(kept_));
    freeChain(std::move(spare_));
  }

  void Append(AuditEvent&& event) {
    std::lock_guard lock(writeMu_);
    if (closed_.load(std::memory_order_relaxed)) return;
    const std::size_t index = published_.load(std::memory_order_relaxed);
    slot(index) = std::move(event);
    publish(index + 1);
  }

  // Appends `count` events filled in place by `fill`, in order, under one hold of the lock.
  // They are published in steps rather than one by one: readers can start on the first events
  // while the rest are written, and the counter they watch changes once per step instead of
  // once per event.
  void AppendAll(std::size_t count, const std::function<void(std::size_t, AuditEvent&)>& fill) {
    if (count == 0) return;
    std::lock_guard lock(writeMu_);
    if (closed_.load(std::memory_order_relaxed)) return;
    std::size_t index = published_.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < count; ++i) {
      fill(i, slot(index++));
      if (index % kBlockPublishStep == 0) publish(index);
    }
    publish(index);
  }

  // Appends events filled in place by `fill` for as long as it fills one, in order, under one
  // hold of the lock, published in steps as AppendAll does.
  void AppendEach(const std::function<bool(AuditEvent&)>& fill) {
    std::lock_guard lock(writeMu_);
    if (closed_.load(std::memory_order_relaxed)) return;
    std::size_t index = published_.load(std::memory_order_relaxed);
    while (fill(slot(index))) {
      if (++index % kBlockPublishStep == 0) publish(index);
    }
    publish(index);
  }

  void DropRead() {
    std::lock_guard lock(writeMu_);
    dropping_ = true;
  }

  // From now on no writer waits for slow streams, and one that waits goes on. Takes no lock
  // that a writer holds while it waits, so that it can be called while one does.
  void StopWaiting() {
    unbounded_.store(true);
    std::lock_guard lock(wakeMu_);
    writerWake_.notify_all();
  }

  // Closes the log. False when it was closed already.
  bool Close() {
    {
      std::lock_guard lock(writeMu_);
      if (closed_.load(std::memory_order_relaxed)) return false;
      closed_.store(true);
    }
    wakeAll();
    return true;
  }

  bool Closed() const { return closed_.load(); }

  // Where a new stream starts: at the first kept event, then at `base_` of the chain; at the
  // end of the log when it is closed. The stream is registered before the lock is let go, so
  // nothing it is to read can be dropped.
  struct Start {
    std::shared_ptr<StreamCursor> cursor;
    const EventChunk* kept = nullptr;
    std::size_t keptCount = 0;
    EventChunk* chunk = nullptr;
    std::size_t next = 0;
    bool fresh = true;  // `chunk` holds event `next` rather than event `next` - 1
  };
  Start Attach() {
    std::lock_guard lock(writeMu_);
    Start start;
    if (closed_.load(std::memory_order_relaxed)) {
      start.next = published_.load(std::memory_order_relaxed);
      start.chunk = tail_;
      start.fresh = start.next == base_;
    } else {
      start.kept = kept_.get();
      start.keptCount = keptCount_;
      start.chunk = head_.get();
      start.next = base_;
    }
    start.cursor = std::make_shared<StreamCursor>(start.fresh ? start.next : start.next - 1);
    cursors_.push_back(start.cursor);
    return start;
  }

  // A stream's cursor now holds `held` (seq_cst), after moving into a new chunk or going away:
  // a writer waiting for the streams to reach as far may go on.
  void Moved(std::size_t held) {
    if (held < waitingFor_.load()) return;
    std::lock_guard lock(wakeMu_);
    writerWake_.notify_all();
  }

  std::size_t Published() const { return published_.load(std::memory_order_acquire); }

  // Kept events first, then the chain: what a stream attached now would read.
  std::vector<AuditEvent> Copy() const {
    std::lock_guard lock(writeMu_);
    const std::size_t count = published_.load(std::memory_order_relaxed);
    std::vector<AuditEvent> events;
    events.reserve(keptCount_ + count - base_);
    const EventChunk* chunk = kept_.get();
    for (std::size_t i = 0; i < keptCount_; ++i) {
      if (i > 0 && i % EventChunk::kSize == 0) chunk = chunk->next.get();
      events.push_back(chunk->events[i % EventChunk::kSize]);
    }
    chunk = head_.get();
    for (std::size_t i = base_; i < count; ++i) {
      if (i > base_ && i % EventChunk::kSize == 0) chunk = chunk->next.get();
      events.push_back(chunk->events[i % EventChunk::kSize]);
    }
    return events;
  }

  // How many events the history holds now: kept ones and those of the chain. Without the lock,
  // so that a reader may ask while a writer waits for it; exact when no writer is busy.
  std::size_t Retained() const {
    const std::size_t base = base_.load();
    return keptCount_.load() + published_.load() - base;
  }

  // Waits until event `index` is published: true then, false when the log was closed without
  // it. Until `batchEnd` the waiter is not woken by the writers: it looks again at `batchEnd`
  // (or when the log closes), and only then, with nothing new, sleeps until a writer wakes it.
  bool Await(std::size_t index, std::chrono::steady_clock::time_point batchEnd = {}) {
    if (index < published_.load(std::memory_order_acquire)) return true;
    std::unique_lock lock(wakeMu_);
    if (batchEnd > std::chrono::steady_clock::time_point{}) {
      batchWake_.wait_until(lock, batchEnd,
                            [&] { return index < published_.load() || closed_.load(); });
    }
    sleepers_.fetch_add(1);
    while (index >= published_.load() && !closed_.load()) wake_.wait(lock);
    sleepers_.fetch_sub(1);
    return index < Published();
  }

 private:
  // A block is published every this many events: often enough that readers start on it
  // early, seldom enough that they are not woken for every few events.
  static constexpr std::size_t kBlockPublishStep = 4096;
  // While dropping, a writer lets the slowest stream fall at most this many events behind, so
  // that a flood of lines is held in memory only this far.
  static constexpr std::size_t kMaxBehind = 32 * 1024;
  // The same for the bytes of their messages, for a flood of long lines.
  static constexpr std::size_t kMaxBytesBehind = std::size_t{16} << 20;
  // Room of a text that a used slot keeps for the next event written there.
  static constexpr std::size_t kKeptRoom = 256;

  // The slot of event `index`, a default event; opens a new chunk when the last one is full.
  // Under writeMu_; what is written there is not visible to readers until it is published.
  AuditEvent& slot(std::size_t index) {
    if (index >= tailStart_ + EventChunk::kSize) {
      if (dropping_) {
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < EventChunk::kSize; ++i)
          bytes += tail_->events[i].Message.size();
        tail_->bytes = bytes;
        makeRoom(index);
      }
      tail_->next = spare_ != nullptr ? takeSpare() : std::make_unique<EventChunk>();
      tail_ = tail_->next.get();
      tailStart_ += EventChunk::kSize;
    }
    return tail_->events[index % EventChunk::kSize];
  }

  // The bytes of the messages in the chunks that a stream at `lowest` has not read past, the
  // last full one included. Under writeMu_.
  std::size_t bytesFrom(std::size_t lowest) const {
    std::size_t bytes = 0;
    std::size_t start = base_;
    for (const EventChunk* chunk = head_.get(); chunk != nullptr;
         chunk = chunk->next.get(), start += EventChunk::kSize) {
      if (start + EventChunk::kSize > lowest) bytes += chunk->bytes;
    }
    return bytes;
  }

  std::unique_ptr<EventChunk> takeSpare() {
    std::unique_ptr<EventChunk> chunk = std::move(spare_);
    spare_ = std::move(chunk->next);
    return chunk;
  }

  // The lowest index any attached stream may still read (`end` with none); forgets the cursors
  // of streams that are gone. Under writeMu_.
  std::size_t lowestHeld(std::size_t end) {
    std::size_t lowest = end;
    std::erase_if(cursors_, [&](const std::shared_ptr<StreamCursor>& cursor) {
      const std::size_t held = cursor->held.load();
      if (held == StreamCursor::kGone) return true;
      lowest = std::min(lowest, held);
      return false;
    });
    return lowest;
  }

  // Before the chunk of event `index` opens (every event below it is written): waits while
  // the slowest stream is too far behind, then drops every chunk all streams have read past.
  // Under writeMu_.
  void makeRoom(std::size_t index) {
    // Too far behind: more events than `events`, or, a chunk or more behind, more bytes of
    // messages than `bytes` (the chunk a stream reads in always counts, so a stream that has
    // read all but its own chunk is never too far).
    auto tooFar = [&](std::size_t lowest, std::size_t events, std::size_t bytes) {
      const std::size_t behind = index - lowest;
      return behind > events || (behind > EventChunk::kSize && bytesFrom(lowest) > bytes);
    };
    std::size_t lowest = lowestHeld(index);
    if (!unbounded_.load() && tooFar(lowest, kMaxBehind, kMaxBytesBehind)) {
      // What is written must be readable, or the streams could never catch up.
      publish(index);
      std::unique_lock lock(wakeMu_);
      // A stream inside its batch window would take the events only at the window's end.
      batchWake_.notify_all();
      // seq_cst with the streams' cursor stores: either a stream sees the target and wakes this
      // writer, or the writer sees its cursor before it sleeps. Every stream's move into a new
      // chunk wakes it meanwhile.
      waitingFor_.store(0);
      while (!unbounded_.load() &&
             tooFar(lowest = lowestHeld(index), kMaxBehind / 2, kMaxBytesBehind / 2)) {
        writerWake_.wait(lock);
      }
      waitingFor_.store(StreamCursor::kGone);
    }
    while (head_.get() != tail_ && lowest >= base_ + EventChunk::kSize) {
      std::unique_ptr<EventChunk> chunk = std::move(head_);
      head_ = std::move(chunk->next);
      for (std::size_t i = 0; i < EventChunk::kSize; ++i) {
        AuditEvent& event = chunk->events[i];
        if (!droppable(event) || base_ + i == 0) keep(std::move(event));
        // A default event again; short texts keep their room for the next events, so that a
        // flood of lines allocates nothing once the chunks go round.
        for (std::string* text :
             {&event.Reporter, &event.EventType, &event.Message, &event.Level}) {
          if (text->capacity() > kKeptRoom) {
            std::string().swap(*text);
          } else {
            text->clear();
          }
        }
        event.Time = {};
      }
      base_ += EventChunk::kSize;
      chunk->next = std::move(spare_);
      spare_ = std::move(chunk);
    }
  }

  void keep(AuditEvent&& event) {
    if (kept_ == nullptr) {
      kept_ = std::make_unique<EventChunk>();
      keptTail_ = kept_.get();
    } else if (keptCount_ % EventChunk::kSize == 0) {
      keptTail_->next = std::make_unique<EventChunk>();
      keptTail_ = keptTail_->next.get();
    }
    keptTail_->events[keptCount_ % EventChunk::kSize] = std::move(event);
    keptCount_.store(keptCount_ + 1);
  }

  // Makes the events below `count` visible. Under writeMu_.
  void publish(std::size_t count) {
    // seq_cst with the load of sleepers_ and the reader's increment of it: either this writer
    // sees the sleeper and wakes it, or the sleeper sees the new event before it sleeps.
    published_.store(count);
    if (sleepers_.load() > 0) wakeAll();
  }

  void wakeAll() {
    std::lock_guard lock(wakeMu_);
    wake_.notify_all();
    writerWake_.notify_all();
    if (closed_.load()) batchWake_.notify_all();
  }

  mutable std::mutex writeMu_;  // serializes writers; readers never take it
  std::unique_ptr<EventChunk> head_;
  EventChunk* tail_;
  std::size_t tailStart_ = 0;          // the index of tail_'s first event
  std::atomic<std::size_t> base_ = 0;  // the index of head_'s first event; written under writeMu_
  bool dropping_ = false;
  std::unique_ptr<EventChunk> kept_;  // events of dropped chunks that stay, in order
  EventChunk* keptTail_ = nullptr;
  std::atomic<std::size_t> keptCount_ = 0;  // written under writeMu_
  std::unique_ptr<EventChunk> spare_;       // dropped chunks, cleared, for the next ones to open
  std::vector<std::shared_ptr<StreamCursor>> cursors_;
  alignas(64) std::atomic<std::size_t> published_ = 0;
  std::atomic<bool> closed_ = false;
  alignas(64) std::atomic<int> sleepers_ = 0;
  // The cursor a waiting writer needs a stream to reach before it is woken: 0 while one waits.
  std::atomic<std::size_t> waitingFor_ = StreamCursor::kGone;
  std::atomic<bool> unbounded_ = false;  // set by StopWaiting, never cleared
  std::mutex wakeMu_;
  std::condition_variable wake_;
  std::condition_variable writerWake_;
  std::condition_variable batchWake_;  // streams within their batch window: woken on Close and
                                       // by a writer that waits for them
};

namespace {

// The process-wide recorder. Allocated once and never destroyed, so that no static destructor
// runs while listener threads may still be reading.
struct ProcessRecorder {
  std::mutex mu;
  std::shared_ptr<SimpleEventRecorder> recorder;
};

ProcessRecorder& processRecorder() {
  static ProcessRecorder* const instance = new ProcessRecorder;
  return *instance;
}

void forgetProcessRecorder(const SimpleEventRecorder* recorder) {
  std::shared_ptr<SimpleEventRecorder> forgotten;
  ProcessRecorder& process = processRecorder();
  std::lock_guard lock(process.mu);
  if (process.recorder.get() == recorder) forgotten = std::move(process.recorder);
}

}  // namespace

EventStream::EventStream(std::shared_ptr<EventLog> log) : log_(std::move(log)) {
  EventLog::Start start = log_->Attach();
  cursor_ = std::move(start.cursor);
  kept_ = start.kept;
  keptCount_ = start.keptCount;
  chunk_ = start.chunk;
  next_ = start.next;
  fresh_ = start.fresh;
}

EventStream::EventStream(EventStream&& other) noexcept
    : log_(std::move(other.log_)),
      cursor_(std::move(other.cursor_)),
      kept_(std::exchange(other.kept_, nullptr)),
      keptNext_(std::exchange(other.keptNext_, 0)),
      keptCount_(std::exchange(other.keptCount_, 0)),
      chunk_(std::exchange(other.chunk_, nullptr)),
      next_(std::exchange(other.next_, 0)),
      fresh_(std::exchange(other.fresh_, true)),
      batchWindow_(std::exchange(other.batchWindow_, {})),
      batchEnd_(std::exchange(other.batchEnd_, {})) {}

EventStream& EventStream::operator=(EventStream&& other) noexcept {
  if (this != &other) {
    release();
    log_ = std::move(other.log_);
    cursor_ = std::move(other.cursor_);
    kept_ = std::exchange(other.kept_, nullptr);
    keptNext_ = std::exchange(other.keptNext_, 0);
    keptCount_ = std::exchange(other.keptCount_, 0);
    chunk_ = std::exchange(other.chunk_, nullptr);
    next_ = std::exchange(other.next_, 0);
    fresh_ = std::exchange(other.fresh_, true);
    batchWindow_ = std::exchange(other.batchWindow_, {});
    batchEnd_ = std::exchange(other.batchEnd_, {});
  }
  return *this;
}

void EventStream::SetBatchWindow(std::chrono::milliseconds window) {
  batchWindow_ = window;
  batchEnd_ = {};
}

EventStream::~EventStream() {
  release();
}

void EventStream::release() {
  if (cursor_ == nullptr) return;
  cursor_->held.store(StreamCursor::kGone);
  log_->Moved(StreamCursor::kGone);
  cursor_.reset();
}

const AuditEvent* EventStream::Next() {
  if (keptNext_ < keptCount_) {
    if (keptNext_ > 0 && keptNext_ % EventChunk::kSize == 0) kept_ = kept_->next.get();
    return &kept_->events[keptNext_++ % EventChunk::kSize];
  }
  if (log_ == nullptr) return nullptr;
  if (batchWindow_.count() == 0) {
    if (!log_->Await(next_)) return nullptr;
  } else if (next_ >= log_->Published()) {
    // Caught up: the next event is taken at the end of the batch window, so that events
    // recorded meanwhile wake this stream once, not one by one; a stream that finds nothing
    // then waits to be woken and opens a new window.
    const auto now = std::chrono::steady_clock::now();
    if (now >= batchEnd_) batchEnd_ = {};
    if (!log_->Await(next_, batchEnd_)) return nullptr;
    if (batchEnd_ == std::chrono::steady_clock::time_point{} ||
        std::chrono::steady_clock::now() >= batchEnd_) {
      batchEnd_ = std::chrono::steady_clock::now() + batchWindow_;
    }
  }
  if (fresh_) {
    fresh_ = false;
  } else if (next_ % EventChunk::kSize == 0) {
    // The chunk of event next_ - 1 is still held, so its link can be followed; once the cursor
    // has moved on, the writer may drop it.
    chunk_ = chunk_->next.get();
    cursor_->held.store(next_);
    log_->Moved(next_);
    return &chunk_->events[next_++ % EventChunk::kSize];
  }
  cursor_->held.store(next_, std::memory_order_release);
  return &chunk_->events[next_++ % EventChunk::kSize];
}

std::optional<AuditEvent> EventStream::Receive() {
  const AuditEvent* event = Next();
  if (event == nullptr) return std::nullopt;
  return *event;
}

std::size_t EventStream::Pending() const {
  if (log_ == nullptr) return 0;
  return keptCount_ - keptNext_ + log_->Published() - next_;
}

std::string AuditEvent::String() const {
  std::string text;
  AppendTo(text);
  return text;
}

namespace {

// The text before an event's message: its time, reporter and level (none for output lines).
void appendHead(std::string& out, const platform::TimePoint& time, std::string_view reporter,
                std::string_view level) {
  platform::AppendLocalTime(out, time);
  out += " [";
  out += reporter;
  out += "] ";
  if (level != kLevelOutput) {
    out += level;
    out += ": ";
  }
}

}  // namespace

void AuditEvent::AppendTo(std::string& out) const {
  appendHead(out, Time, Reporter, Level);
  out += Message;
}

void EventFormatter::AppendTo(const AuditEvent& event, std::string& out) {
  if (!valid_ || event.Time != time_ || event.Reporter != reporter_ || event.Level != level_) {
    valid_ = true;
    time_ = event.Time;
    reporter_ = event.Reporter;
    level_ = event.Level;
    head_.clear();
    appendHead(head_, time_, reporter_, level_);
  }
  out += head_;
  out += event.Message;
}

AuditEvent NewEvent(std::string reporter, std::string_view eventType, std::string_view level,
                    std::string message) {
  return AuditEvent{
      .Reporter = std::move(reporter),
      .Time = platform::Now(),
      .EventType = std::string(eventType),
      .Message = std::move(message),
      .Level = std::string(level),
  };
}

AuditEvent AdapterFailedEvent(const std::optional<common::Error>& error) {
  return NewEvent({}, kEventAdapterFailed, kLevelError,
                  "Adapter failed: " + (error ? error->Text() : std::string("Unknown error")));
}

namespace {

// The parts of a message joined in one allocation. The messages below are fixed texts around a
// key and a value, so they are put together directly rather than through a format.
std::string join(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (std::string_view part : parts) size += part.size();
  std::string text;
  text.reserve(size);
  for (std::string_view part : parts) text += part;
  return text;
}

}  // namespace

AuditEvent IllegalGetEvent(std::string adapterName, std::string_view key) {
  return NewEvent(std::move(adapterName), kEventIllegalGet, kLevelError,
                  join({"Adapter attempted to get a resource it does not consume: ", key}));
}

AuditEvent ResourceSetEvent(std::string setter, std::string_view key) {
  return NewEvent(std::move(setter), kEventResourceSet, kLevelInfo,
                  join({"Provided value for resource '", key, "'"}));
}

AuditEvent ResourceAppendEvent(std::string appender, std::string_view key) {
  return NewEvent(std::move(appender), kEventAppend, kLevelInfo,
                  join({"Added entry to resource '", key, "'"}));
}

AuditEvent ResourceOverWriteEvent(std::string setter, std::string_view key) {
  return NewEvent(std::move(setter), kEventResourceOverwritten, kLevelWarning,
                  join({"Resource '", key, "' has been overwritten"}));
}

AuditEvent DebugSetEvent(std::string setter, std::string_view key, const common::Value& value,
                         bool sensitive) {
  std::string message =
      sensitive ? join({"Provided value for resource '", key, "'"})
                : join({"Provided value '", common::ToText(value), "' for resource '", key, "'"});
  return NewEvent(std::move(setter), kEventDebugResourceSet, kLevelDebug, std::move(message));
}

AuditEvent DebugOverWriteEvent(std::string setter, std::string_view key, const common::Value& value,
                               bool sensitive) {
  std::string message = sensitive ? join({"Resource '", key, "' has been overwritten"})
                                  : join({"Resource '", key, "' has been overwritten with value '",
                                          common::ToText(value), "'"});
  return NewEvent(std::move(setter), kEventDebugResourceOverwritten, kLevelDebug,
                  std::move(message));
}

AuditEvent DebugAppendEvent(std::string appender, std::string_view key, const common::Value& value,
                            bool sensitive) {
  std::string message =
      sensitive ? join({"Added entry to resource '", key, "'"})
                : join({"Added entry '", common::ToText(value), "' to resource '", key, "'"});
  return NewEvent(std::move(appender), kEventDebugResourceAppend, kLevelDebug, std::move(message));
}

SimpleEventRecorder::SimpleEventRecorder() : log_(std::make_shared<EventLog>()) {}

SimpleEventRecorder::~SimpleEventRecorder() {
  // Nothing can record into the history any more; end the streams so their listeners finish.
  log_->Close();
}

void SimpleEventRecorder::AddLogMode(std::string mode) {
  std::lock_guard lock(mu_);
  logModes_.push_back(std::move(mode));
  logModeCount_.store(logModes_.size(), std::memory_order_release);
}

std::vector<std::string> SimpleEventRecorder::GetLogModes() const {
  std::lock_guard lock(mu_);
  return logModes_;
}

std::size_t SimpleEventRecorder::LogModeCount() const {
  return logModeCount_.load(std::memory_order_acquire);
}

EventStream SimpleEventRecorder::Listen() {
  return EventStream(log_);
}

void SimpleEventRecorder::DropReadOutput() {
  log_->DropRead();
}

void SimpleEventRecorder::StopWaitingForReaders() {
  log_->StopWaiting();
}

std::size_t SimpleEventRecorder::Retained() const {
  return log_->Retained();
}

void SimpleEventRecorder::Record(AuditEvent event) {
  log_->Append(std::move(event));
}

void SimpleEventRecorder::RecordAll(std::size_t count,
                                    const std::function<void(std::size_t, AuditEvent&)>& fill) {
  log_->AppendAll(count, fill);
}

void SimpleEventRecorder::RecordEach(const std::function<bool(AuditEvent&)>& fill) {
  log_->AppendEach(fill);
}

void SimpleEventRecorder::Reset() {
  if (log_->Close()) forgetProcessRecorder(this);
}

bool SimpleEventRecorder::Running() const {
  return !log_->Closed();
}

std::vector<AuditEvent> SimpleEventRecorder::History() const {
  return log_->Copy();
}

std::shared_ptr<EventRecorder> GetEventRecorder() {
  ProcessRecorder& process = processRecorder();
  std::lock_guard lock(process.mu);
  if (process.recorder == nullptr) process.recorder = std::make_shared<SimpleEventRecorder>();
  return process.recorder;
}

}  // namespace auditing
