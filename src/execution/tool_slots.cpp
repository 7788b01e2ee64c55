#include "execution/tool_slots.h"

#include <map>
#include <utility>

namespace execution {

namespace {

// Gives its slot back to the owner when it goes away.
class heldSlot final : public resources::ToolSlot {
 public:
  explicit heldSlot(std::function<void()> release) : release_(std::move(release)) {}
  ~heldSlot() override { release_(); }

 private:
  std::function<void()> release_;
};

}  // namespace

ToolSlots::ToolSlots(int limit) : limit_(limit < 1 ? 1 : limit), mailbox_(Mailbox::Unbounded()) {
  owner_ = std::thread(loop, mailbox_, limit_);
}

ToolSlots::~ToolSlots() {
  mailbox_->Close();
  owner_.join();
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
  return std::make_unique<heldSlot>(
      [mailbox = mailbox_] { (void)mailbox->Send(ReleaseRequest{}); });
}

std::size_t ToolSlots::Waiting() {
  auto reply = common::Channel<std::size_t>::Make(1);
  if (!mailbox_->Send(WaitingRequest{reply})) return 0;
  return reply->Receive().value_or(0);
}

void ToolSlots::loop(std::shared_ptr<Mailbox> mailbox, int limit) {
  int free = limit;
  std::multimap<uint64_t, std::shared_ptr<common::Channel<Answer>>> waiting;
  while (std::optional<Request> request = mailbox->Receive()) {
    if (auto* acquire = std::get_if<AcquireRequest>(&*request)) {
      if (free > 0 && waiting.empty()) {
        --free;
        acquire->reply->Send(Answer::Granted);
      } else {
        acquire->reply->Send(Answer::Queued);
        waiting.emplace(acquire->ticket, std::move(acquire->reply));
      }
    } else if (std::holds_alternative<ReleaseRequest>(*request)) {
      ++free;
    } else if (auto* query = std::get_if<WaitingRequest>(&*request)) {
      query->reply->Send(waiting.size());
    }
    while (free > 0 && !waiting.empty()) {
      --free;
      waiting.begin()->second->Send(Answer::Granted);
      waiting.erase(waiting.begin());
    }
  }
  // Closed: the requests still queued get no slot; their callers go on without one.
  for (auto& [ticket, reply] : waiting) reply->Close();
}

}  // namespace execution
