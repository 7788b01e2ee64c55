// The parts of process.h that are the same on every platform.
#include "platform/process.h"

#include <string>

#include "base/quote.h"
#include "platform/process_output.h"
#include "platform/system.h"

namespace platform {

std::string CommandLineText(const std::string& program, const std::vector<std::string>& args) {
  std::string text = program;
  for (const std::string& arg : args) {
    text += ' ';
    text += arg;
  }
  return text;
}

std::vector<std::string> ChildEnvironment(const ProcessSpec& spec) {
  std::vector<std::string> entries = Environment();
  auto nameOf = [](std::string_view entry) {
    std::string name(entry.substr(0, entry.find('=')));
#ifdef _WIN32
    for (char& c : name) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
#endif
    return name;
  };
  for (const std::string& added : spec.environment) {
    const std::string name = nameOf(added);
    std::erase_if(entries, [&](const std::string& entry) { return nameOf(entry) == name; });
    entries.push_back(added);
  }
  return entries;
}

std::string ExitStatusText(int code) {
  return "exit status " + std::to_string(code);
}

void deliverOutput(OutputTarget& target, std::string_view data, const std::string& program,
                   std::optional<base::Error>& firstError) {
  if (target.buffer != nullptr) target.buffer->append(data);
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
