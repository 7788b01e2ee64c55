// The limit on how many tools of a run may run at once (--jobs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <variant>
#include <vector>

#include "common/channel.h"
#include "resources/state.h"

namespace execution {

/// A fixed number of slots, handed out by one owner thread through its mailbox, in ticket order
/// among the adapters ready to run. The execution loop numbers the adapters in the order it
/// takes them, which is their registration order, and announces each ticket (Expect) before its
/// task starts. A free slot goes to the waiting request with the lowest ticket, but not while an
/// announced adapter with a lower ticket may still ask: one that has neither asked, nor finished,
/// nor a get parked for a value. So adapters ready at the same time start in registration order
/// whichever thread asks first, and a run with --jobs N is repeatable.
class ToolSlots {
 public:
  /// The adapters with a parked get, as pointers that Expect was given.
  using ParkedSource = std::function<std::vector<const void*>()>;

  /// `limit` slots (at least 1); starts the owner thread. `parked` is asked only while an
  /// earlier adapter may still ask; without it no adapter counts as waiting for a value.
  explicit ToolSlots(int limit, ParkedSource parked = {});
  /// Ends the owner thread. Slots still held may be released later: that does nothing then.
  ~ToolSlots();
  ToolSlots(const ToolSlots&) = delete;
  ToolSlots& operator=(const ToolSlots&) = delete;

  /// The adapter `who` will run with `ticket` and may ask for a slot. Called before its task
  /// starts, in ticket order.
  void Expect(uint64_t ticket, const void* who);
  /// The adapter of `ticket` has finished; it asks for no slot any more.
  void Done(uint64_t ticket);
  /// Waits until a slot is free for `ticket` and returns it, held until the returned value goes
  /// away. `onWait` is called once, before waiting, when no slot is free.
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
  struct ExpectRequest {
    uint64_t ticket;
    const void* who;
  };
  struct DoneRequest {
    uint64_t ticket;
  };
  using Request =
      std::variant<AcquireRequest, ReleaseRequest, WaitingRequest, ExpectRequest, DoneRequest>;
  using Mailbox = common::Channel<Request>;

  static void loop(std::shared_ptr<Mailbox> mailbox, int limit, ParkedSource parked);

  int limit_;
  std::shared_ptr<Mailbox> mailbox_;
  std::thread owner_;
};

}  // namespace execution
