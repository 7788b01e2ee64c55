// Waiting for a log listener to finish.
#pragma once

#include <chrono>
#include <memory>
#include <variant>

#include "common/channel.h"
#include "common/error.h"

namespace donesignal {

/// A listener's completion signal: an unbuffered hand-over on which the listener sends one
/// empty message after its last write. The send waits until the message is taken.
using DoneSignal = common::Channel<std::monostate>;

/// The error of a wait that gave up; its text is "timeout error", its kind Timeout.
extern const common::Error TimeoutError;

/// How long WaitForDone waits for one signal.
inline constexpr std::chrono::milliseconds kDoneTimeout{1000};

/// Waits up to `limit` for the message on `done` and takes it. No error when the message came
/// or the signal was closed (nothing can come any more); TimeoutError when the time ran out.
/// Returns as soon as the message is there: the time limit only matters for a listener that
/// never finishes.
common::Status WaitForDone(DoneSignal& done, std::chrono::milliseconds limit = kDoneTimeout);

}  // namespace donesignal
