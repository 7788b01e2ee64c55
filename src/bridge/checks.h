// Catching mistakes before and during a run: --check reports what is wrong with the pipeline's
// definitions, --graph draws who feeds whom, --strict makes the warnings about definitions and
// results fail the run.
#pragma once

#include <string>
#include <vector>

#include "bridge/bridge.h"
#include "bridge/command_line_args.h"

namespace bridge {

/// --check: after the start-up, reports every finding and exits 0 when there is none, else 9.
class CheckOption final : public CLIOption {
 public:
  ExitCode Handle(Bridge& bridge, const std::vector<std::string>& args) override;
  int Priority() const override { return 0; }
  int Size() const override { return 0; }
};

/// --graph: after the start-up, prints the dependency graph in Graphviz DOT and exits 0.
class GraphOption final : public CLIOption {
 public:
  ExitCode Handle(Bridge& bridge, const std::vector<std::string>& args) override;
  int Priority() const override { return 0; }
  int Size() const override { return 0; }
};

/// --strict: warnings about the definitions and results fail the run.
class StrictOption final : public CLIOption {
 public:
  ExitCode Handle(Bridge& bridge, const std::vector<std::string>& args) override;
  int Priority() const override { return 0; }
  int Size() const override { return 0; }
};

/// True when `args`, read as the start-up driver reads them, hold `word` as an option word
/// before any shortcut.
bool givesOption(const std::vector<std::string>& args, std::string_view word);

/// Every finding about the run's definitions as it stands after the start-up, sorted: those of
/// the dependency graph of the requested stages and the warnings kept by the manager.
std::vector<std::string> Findings(Bridge& bridge);

/// After the start-up: a warning kept as a finding (so --check reports it and --strict fails)
/// for every key that an adapter of the requested stages requires, may use or produces and
/// that only the schema file of earlier runs declares, unless a --state file gave it a value.
void NoteRememberedKeys(Bridge& bridge);

/// --check after the start-up: prints the findings on standard output, one per line.
int RunCheck(Bridge& bridge);
/// --graph after the start-up: prints the graph on standard output.
int PrintGraph(Bridge& bridge);
/// --strict after the start-up: 9 when a requested stage has no adapters, 1 when a warning
/// about the definitions was recorded; nullopt otherwise.
ExitCode StrictStartup(Bridge& bridge);

}  // namespace bridge
