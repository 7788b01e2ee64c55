#include "auditing/audit.h"

#include <atomic>
#include <condition_variable>
#include <initializer_list>
#include <thread>
#include <utility>

namespace auditing {

// A fixed block of the history. Blocks are only ever appended, and an event never moves once
// written, so readers can hold on to it.
struct EventChunk {
  static constexpr std::size_t kSize = 512;
  // Default-initialized: every event is a default AuditEvent without a clearing pass first.
  std::unique_ptr<AuditEvent[]> events{new AuditEvent[kSize]};
  std::unique_ptr<EventChunk> next;
};

// The history: appended to by Record under `writeMu_`, read by any number of streams without
// it. Writing event i, and creating its chunk, happens before `published_` becomes i + 1
// (release); a reader reads event i only after it has seen `published_` > i (acquire).
class EventLog {
 public:
  EventLog() : head_(std::make_unique<EventChunk>()), tail_(head_.get()) {}
  ~EventLog() {
    // Unlink iteratively: a long history must not unwind as one deep recursion.
    for (std::unique_ptr<EventChunk> chunk = std::move(head_); chunk != nullptr;) {
      chunk = std::move(chunk->next);
    }
  }

  EventChunk* Head() const { return head_.get(); }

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

  // The end of the log as a stream position: the number of events and the chunk of the last.
  std::pair<EventChunk*, std::size_t> End() const {
    std::lock_guard lock(writeMu_);
    return {tail_, published_.load(std::memory_order_relaxed)};
  }

  std::size_t Published() const { return published_.load(std::memory_order_acquire); }

  std::vector<AuditEvent> Copy() const {
    std::lock_guard lock(writeMu_);
    const std::size_t count = published_.load(std::memory_order_relaxed);
    std::vector<AuditEvent> events;
    events.reserve(count);
    const EventChunk* chunk = head_.get();
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0 && i % EventChunk::kSize == 0) chunk = chunk->next.get();
      events.push_back(chunk->events[i % EventChunk::kSize]);
    }
    return events;
  }

  // Waits until event `index` is published: true then, false when the log was closed without
  // it. A reader that has caught up yields for a moment before it sleeps: in a burst of events
  // the next one usually arrives meanwhile, and then the writer pays no wake-up call for it.
  bool Await(std::size_t index) {
    for (int spin = 0; spin < kSpins; ++spin) {
      if (index < published_.load(std::memory_order_acquire)) return true;
      // Nothing is published after the close, so a count read after seeing it is final.
      if (closed_.load(std::memory_order_acquire)) return index < Published();
      std::this_thread::yield();
    }
    std::unique_lock lock(wakeMu_);
    sleepers_.fetch_add(1);
    while (index >= published_.load() && !closed_.load()) wake_.wait(lock);
    sleepers_.fetch_sub(1);
    return index < Published();
  }

 private:
  static constexpr int kSpins = 64;
  // A block is published every this many events: often enough that readers start on it
  // early, seldom enough that they are not woken for every few events.
  static constexpr std::size_t kBlockPublishStep = 4096;

  // The slot of event `index`, a default event; opens a new chunk when the last one is full.
  // Under writeMu_; what is written there is not visible to readers until it is published.
  AuditEvent& slot(std::size_t index) {
    if (index > 0 && index % EventChunk::kSize == 0) {
      tail_->next = std::make_unique<EventChunk>();
      tail_ = tail_->next.get();
    }
    return tail_->events[index % EventChunk::kSize];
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
  }

  mutable std::mutex writeMu_;  // serializes writers; readers never take it
  std::unique_ptr<EventChunk> head_;
  EventChunk* tail_;
  alignas(64) std::atomic<std::size_t> published_ = 0;
  std::atomic<bool> closed_ = false;
  alignas(64) std::atomic<int> sleepers_ = 0;
  std::mutex wakeMu_;
  std::condition_variable wake_;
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

EventStream::EventStream(std::shared_ptr<EventLog> log, EventChunk* chunk, std::size_t next)
    : log_(std::move(log)), chunk_(chunk), next_(next) {}

const AuditEvent* EventStream::Next() {
  if (log_ == nullptr || !log_->Await(next_)) return nullptr;
  if (next_ > 0 && next_ % EventChunk::kSize == 0) chunk_ = chunk_->next.get();
  return &chunk_->events[next_++ % EventChunk::kSize];
}

std::optional<AuditEvent> EventStream::Receive() {
  const AuditEvent* event = Next();
  if (event == nullptr) return std::nullopt;
  return *event;
}

std::size_t EventStream::Pending() const {
  return log_ == nullptr ? 0 : log_->Published() - next_;
}

std::string AuditEvent::String() const {
  std::string text;
  AppendTo(text);
  return text;
}

void AuditEvent::AppendTo(std::string& out) const {
  platform::AppendLocalTime(out, Time);
  out += " [";
  out += Reporter;
  out += "] ";
  if (Level != kLevelOutput) {
    out += Level;
    out += ": ";
  }
  out += Message;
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
  // After Reset the recorder takes no more listeners: the stream starts at the end.
  if (log_->Closed()) {
    auto [chunk, count] = log_->End();
    return EventStream(log_, chunk, count);
  }
  return EventStream(log_, log_->Head(), 0);
}

void SimpleEventRecorder::Record(AuditEvent event) {
  log_->Append(std::move(event));
}

void SimpleEventRecorder::RecordAll(std::size_t count,
                                    const std::function<void(std::size_t, AuditEvent&)>& fill) {
  log_->AppendAll(count, fill);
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
