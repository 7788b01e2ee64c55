#include "bridge/plan_options.h"

#include <fmt/format.h>

#include <utility>

namespace bridge {

namespace {

/// An option whose work is one function.
class PlanOption final : public CLIOption {
 public:
  PlanOption(int priority, int size, StartupHandler handle)
      : priority_(priority), size_(size), handle_(std::move(handle)) {}
  ExitCode Handle(Bridge& bridge, const std::vector<std::string>& args) override {
    return handle_(bridge, args);
  }
  int Priority() const override { return priority_; }
  int Size() const override { return size_; }

 private:
  int priority_;
  int size_;
  StartupHandler handle_;
};

ExitCode onlyHandler(Bridge& bridge, const std::vector<std::string>& args) {
  if (args.size() != 1 || args[0].empty()) {
    bridge.manager->LogError("--only must be followed by an adapter name or a pattern of names");
    return kExitOptionFailed;
  }
  bridge.only.push_back(args[0]);
  // Before any adapter is registered (pass 0): the stages' adapters are queued after the
  // start-up, and --check and --graph read the words too.
  bridge.manager->SetOnly(bridge.only);
  return std::nullopt;
}

ExitCode planHandler(Bridge& bridge, const std::vector<std::string>& args) {
  if (args.size() != 2 || (args[0] != "gitlab" && args[0] != "github") || args[1].empty()) {
    bridge.manager->LogError(
        "--plan must be followed by a CI service, gitlab or github, and the file to write the "
        "pipeline to");
    return kExitOptionFailed;
  }
  const bool perStage = bridge.plan && bridge.plan->jobPerStage;
  bridge.plan = Bridge::PlanRequest{args[0], args[1], perStage};
  return std::nullopt;
}

ExitCode planJobsHandler(Bridge& bridge, const std::vector<std::string>& args) {
  if (args.size() != 1 || (args[0] != "adapter" && args[0] != "stage")) {
    bridge.manager->LogError(
        "--plan-jobs must be followed by adapter (one job per adapter) or stage (one job per "
        "stage)");
    return kExitOptionFailed;
  }
  bridge.planJobs = args[0];
  return std::nullopt;
}

ExitCode collectHandler(Bridge& bridge, const std::vector<std::string>&) {
  bridge.collect = true;
  return std::nullopt;
}

}  // namespace

std::map<std::string, std::shared_ptr<CLIOption>, std::less<>> PlanOptions() {
  std::map<std::string, std::shared_ptr<CLIOption>, std::less<>> options;
  options.emplace("--only", std::make_shared<PlanOption>(0, 1, onlyHandler));
  options.emplace("--plan", std::make_shared<PlanOption>(0, 2, planHandler));
  options.emplace("--plan-jobs", std::make_shared<PlanOption>(0, 1, planJobsHandler));
  options.emplace("--collect", std::make_shared<PlanOption>(0, 0, collectHandler));
  return options;
}

}  // namespace bridge
