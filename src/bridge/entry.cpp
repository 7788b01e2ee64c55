// The bridge program.
#include <string>
#include <vector>

#include "bridge/bridge.h"
#include "platform/signals.h"
#include "platform/system.h"

int main(int argc, char** argv) {
  platform::PrepareProcess();
  platform::HoldStopSignals();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return bridge::Entry(std::move(args), [](int code) { platform::ExitNow(code); });
}
