// The program's exit codes, which the summary and the reports explain.
#pragma once

namespace bridge {

/// Exit codes of the program.
inline constexpr int kExitOk = 0;
/// An option handler failed (--out, --stage, --log, --adapters, --model) or the log file
/// could not be created.
inline constexpr int kExitOptionFailed = 1;
/// At least one adapter ended with an error.
inline constexpr int kExitAdapterFailed = 2;
/// The state document or the schema file could not be written.
inline constexpr int kExitOutputFailed = 3;
/// The resource bridge.break is true when the process ends; replaces every other code.
inline constexpr int kExitBreak = 8;
/// The manager could not be created, the command line or the inputs were refused, extensions
/// failed to load, or --get failed.
inline constexpr int kExitStartupFailed = 9;

}  // namespace bridge
