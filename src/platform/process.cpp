// The parts of process.h that are the same on every platform.
#include "platform/process.h"

#include <string>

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

}  // namespace platform
