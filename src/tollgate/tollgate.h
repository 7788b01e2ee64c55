// tollgate: tells whether the CI pipeline running it was started for a merge request (GitLab)
// or a pull request (GitHub) and saves the answer as environment.scan.pull into the state file
// named by its last command-line argument.
#pragma once

#include <functional>
#include <string>

#include "json/writer.h"
#include "sdk/sdk.h"

namespace tollgate {

struct Scan {
  bool Pull = false;
  void WriteJson(json::Writer& writer) const;
};

struct Environment {
  tollgate::Scan Scan;
  void WriteJson(json::Writer& writer) const;
};

/// The document saved: {"environment":{"scan":{"pull":V}}}, every key always written.
struct StateData {
  tollgate::Environment Environment;
  void WriteJson(json::Writer& writer) const;
};

/// Exit codes of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitSaveFailed = 3;

/// Process-wide replaceable steps, each read at the moment of use; assign before running to
/// observe or redirect them. Not guarded: the program is single-threaded.
///
/// Prints its text and a line feed on standard output.
extern std::function<void(const std::string&)> log;
/// Ends the process with the given exit code.
extern std::function<void(int)> quit;
/// Saves the document; by default sdk::Save.
extern std::function<sdk::Status(const StateData&)> save;

/// Reads CI_PIPELINE_SOURCE and GITHUB_EVENT_NAME (unset reads as empty), each compared
/// exactly with "merge_request_event" and "pull_request", GitLab first; announces a match
/// through `log`, passes the record to `save` and returns kExitOk, or kExitSaveFailed after
/// logging the save error's text.
int checkPullRequest();

}  // namespace tollgate
