#include "presentation/console.h"

#include <cstdio>
#include <string>

namespace bridge {

namespace {

std::string withLineFeed(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text).push_back('\n');
  return line;
}

}  // namespace

Console Console::Standard() {
  return Console([](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); },
                 [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); });
}

void Console::Log(std::string_view text) const {
  out_(withLineFeed(text));
}

void Console::LogErr(std::string_view text) const {
  err_(withLineFeed(text));
}

}  // namespace bridge
