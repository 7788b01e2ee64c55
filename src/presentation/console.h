// The program's standard output and standard error.
#pragma once

#include <functional>
#include <string_view>
#include <utility>

namespace bridge {

/// Where the program prints for people and for scripts: a writer for standard output and one
/// for standard error. Every call is one write, so lines printed by different threads never
/// interleave. Tests hand a run a console that keeps what is printed.
class Console {
 public:
  using Writer = std::function<void(std::string_view)>;

  /// The process's standard output and standard error.
  static Console Standard();

  Console(Writer out, Writer err) : out_(std::move(out)), err_(std::move(err)) {}

  /// The text and a line feed on standard output / standard error.
  void Log(std::string_view text) const;
  void LogErr(std::string_view text) const;
  /// The finished text unchanged, no line feed added.
  void Print(std::string_view text) const { out_(text); }
  void PrintErr(std::string_view text) const { err_(text); }

 private:
  Writer out_;
  Writer err_;
};

}  // namespace bridge
