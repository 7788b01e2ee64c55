#include "donesignal/done_signal.h"

namespace donesignal {

const common::Error TimeoutError("timeout error", common::ErrorKind::Timeout);

common::Status WaitForDone(DoneSignal& done, std::chrono::milliseconds limit) {
  if (done.ReceiveFor(limit).status == common::ReceiveStatus::TimedOut) {
    return common::Fail(TimeoutError);
  }
  return {};
}

}  // namespace donesignal
