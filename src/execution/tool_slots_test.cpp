#include "execution/tool_slots.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "common/channel.h"

namespace execution {
namespace {

// Waits, without a timer, until `count` requests wait for a slot.
void waitUntilWaiting(ToolSlots& slots, std::size_t count) {
  while (slots.Waiting() < count) std::this_thread::yield();
}

TEST(ToolSlots, FreedSlotsGoToTheLowestTicketFirst) {
  ToolSlots slots(1);
  auto first = slots.Acquire(7);
  ASSERT_NE(first, nullptr);

  auto granted = common::Channel<uint64_t>::Unbounded();
  auto waited = common::Channel<uint64_t>::Unbounded();
  std::vector<std::thread> tasks;
  std::size_t queued = 0;
  for (uint64_t ticket : {5u, 3u, 9u, 4u}) {
    tasks.emplace_back([&, ticket] {
      auto slot = slots.Acquire(ticket, [&] { waited->Send(ticket); });
      granted->Send(ticket);
      // Held until the next one is granted: the order of grants is the order of releases.
    });
    waitUntilWaiting(slots, ++queued);
  }
  first.reset();
  for (std::thread& task : tasks) task.join();
  granted->Close();
  waited->Close();

  std::vector<uint64_t> order;
  while (auto ticket = granted->Receive()) order.push_back(*ticket);
  EXPECT_EQ(order, (std::vector<uint64_t>{3, 4, 5, 9}));
  std::size_t waits = 0;
  while (waited->Receive()) ++waits;
  EXPECT_EQ(waits, 4u) << "every request that found no free slot said so";
}

TEST(ToolSlots, AsManyHoldersAsTheLimitAtOnce) {
  ToolSlots slots(2);
  bool waited = false;
  auto a = slots.Acquire(1, [&] { waited = true; });
  auto b = slots.Acquire(2, [&] { waited = true; });
  EXPECT_FALSE(waited);
  EXPECT_EQ(slots.Waiting(), 0u);

  std::thread third([&] { auto c = slots.Acquire(3); });
  waitUntilWaiting(slots, 1);
  b.reset();
  third.join();
  EXPECT_EQ(slots.Waiting(), 0u);
}

// A free slot is held back for an announced earlier adapter that may still ask, and goes to
// the later one once the earlier has asked and given it back, finished without asking, or waits
// for a value.
TEST(ToolSlots, AFreeSlotWaitsForAnEarlierAdapterThatMayStillAsk) {
  int first = 0;
  int second = 0;
  int third = 0;
  const void* parkedNow = nullptr;
  std::mutex mu;
  ToolSlots slots(1, [&] {
    std::lock_guard lock(mu);
    return parkedNow == nullptr ? std::vector<const void*>{} : std::vector<const void*>{parkedNow};
  });
  slots.Expect(0, &first);
  slots.Expect(1, &second);
  slots.Expect(2, &third);

  auto granted = common::Channel<uint64_t>::Unbounded();
  std::thread late([&] {
    auto slot = slots.Acquire(2);
    granted->Send(2);
  });
  waitUntilWaiting(slots, 1);
  // Ticket 2 asked first; ticket 0 still gets the free slot.
  auto slot = slots.Acquire(0);
  ASSERT_NE(slot, nullptr);
  slot.reset();
  slots.Done(0);
  // Ticket 1 has neither asked nor finished: ticket 2 still waits.
  EXPECT_EQ(slots.Waiting(), 1u);
  EXPECT_EQ(granted->TryReceive().status, common::ReceiveStatus::TimedOut);
  {
    std::lock_guard lock(mu);
    parkedNow = &second;  // waits for a value: not ready, holds nobody up
  }
  late.join();
  EXPECT_EQ(granted->TryReceive().value, std::optional<uint64_t>(2));
}

}  // namespace
}  // namespace execution
