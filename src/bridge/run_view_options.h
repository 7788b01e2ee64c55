// The options of what a run shows and writes about itself: --progress=auto|always|never,
// --no-summary, --junit FILE, --trace FILE and --report FILE. All run in pass 1.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bridge/command_line_args.h"

namespace bridge {

/// An option whose work is one function.
class RunViewOption final : public CLIOption {
 public:
  RunViewOption(int size, StartupHandler handle) : size_(size), handle_(std::move(handle)) {}
  ExitCode Handle(Bridge& bridge, const std::vector<std::string>& args) override {
    return handle_(bridge, args);
  }
  int Priority() const override { return 1; }
  int Size() const override { return size_; }

 private:
  int size_;
  StartupHandler handle_;
};

/// The options above by option word.
std::map<std::string, std::shared_ptr<CLIOption>, std::less<>> RunViewOptions();

}  // namespace bridge
