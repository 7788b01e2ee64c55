// The parts of process.h that are the same on every platform.
#include "platform/process.h"

#include <string>

#include "base/quote.h"
#include "platform/process_output.h"

namespace platform {

std::string CommandLineText(const std::string& program, const std::vector<std::string>& args) {
  std::string text = program;
  for (const std::string& arg : args) {
    text += ' ';
    text += arg;
  }
  return text;
}

std::string ExitStatusText(int code) {
  return "exit status " + std::to_string(code);
}

void deliverOutput(OutputTarget& target, std::string_view data, const std::string& program,
                   std::optional<base::Error>& firstError) {
  target.buffer->append(data);
  if (target.sinkFailed || !*target.sink) return;
  base::Status status;
  try {
    status = (*target.sink)(data);
  } catch (...) {
    status = base::Fail("the sink of " + std::string(target.name) + " of " +
                        base::QuoteMessage(program) + " failed");
  }
  if (!status) {
    target.sinkFailed = true;
    if (!firstError) firstError = status.error();
  }
}

}  // namespace platform
