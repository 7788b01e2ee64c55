// The queue primitive shared by the owner loops and their callers: a closable channel that is
// either an unbuffered hand-over, bounded, or unbounded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace common {

/// Outcome of a receive with a time limit.
enum class ReceiveStatus {
  Value,     ///< a value was taken
  Closed,    ///< the channel is closed and holds no more values
  TimedOut,  ///< the time limit passed before a value arrived
};

template <class T>
struct Received {
  ReceiveStatus status = ReceiveStatus::TimedOut;
  std::optional<T> value;  ///< set exactly when status is Value
};

/// A first-in-first-out channel, safe for any number of senders and receivers.
///
/// The capacity fixes how a send blocks:
///  - 0 (unbuffered): Send returns once a receiver has taken the value;
///  - N > 0 (bounded): Send waits while N values are queued;
///  - kUnbounded: Send never waits.
///
/// Close is idempotent. After Close, every send returns false and drops its value; values queued
/// in a buffered channel stay receivable, and Receive reports the end (nullopt) once they are
/// drained. A sender still waiting in an unbuffered hand-over when the channel closes gets false:
/// its value was never taken and never will be.
///
/// Channels are neither copied nor moved; share one through std::shared_ptr (see Make).
template <class T>
class Channel {
 public:
  static constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

  explicit Channel(std::size_t capacity = 0) : capacity_(capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  static std::shared_ptr<Channel> Make(std::size_t capacity = 0) {
    return std::make_shared<Channel>(capacity);
  }
  static std::shared_ptr<Channel> Unbuffered() { return Make(0); }
  static std::shared_ptr<Channel> Bounded(std::size_t capacity) { return Make(capacity); }
  static std::shared_ptr<Channel> Unbounded() { return Make(kUnbounded); }

  std::size_t Capacity() const { return capacity_; }

  /// Sends `value`, blocking as the capacity says. False when the channel is or becomes closed
  /// before the value was accepted; the value is dropped then.
  bool Send(T value) {
    std::unique_lock lock(mu_);
    if (capacity_ == 0) return handOver(lock, std::move(value));
    canSend_.wait(lock, [&] { return closed_ || queue_.size() < capacity_; });
    if (closed_) return false;
    push(std::move(value));
    return true;
  }

  /// Sends without waiting for room. On an unbuffered channel it goes ahead only when a receiver
  /// is already waiting, and then returns as Send does, once a receiver has taken the value.
  /// When it declines (full, no waiting receiver, or already closed) `value` is left untouched.
  bool TrySend(T&& value) { return trySend(std::move(value)); }
  bool TrySend(const T& value) { return trySend(value); }

  /// Takes the oldest value, waiting for one; nullopt once the channel is closed and drained.
  std::optional<T> Receive() {
    std::unique_lock lock(mu_);
    awaitValue([&] {
      canReceive_.wait(lock);
      return true;
    });
    if (queue_.empty()) return std::nullopt;
    return pop();
  }

  /// Moves every queued value, oldest first, to the end of `values`, waiting until there is at
  /// least one. False, with nothing moved, once the channel is closed and drained. Lets a fast
  /// reader work in batches instead of meeting the senders on the lock for every value; reusing
  /// one vector keeps it from allocating per batch.
  bool ReceiveAll(std::vector<T>& values) {
    std::unique_lock lock(mu_);
    awaitValue([&] {
      canReceive_.wait(lock);
      return true;
    });
    if (queue_.empty()) return false;
    values.insert(values.end(), std::make_move_iterator(queue_.begin()),
                  std::make_move_iterator(queue_.end()));
    queue_.clear();
    if (capacity_ == 0) {
      while (!senders_.empty()) releaseSender(true);
    } else if (capacity_ != kUnbounded) {
      canSend_.notify_all();
    }
    return true;
  }

  /// Like Receive, but gives up after `timeout`.
  template <class Rep, class Period>
  Received<T> ReceiveFor(std::chrono::duration<Rep, Period> timeout) {
    return ReceiveUntil(std::chrono::steady_clock::now() + timeout);
  }

  template <class Clock, class Duration>
  Received<T> ReceiveUntil(std::chrono::time_point<Clock, Duration> deadline) {
    std::unique_lock lock(mu_);
    const bool ready = awaitValue(
        [&] { return canReceive_.wait_until(lock, deadline) == std::cv_status::no_timeout; });
    if (!ready) return {ReceiveStatus::TimedOut, std::nullopt};
    if (queue_.empty()) return {ReceiveStatus::Closed, std::nullopt};
    return {ReceiveStatus::Value, pop()};
  }

  /// Takes the oldest value if one is there. On an unbuffered channel that is a sender waiting
  /// in Send. Never waits.
  Received<T> TryReceive() {
    std::unique_lock lock(mu_);
    if (!queue_.empty()) return {ReceiveStatus::Value, pop()};
    return {closed_ ? ReceiveStatus::Closed : ReceiveStatus::TimedOut, std::nullopt};
  }

  /// Closes the channel; later calls do nothing. Wakes every waiting sender and receiver.
  void Close() {
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      closed_ = true;
      // Unbuffered senders still waiting were never taken: withdraw their values.
      if (capacity_ == 0) {
        queue_.clear();
        while (!senders_.empty()) releaseSender(false);
      }
    }
    canSend_.notify_all();
    canReceive_.notify_all();
  }

  bool Closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

  /// Number of values queued (for an unbuffered channel: senders waiting to hand over).
  std::size_t Size() const {
    std::lock_guard lock(mu_);
    return queue_.size();
  }

 private:
  // An unbuffered sender waiting for its value to be taken. It lives on the sender's stack and
  // is signalled under the lock, so it cannot be gone when it is signalled; each sender has a
  // wake-up of its own, so a hand-over wakes exactly the one sender whose value left.
  struct WaitingSender {
    std::condition_variable cv;
    bool released = false;
    bool taken = false;
  };

  bool handOver(std::unique_lock<std::mutex>& lock, T&& value) {
    if (closed_) return false;
    WaitingSender self;
    push(std::move(value));
    senders_.push_back(&self);
    self.cv.wait(lock, [&] { return self.released; });
    return self.taken;
  }

  // Signals the oldest waiting unbuffered sender: its value was taken, or withdrawn by Close.
  void releaseSender(bool taken) {
    WaitingSender* sender = senders_.front();
    senders_.pop_front();
    sender->released = true;
    sender->taken = taken;
    sender->cv.notify_one();
  }

  // Takes from `value` only once it is certain to be accepted.
  template <class U>
  bool trySend(U&& value) {
    std::unique_lock lock(mu_);
    if (closed_) return false;
    if (capacity_ == 0) {
      if (waitingReceivers_ <= queue_.size()) return false;
      return handOver(lock, T(std::forward<U>(value)));
    }
    if (queue_.size() >= capacity_) return false;
    push(T(std::forward<U>(value)));
    return true;
  }

  // Waits until a value is queued or the channel is closed. `wait` blocks once and returns false
  // when its deadline has passed; awaitValue then returns false unless a value came after all.
  template <class Wait>
  bool awaitValue(Wait wait) {
    while (!closed_ && queue_.empty()) {
      ++waitingReceivers_;
      const bool inTime = wait();
      --waitingReceivers_;
      if (!inTime) return closed_ || !queue_.empty();
    }
    return true;
  }

  void push(T&& value) {
    queue_.push_back(std::move(value));
    if (waitingReceivers_ > 0) canReceive_.notify_one();
  }

  T pop() {
    T value = std::move(queue_.front());
    queue_.pop_front();
    if (capacity_ == 0) {
      releaseSender(true);  // values and their senders are queued in the same order
    } else if (capacity_ != kUnbounded) {
      canSend_.notify_one();
    }
    return value;
  }

  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable canSend_;
  std::condition_variable canReceive_;
  std::deque<T> queue_;
  std::deque<WaitingSender*> senders_;  // unbuffered only: the sender of each queued value
  std::size_t waitingReceivers_ = 0;
  bool closed_ = false;
};

}  // namespace common
