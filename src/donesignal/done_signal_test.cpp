#include "donesignal/done_signal.h"

#include <gtest/gtest.h>

#include <thread>

namespace donesignal {
namespace {

TEST(WaitForDone, TakesTheSignalOfAListenerThatFinished) {
  DoneSignal done;
  bool sent = false;
  std::thread listener([&] { sent = done.Send({}); });
  // A generous limit: the wait must end because the message came, not because time ran out.
  EXPECT_TRUE(WaitForDone(done, std::chrono::minutes(5)).has_value());
  listener.join();
  EXPECT_TRUE(sent) << "the listener's hand-over must have been taken";
}

TEST(WaitForDone, GivesUpWithTheTimeoutErrorWhenNoSignalComes) {
  DoneSignal done;
  auto result = WaitForDone(done, std::chrono::milliseconds(1));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().Text(), "timeout error");
  EXPECT_TRUE(result.error().Is(common::ErrorKind::Timeout));
}

TEST(WaitForDone, AClosedSignalEndsTheWait) {
  DoneSignal done;
  done.Close();
  EXPECT_TRUE(WaitForDone(done, std::chrono::minutes(5)).has_value());
}

}  // namespace
}  // namespace donesignal
