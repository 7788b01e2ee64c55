#include "execution/tool_slots.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <utility>

namespace execution {

namespace {

// Gives its slot back to the owner when it goes away.
class HeldSlot final : public resources::ToolSlot {
 public:
  explicit HeldSlot(std::function<void()> release) : release_(std::move(release)) {}
  ~HeldSlot() override { release_(); }

 private:
  std::function<void()> release_;
};

// How often the owner looks again while a free slot is held back for an earlier adapter that
// is still loading its inputs. Only how soon the slot is given depends on it, never to whom.
constexpr std::chrono::milliseconds kLookAgain{2};

}  // namespace

ToolSlots::ToolSlots(int limit, ParkedSource parked)
    : limit_(limit < 1 ? 1 : limit), mailbox_(Mailbox::Unbounded()) {
  owner_ = std::thread(loop, mailbox_, limit_, std::move(parked));
}

ToolSlots::~ToolSlots() {
  mailbox_->Close();
  owner_.join();
}

void ToolSlots::Expect(uint64_t ticket, const void* who) {
  (void)mailbox_->Send(ExpectRequest{ticket, who});
}

void ToolSlots::Done(uint64_t ticket) {
  (void)mailbox_->Send(DoneRequest{ticket});
}

std::unique_ptr<resources::ToolSlot> ToolSlots::Acquire(uint64_t ticket,
                                                        const std::function<void()>& onWait) {
  auto reply = common::Channel<Answer>::Make(2);
  if (!mailbox_->Send(AcquireRequest{ticket, reply})) return nullptr;
  std::optional<Answer> answer = reply->Receive();
  if (answer == Answer::Queued) {
    if (onWait) onWait();
    answer = reply->Receive();
  }
  if (answer != Answer::Granted) return nullptr;
  return std::make_unique<HeldSlot>(
      [mailbox = mailbox_] { (void)mailbox->Send(ReleaseRequest{}); });
}

std::size_t ToolSlots::Waiting() {
  auto reply = common::Channel<std::size_t>::Make(1);
  if (!mailbox_->Send(WaitingRequest{reply})) return 0;
  return reply->Receive().value_or(0);
}

void ToolSlots::loop(std::shared_ptr<Mailbox> mailbox, int limit, ParkedSource parked) {
  struct Waiter {
    std::shared_ptr<common::Channel<Answer>> reply;
    bool told = false;  // answered Queued
  };
  int free = limit;
  // Announced adapters that have neither asked nor finished, by ticket.
  std::map<uint64_t, const void*> expected;
  std::map<uint64_t, Waiter> waiting;

  // True when an adapter with a ticket below `ticket` may still ask: it has neither asked nor
  // finished, and no get of it is parked.
  auto earlierMayAsk = [&](uint64_t ticket) {
    if (expected.empty() || expected.begin()->first >= ticket) return false;
    const std::vector<const void*> blocked = parked ? parked() : std::vector<const void*>{};
    for (const auto& [earlier, who] : expected) {
      if (earlier >= ticket) break;
      if (std::find(blocked.begin(), blocked.end(), who) == blocked.end()) return true;
    }
    return false;
  };

  bool holding = false;
  for (;;) {
    std::optional<Request> request;
    if (holding) {
      common::Received<Request> received = mailbox->ReceiveFor(kLookAgain);
      if (received.status == common::ReceiveStatus::Closed) break;
      request = std::move(received.value);
    } else {
      request = mailbox->Receive();
      if (!request) break;
    }
    if (request) {
      if (auto* acquire = std::get_if<AcquireRequest>(&*request)) {
        expected.erase(acquire->ticket);
        waiting[acquire->ticket] = Waiter{std::move(acquire->reply)};
      } else if (std::holds_alternative<ReleaseRequest>(*request)) {
        ++free;
      } else if (auto* query = std::get_if<WaitingRequest>(&*request)) {
        query->reply->Send(waiting.size());
      } else if (auto* expect = std::get_if<ExpectRequest>(&*request)) {
        expected[expect->ticket] = expect->who;
      } else if (auto* done = std::get_if<DoneRequest>(&*request)) {
        expected.erase(done->ticket);
      }
    }
    holding = false;
    while (free > 0 && !waiting.empty()) {
      if (earlierMayAsk(waiting.begin()->first)) {
        holding = true;
        break;
      }
      --free;
      waiting.begin()->second.reply->Send(Answer::Granted);
      waiting.erase(waiting.begin());
    }
    // Those that no slot is free for are told they wait; those held back for an earlier
    // adapter while a slot is free are not, as that wait is over as soon as it has asked.
    if (free == 0) {
      for (auto& [ticket, entry] : waiting) {
        if (entry.told) continue;
        entry.told = true;
        entry.reply->Send(Answer::Queued);
      }
    }
  }
  // Closed: the requests still queued get no slot; their callers go on without one.
  for (auto& [ticket, entry] : waiting) entry.reply->Close();
}

}  // namespace execution
