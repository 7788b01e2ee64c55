#include "presentation/console.h"

#include <cstdio>
#include <string>

namespace bridge {

namespace {

void writeTo(std::FILE* stream, std::string_view text, bool newline) {
  // One write per call, so lines printed by different threads never interleave.
  if (newline) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text).push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stream);
  } else {
    std::fwrite(text.data(), 1, text.size(), stream);
  }
}

}  // namespace

std::function<void(std::string_view)> log = [](std::string_view text) {
  writeTo(stdout, text, true);
};
std::function<void(std::string_view)> logErr = [](std::string_view text) {
  writeTo(stderr, text, true);
};
std::function<void(std::string_view)> logf = [](std::string_view text) {
  writeTo(stdout, text, false);
};
std::function<void(std::string_view)> logErrf = [](std::string_view text) {
  writeTo(stderr, text, false);
};

}  // namespace bridge
