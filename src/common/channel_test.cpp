#include "common/channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace common {
namespace {

using namespace std::chrono_literals;

// Spins until `done` holds; used to reach a state (a sender parked, a receiver waiting) without
// relying on how long anything takes.
template <class Pred>
void waitUntil(Pred done) {
  while (!done()) std::this_thread::yield();
}

TEST(ChannelTest, UnbufferedSendReturnsOnlyAfterReceiverTookTheValue) {
  auto ch = Channel<int>::Unbuffered();
  std::atomic<bool> sent = false;
  std::thread sender([&] {
    EXPECT_TRUE(ch->Send(7));
    sent = true;
  });
  waitUntil([&] { return ch->Size() == 1; });
  EXPECT_FALSE(sent.load());
  EXPECT_EQ(ch->Receive(), 7);
  sender.join();
  EXPECT_TRUE(sent.load());
  EXPECT_EQ(ch->Size(), 0u);
}

TEST(ChannelTest, BoundedSendWaitsForRoom) {
  auto ch = Channel<int>::Bounded(2);
  EXPECT_TRUE(ch->Send(1));
  EXPECT_TRUE(ch->Send(2));
  EXPECT_FALSE(ch->TrySend(3));
  std::atomic<bool> sent = false;
  std::thread sender([&] {
    EXPECT_TRUE(ch->Send(3));
    sent = true;
  });
  EXPECT_EQ(ch->Receive(), 1);
  sender.join();
  EXPECT_TRUE(sent.load());
  EXPECT_EQ(ch->Receive(), 2);
  EXPECT_EQ(ch->Receive(), 3);
}

TEST(ChannelTest, UnboundedSendNeverBlocks) {
  auto ch = Channel<int>::Unbounded();
  for (int i = 0; i < 100000; ++i) ASSERT_TRUE(ch->Send(i));
  EXPECT_EQ(ch->Size(), 100000u);
  for (int i = 0; i < 100000; ++i) ASSERT_EQ(ch->Receive(), i);
}

TEST(ChannelTest, CloseKeepsQueuedValuesThenReportsTheEnd) {
  for (std::size_t capacity : {std::size_t{3}, Channel<int>::kUnbounded}) {
    SCOPED_TRACE(capacity);
    Channel<int> ch(capacity);
    ASSERT_TRUE(ch.Send(1));
    ASSERT_TRUE(ch.Send(2));
    ch.Close();
    ch.Close();
    EXPECT_TRUE(ch.Closed());
    EXPECT_FALSE(ch.Send(3));
    EXPECT_FALSE(ch.TrySend(3));
    EXPECT_EQ(ch.Receive(), 1);
    EXPECT_EQ(ch.ReceiveFor(1h).value, 2);
    EXPECT_EQ(ch.Receive(), std::nullopt);
    EXPECT_EQ(ch.ReceiveFor(1h).status, ReceiveStatus::Closed);
    EXPECT_EQ(ch.TryReceive().status, ReceiveStatus::Closed);
  }
}

TEST(ChannelTest, CloseWakesWaitingReceiversAndSenders) {
  auto unbuffered = Channel<int>::Unbuffered();
  auto full = Channel<int>::Bounded(1);
  ASSERT_TRUE(full->Send(0));
  auto empty = Channel<int>::Bounded(1);

  std::thread handOver([&] { EXPECT_FALSE(unbuffered->Send(1)); });
  std::thread blockedSender([&] { EXPECT_FALSE(full->Send(2)); });
  std::thread blockedReceiver([&] { EXPECT_EQ(empty->Receive(), std::nullopt); });
  std::thread timedReceiver(
      [&] { EXPECT_EQ(empty->ReceiveFor(1h).status, ReceiveStatus::Closed); });

  waitUntil([&] { return unbuffered->Size() == 1; });
  unbuffered->Close();
  full->Close();
  empty->Close();
  handOver.join();
  blockedSender.join();
  blockedReceiver.join();
  timedReceiver.join();

  // The withdrawn hand-over is not delivered; the value queued before Close still is.
  EXPECT_EQ(unbuffered->Receive(), std::nullopt);
  EXPECT_EQ(full->Receive(), 0);
  EXPECT_EQ(full->Receive(), std::nullopt);
}

TEST(ChannelTest, ReceiveForTellsValueClosedAndTimeout) {
  Channel<int> ch(Channel<int>::kUnbounded);
  Received<int> r = ch.ReceiveFor(1ms);
  EXPECT_EQ(r.status, ReceiveStatus::TimedOut);
  EXPECT_FALSE(r.value.has_value());

  ASSERT_TRUE(ch.Send(5));
  r = ch.ReceiveFor(0ms);
  EXPECT_EQ(r.status, ReceiveStatus::Value);
  EXPECT_EQ(r.value, 5);

  ch.Close();
  EXPECT_EQ(ch.ReceiveFor(1h).status, ReceiveStatus::Closed);
}

TEST(ChannelTest, ReceiveForGetsAValueSentWhileWaiting) {
  auto ch = Channel<int>::Unbuffered();
  std::thread sender([&] { EXPECT_TRUE(ch->Send(9)); });
  Received<int> r = ch->ReceiveFor(1h);
  sender.join();
  EXPECT_EQ(r.status, ReceiveStatus::Value);
  EXPECT_EQ(r.value, 9);
}

TEST(ChannelTest, TrySendAndTryReceive) {
  // Unbuffered: no waiting receiver, so nothing is sent and the value stays with the caller.
  auto ch = Channel<std::unique_ptr<int>>::Unbuffered();
  auto value = std::make_unique<int>(4);
  EXPECT_FALSE(ch->TrySend(std::move(value)));
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(ch->TryReceive().status, ReceiveStatus::TimedOut);

  std::unique_ptr<int> got;
  std::thread receiver([&] { got = ch->Receive().value_or(nullptr); });
  // Once the receiver waits, TrySend hands the value over.
  while (!ch->TrySend(std::move(value))) std::this_thread::yield();
  receiver.join();
  EXPECT_EQ(value, nullptr);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(*got, 4);

  // An unbuffered sender waiting in Send is what TryReceive takes.
  std::thread sender([&] { EXPECT_TRUE(ch->Send(std::make_unique<int>(8))); });
  waitUntil([&] { return ch->Size() == 1; });
  Received<std::unique_ptr<int>> r = ch->TryReceive();
  sender.join();
  ASSERT_EQ(r.status, ReceiveStatus::Value);
  EXPECT_EQ(**r.value, 8);
}

TEST(ChannelTest, ReceiveAllTakesEverythingQueuedAndReleasesSenders) {
  auto ch = Channel<int>::Bounded(3);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(ch->Send(i));
  std::thread sender([&] { EXPECT_TRUE(ch->Send(3)); });
  std::vector<int> got{-1};
  ASSERT_TRUE(ch->ReceiveAll(got));
  sender.join();  // there was room again once the batch was taken
  ASSERT_TRUE(ch->ReceiveAll(got));
  EXPECT_EQ(got, (std::vector<int>{-1, 0, 1, 2, 3}));
  ch->Close();
  EXPECT_FALSE(ch->ReceiveAll(got));
  EXPECT_EQ(got.size(), 5u);

  // Unbuffered: the senders waiting in Send are taken, and each of them returns true.
  auto handOver = Channel<int>::Unbuffered();
  std::vector<std::thread> senders;
  for (int i = 0; i < 3; ++i) senders.emplace_back([&, i] { EXPECT_TRUE(handOver->Send(i)); });
  std::vector<int> values;
  while (values.size() < 3) ASSERT_TRUE(handOver->ReceiveAll(values));
  for (std::thread& t : senders) t.join();
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values, (std::vector<int>{0, 1, 2}));
}

// Each unbuffered sender learns the fate of its own value: true exactly for the values a
// receiver took, false for those still waiting when the channel closed.
TEST(ChannelTest, UnbufferedSendersAreToldWhetherTheirOwnValueWasTaken) {
  constexpr int kSenders = 16;
  auto ch = Channel<int>::Unbuffered();
  std::vector<int> accepted(kSenders, -1);
  std::vector<std::thread> senders;
  for (int i = 0; i < kSenders; ++i) {
    senders.emplace_back([&, i] { accepted[i] = ch->Send(i) ? 1 : 0; });
  }
  waitUntil([&] { return ch->Size() == kSenders; });
  std::vector<bool> taken(kSenders, false);
  for (int i = 0; i < 5; ++i) taken[*ch->Receive()] = true;
  ch->Close();  // eleven senders still waiting
  for (auto& t : senders) t.join();
  for (int i = 0; i < kSenders; ++i) EXPECT_EQ(accepted[i], taken[i] ? 1 : 0) << i;
  EXPECT_EQ(std::count(accepted.begin(), accepted.end(), 1), 5);
}

// Many senders and receivers: every value arrives exactly once, and the values of one sender
// arrive in the order it sent them.
TEST(ChannelTest, ConcurrentSendersAndReceiversLoseNothing) {
  constexpr int kSenders = 4;
  constexpr int kReceivers = 3;
  constexpr int kPerSender = 2000;
  for (std::size_t capacity :
       {std::size_t{0}, std::size_t{1}, std::size_t{16}, Channel<int>::kUnbounded}) {
    SCOPED_TRACE(capacity);
    Channel<std::pair<int, int>> ch(capacity);
    std::vector<std::vector<int>> seen(kSenders * kReceivers);
    std::vector<std::thread> threads;
    for (int r = 0; r < kReceivers; ++r) {
      threads.emplace_back([&, r] {
        while (auto v = ch.Receive()) seen[r * kSenders + v->first].push_back(v->second);
      });
    }
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
      senders.emplace_back([&, s] {
        for (int i = 0; i < kPerSender; ++i) EXPECT_TRUE(ch.Send({s, i}));
      });
    }
    for (auto& t : senders) t.join();
    ch.Close();
    for (auto& t : threads) t.join();

    for (int s = 0; s < kSenders; ++s) {
      std::vector<bool> got(kPerSender, false);
      for (int r = 0; r < kReceivers; ++r) {
        const auto& part = seen[r * kSenders + s];
        for (std::size_t i = 0; i < part.size(); ++i) {
          if (i > 0) {
            EXPECT_LT(part[i - 1], part[i]);
          }
          EXPECT_FALSE(got[part[i]]);
          got[part[i]] = true;
        }
      }
      EXPECT_EQ(std::count(got.begin(), got.end(), true), kPerSender);
    }
  }
}

}  // namespace
}  // namespace common
