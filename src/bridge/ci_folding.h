// Folding of the console for CI services: each adapter's block of output lines wrapped in a
// collapsible group (GitHub Actions) or section (GitLab CI), and failures as annotations. Only
// lines are added; every event line stays as it is.
#pragma once

#include <string>

#include "auditing/audit.h"

namespace bridge {

enum class CiService { None, GitHub, GitLab };

/// GitHub when GITHUB_ACTIONS is "true", else GitLab when GITLAB_CI is "true", else none.
CiService DetectCiService();

/// `text` as the data of a GitHub workflow command: % CR LF escaped; with `property` also : and ,.
std::string GitHubEscape(std::string_view text, bool property);

/// Adds the folding lines around the console's event lines. Feed it every shown event in order,
/// then Close when the console has caught up with the recorder (a block of output lines is
/// recorded as a whole, so it is complete by then) and at the end.
class OutputFolder {
 public:
  explicit OutputFolder(CiService service) : service_(service) {}

  /// Appends to `out` the lines that go before the line of `event`.
  void Before(const auditing::AuditEvent& event, std::string& out);
  /// Appends to `out` the lines that go after the line of `event`.
  void After(const auditing::AuditEvent& event, std::string& out);
  /// Closes an open group or section.
  void Close(std::string& out);

 private:
  CiService service_;
  bool open_ = false;
  std::string reporter_;
  std::string section_;
  long long lastSeconds_ = 0;
  int sections_ = 0;
};

}  // namespace bridge
