#include "bridge/ci_folding.h"

#include <fmt/format.h>

#include <chrono>

#include "platform/system.h"

namespace bridge {

namespace {

bool isOutput(const auditing::AuditEvent& event) {
  return event.Level == auditing::kLevelOutput;
}

long long unixSeconds(platform::TimePoint time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

}  // namespace

CiService DetectCiService() {
  if (platform::GetEnv("GITHUB_ACTIONS") == "true") return CiService::GitHub;
  if (platform::GetEnv("GITLAB_CI") == "true") return CiService::GitLab;
  return CiService::None;
}

std::string GitHubEscape(std::string_view text, bool property) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '%':
        out += "%25";
        break;
      case '\r':
        out += "%0D";
        break;
      case '\n':
        out += "%0A";
        break;
      case ':':
        out += property ? "%3A" : ":";
        break;
      case ',':
        out += property ? "%2C" : ",";
        break;
      default:
        out += c;
    }
  }
  return out;
}

void OutputFolder::Before(const auditing::AuditEvent& event, std::string& out) {
  if (service_ == CiService::None) return;
  if (!isOutput(event)) {
    Close(out);
    return;
  }
  lastSeconds_ = unixSeconds(event.Time);
  if (open_ && reporter_ == event.Reporter) return;
  Close(out);
  open_ = true;
  reporter_ = event.Reporter;
  if (service_ == CiService::GitHub) {
    out += fmt::format("::group::{} output\n", GitHubEscape(reporter_, false));
    return;
  }
  // Section names are letters, digits, "_", "." and "-", unique in the job log.
  std::string name = fmt::format("bridge_{}_", ++sections_);
  for (char c : reporter_) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '.' || c == '-';
    name += plain ? c : '_';
  }
  section_ = std::move(name);
  std::string header;
  for (char c : reporter_) header += (c == '\r' || c == '\n' || c == '\x1b') ? ' ' : c;
  out += fmt::format("\x1b[0Ksection_start:{}:{}[collapsed=true]\r\x1b[0K{} output\n", lastSeconds_,
                     section_, header);
}

void OutputFolder::After(const auditing::AuditEvent& event, std::string& out) {
  if (service_ != CiService::GitHub || event.EventType != auditing::kEventAdapterFailed) return;
  out += fmt::format("::error title={}::{}\n", GitHubEscape(event.Reporter + " failed", true),
                     GitHubEscape(event.Message, false));
}

void OutputFolder::Close(std::string& out) {
  if (!open_) return;
  open_ = false;
  if (service_ == CiService::GitHub) {
    out += "::endgroup::\n";
  } else {
    out += fmt::format("\x1b[0Ksection_end:{}:{}\r\x1b[0K\n", lastSeconds_, section_);
  }
}

}  // namespace bridge
