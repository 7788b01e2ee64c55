// The limit on how many tools of a run may run at once (--jobs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <variant>

#include "common/channel.h"
#include "resources/state.h"

namespace execution {

/// A fixed number of slots, handed out by one owner thread through its mailbox. A slot that is
/// free goes to the waiting request with the lowest ticket; the execution loop numbers the
/// adapters in the order it takes them, which is their registration order. Requests that find
/// a slot free while nobody waits get it at once.
class ToolSlots {
 public:
  /// `limit` slots (at least 1); starts the owner thread.
  explicit ToolSlots(int limit);
  /// Ends the owner thread. Slots still held may be released later: that does nothing then.
  ~ToolSlots();
  ToolSlots(const ToolSlots&) = delete;
  ToolSlots& operator=(const ToolSlots&) = delete;

  /// Waits until a slot is free for `ticket` and returns it, held until the returned value goes
  /// away. `onWait` is called once, before waiting, when no slot is free at once.
  std::unique_ptr<resources::ToolSlot> Acquire(uint64_t ticket,
                                               const std::function<void()>& onWait = {});
  /// How many requests wait for a slot now.
  std::size_t Waiting();
  int Limit() const { return limit_; }

 private:
  enum class Answer { Queued, Granted };
  struct AcquireRequest {
    uint64_t ticket;
    std::shared_ptr<common::Channel<Answer>> reply;
  };
  struct ReleaseRequest {};
  struct WaitingRequest {
    std::shared_ptr<common::Channel<std::size_t>> reply;
  };
  using Request = std::variant<AcquireRequest, ReleaseRequest, WaitingRequest>;
  using Mailbox = common::Channel<Request>;

  static void loop(std::shared_ptr<Mailbox> mailbox, int limit);

  int limit_;
  std::shared_ptr<Mailbox> mailbox_;
  std::thread owner_;
};

}  // namespace execution
