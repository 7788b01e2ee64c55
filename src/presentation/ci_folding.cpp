#include "presentation/ci_folding.h"

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "platform/system.h"

namespace bridge {

namespace {

bool isOutput(const auditing::AuditEvent& event) {
  return event.Level == auditing::kLevelOutput;
}

long long unixSeconds(platform::TimePoint time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

// True when GitHub's runner could read a workflow command in `text`: "##[" anywhere, or a
// line that begins with "::" once `text` is split at CR and LF (white space before it allowed).
bool holdsCommand(std::string_view text) {
  if (text.find("##[") != std::string_view::npos) return true;
  bool lineStart = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lineStart = true;
    } else if (lineStart && (c == ' ' || c == '\t')) {
      continue;
    } else {
      if (lineStart && c == ':' && i + 1 < text.size() && text[i + 1] == ':') return true;
      lineStart = false;
    }
  }
  return false;
}

// An event line as the console prints it begins with its time: only its reporter and message can
// hold a command, after a CR or LF inside them, or as "##[".
bool lineHoldsCommand(const auditing::AuditEvent& event) {
  return holdsCommand("x" + event.Reporter) || holdsCommand("x" + event.Message);
}

std::string defaultToken() {
  return platform::RandomToken();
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

std::string EscapeLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string ShieldedFromCommands(CiService service, std::string text) {
  if (service != CiService::GitHub || !holdsCommand(text)) return text;
  const std::string token = defaultToken();
  if (!text.empty() && text.back() != '\n') text += '\n';
  return fmt::format("::stop-commands::{}\n{}::{}::\n", token, text, token);
}

OutputFolder::OutputFolder(CiService service, std::function<std::string()> token)
    : service_(service), token_(token ? std::move(token) : defaultToken) {}

void OutputFolder::stopCommands(std::string& out) {
  // A fresh token each time: a tool cannot have seen it in an earlier block.
  stopped_ = token_();
  out += fmt::format("::stop-commands::{}\n", stopped_);
}

void OutputFolder::resumeCommands(std::string& out) {
  if (stopped_.empty()) return;
  out += fmt::format("::{}::\n", stopped_);
  stopped_.clear();
}

void OutputFolder::Before(const auditing::AuditEvent& event, std::string& out) {
  if (service_ == CiService::None) return;
  if (!isOutput(event)) {
    Close(out);
    // A line of bridge's own that quotes a tool (its failure text, a name it chose) is shielded
    // the same way, and the annotation after it stays outside.
    if (service_ == CiService::GitHub && lineHoldsCommand(event)) stopCommands(out);
    return;
  }
  lastSeconds_ = unixSeconds(event.Time);
  if (open_ && reporter_ == event.Reporter) return;
  Close(out);
  open_ = true;
  reporter_ = event.Reporter;
  if (service_ == CiService::GitHub) {
    out += fmt::format("::group::{} output\n", GitHubEscape(reporter_, false));
    stopCommands(out);
    return;
  }
  if (runPart_.empty()) runPart_ = token_().substr(0, 16);
  // Section names are letters, digits, "_", "." and "-", unique in the job log; the random part
  // keeps a tool's "section_end:" from naming one.
  std::string name = fmt::format("bridge_{}_{}_", runPart_, ++sections_);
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
  if (service_ != CiService::GitHub || isOutput(event)) return;
  resumeCommands(out);
  if (event.EventType != auditing::kEventAdapterFailed) return;
  out += fmt::format("::error title={}::{}\n", GitHubEscape(event.Reporter + " failed", true),
                     GitHubEscape(event.Message, false));
}

void OutputFolder::Close(std::string& out) {
  if (!open_) return;
  open_ = false;
  if (service_ == CiService::GitHub) {
    resumeCommands(out);
    out += "::endgroup::\n";
  } else {
    out += fmt::format("\x1b[0Ksection_end:{}:{}\r\x1b[0K\n", lastSeconds_, section_);
  }
}

}  // namespace bridge
