// The command-line options of bridge and the option table.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/bridge.h"

namespace bridge {

/// One command-line option. The start-up driver takes Size() words after the option word and
/// runs Handle with them in pass Priority() (0, then 1, then 2).
class CLIOption {
 public:
  virtual ~CLIOption() = default;
  /// Does the option's work; a returned code ends the start-up with that code.
  virtual ExitCode Handle(Bridge& bridge, const std::vector<std::string>& args) = 0;
  virtual int Priority() const = 0;
  virtual int Size() const = 0;
};

/// The option table by option word (matched exactly, letter case included). Made on first use;
/// each option is one instance for the life of the process.
const std::map<std::string, std::shared_ptr<CLIOption>, std::less<>>& OptionMap();

/// --stage NAME: adds the lower-cased name to the manager's stages.
class SetStage final : public CLIOption {
 public:
  ExitCode Handle(Bridge& bridge, const std::vector<std::string>& args) override;
  int Priority() const override { return 0; }
  int Size() const override { return 1; }
};

/// --out FILE: the path of the state document.
class StateOutput final : public CLIOption {
 public:
  ExitCode Handle(Bridge& bridge, const std::vector<std::string>& args) override;
  int Priority() const override { return 1; }
  int Size() const override { return 1; }
};

/// --log FILE: the path of the log file, created after the start-up.
class LogOutput final : public CLIOption {
 public:
  ExitCode Handle(Bridge& bridge, const std::vector<std::string>& args) override;
  int Priority() const override { return 1; }
  int Size() const override { return 1; }
};

/// --verbose: switches on the log mode "verbose".
class SetVerbose final : public CLIOption {
 public:
  ExitCode Handle(Bridge& bridge, const std::vector<std::string>& args) override;
  int Priority() const override { return 1; }
  int Size() const override { return 0; }
};

/// --debug: switches on the log mode "debug".
class SetDebug final : public CLIOption {
 public:
  ExitCode Handle(Bridge& bridge, const std::vector<std::string>& args) override;
  int Priority() const override { return 1; }
  int Size() const override { return 0; }
};

/// --adapters FILE: adds the adapters of a JSON array of adapter configurations.
class SetAdapters final : public CLIOption {
 public:
  ExitCode Handle(Bridge& bridge, const std::vector<std::string>& args) override;
  int Priority() const override { return 2; }
  int Size() const override { return 1; }
};

/// --export FORMAT FILE: at the end of the run, writes the resource values to FILE in FORMAT
/// (dotenv or github) for the CI service. As the first word of the command line it is a
/// shortcut instead (ExportModeProcessor).
class SetExport final : public CLIOption {
 public:
  ExitCode Handle(Bridge& bridge, const std::vector<std::string>& args) override;
  int Priority() const override { return 1; }
  int Size() const override { return 2; }
};

/// --export-keys PATTERN: the exports hold only the resources that match (repeatable).
class SetExportKeys final : public CLIOption {
 public:
  ExitCode Handle(Bridge& bridge, const std::vector<std::string>& args) override;
  int Priority() const override { return 1; }
  int Size() const override { return 1; }
};

/// --jobs N: at most N tools run at once; the default is no limit.
class SetJobs final : public CLIOption {
 public:
  ExitCode Handle(Bridge& bridge, const std::vector<std::string>& args) override;
  int Priority() const override { return 1; }
  int Size() const override { return 1; }
};

/// --work-dir DIR: the directory that takes bridge's own files (".bridge/", and bridge.log and
/// bridge_state.json unless --log and --out name others), for a checkout that takes no files.
/// Read from the command line before the start-up (WorkDirFromArgs); the handler makes the
/// directory.
class SetWorkDir final : public CLIOption {
 public:
  ExitCode Handle(Bridge& bridge, const std::vector<std::string>& args) override;
  int Priority() const override { return 0; }
  int Size() const override { return 1; }
};

/// The command line read once, as the start-up runs it: from the first word on, each option
/// word takes the words its option needs (taken as they stand, even option words), and the
/// reading stops at the first shortcut word or at an option that lacks some of its words.
struct CommandLine {
  /// One option word and the words it took.
  struct Given {
    std::string word;
    std::shared_ptr<CLIOption> option;
    std::vector<std::string> args;
  };
  /// The options in the order given.
  std::vector<Given> options;
  /// The words that are neither an option, nor the words of one, nor a shortcut (KEY=VALUE).
  std::vector<std::string> leftovers;
  /// Where the first shortcut word stands among the words; the words after it are its own.
  std::optional<std::size_t> shortcut;
  /// The option at the end that lacks some of its words (`args` holds those that are there).
  std::optional<Given> lacking;

  /// True when `word` is one of the option words read (the one lacking words included).
  bool Gives(std::string_view word) const;
  /// The word after the last --work-dir; nullopt when there is none.
  std::optional<std::string> WorkDir() const;
};

/// Reads `args` (the words after the program name) once.
CommandLine ReadCommandLine(const std::vector<std::string>& args);

/// The word after the last --work-dir of `args`, read as the start-up reads the command line
/// (ReadCommandLine); nullopt when there is none.
std::optional<std::string> WorkDirFromArgs(const std::vector<std::string>& args);

}  // namespace bridge
