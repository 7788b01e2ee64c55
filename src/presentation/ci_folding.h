// Folding of the console for CI services: each adapter's block of output lines wrapped in a
// collapsible group (GitHub Actions) or section (GitLab CI), and failures as annotations. Only
// lines are added; every event line stays as it is. Nothing a tool prints can act on the
// service's log: on GitHub, what a tool wrote is shown between stop-commands markers with a fresh
// random token, so no workflow command in it is carried out; on GitLab, every section name holds
// a random part of the run, so no line a tool prints can close a section of bridge's.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "auditing/audit.h"

namespace bridge {

enum class CiService { None, GitHub, GitLab };

/// GitHub when GITHUB_ACTIONS is "true", else GitLab when GITLAB_CI is "true", else none.
CiService DetectCiService();

/// `text` as the data of a GitHub workflow command: % CR LF escaped; with `property` also : and ,.
std::string GitHubEscape(std::string_view text, bool property);

/// `text` with every CR written as \r and every LF as \n, so that it stays on its line: names and
/// values in the lines bridge prints for people in a CI service's log.
std::string EscapeLineBreaks(std::string_view text);

/// Where GitHub's runner would read a workflow command in `text` (a line beginning with "::"
/// once split at CR and LF, or "##[" anywhere), `text` between a stop-commands line with a fresh
/// token and the line that resumes them; else `text` as it is. Other services: `text`.
std::string ShieldedFromCommands(CiService service, std::string text);

/// Adds the folding lines around the console's event lines. Feed it every shown event in order,
/// then Close when the console has caught up with the recorder (a block of output lines is
/// recorded as a whole, so it is complete by then) and at the end.
class OutputFolder {
 public:
  /// `token` makes the random texts: the stop-commands tokens and the run's part of the section
  /// names (platform::RandomToken unless a test gives one).
  explicit OutputFolder(CiService service, std::function<std::string()> token = {});

  /// Appends to `out` the lines that go before the line of `event`.
  void Before(const auditing::AuditEvent& event, std::string& out);
  /// Appends to `out` the lines that go after the line of `event`.
  void After(const auditing::AuditEvent& event, std::string& out);
  /// Closes an open group or section.
  void Close(std::string& out);

 private:
  void stopCommands(std::string& out);
  void resumeCommands(std::string& out);

  CiService service_;
  std::function<std::string()> token_;
  bool open_ = false;
  std::string reporter_;
  std::string section_;
  /// The section names' random part, fixed for the run.
  std::string runPart_;
  /// The token of the stop-commands line in force; empty while commands are processed.
  std::string stopped_;
  long long lastSeconds_ = 0;
  int sections_ = 0;
};

}  // namespace bridge
