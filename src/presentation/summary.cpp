#include "presentation/summary.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/adapter_status.h"
#include "presentation/ci_folding.h"

namespace bridge {

namespace {

struct Totals {
  int done = 0;
  int failed = 0;
  int skipped = 0;
  int refused = 0;
  int other = 0;
  int cached = 0;
  Seconds saved{0};
  Seconds waited{0};
};

Totals count(const RunRecord& record) {
  Totals t;
  for (const AdapterLife& adapter : record.adapters) {
    if (adapter.Skipped()) {
      ++t.skipped;
    } else if (adapter.Refused()) {
      ++t.refused;
    } else if (adapter.status == common::kStatusDone) {
      ++t.done;
      if (adapter.Cached()) {
        ++t.cached;
        t.saved += *adapter.cacheSaved;
      }
    } else if (adapter.status == common::kStatusFailed || adapter.status == common::kStatusKilled) {
      ++t.failed;
    } else {
      ++t.other;
    }
    t.waited += adapter.Waited(record.last.value_or(platform::TimePoint{}));
  }
  return t;
}

Seconds wall(const RunRecord& record) {
  std::optional<platform::TimePoint> from;
  std::optional<platform::TimePoint> to;
  for (const AdapterLife& adapter : record.adapters) {
    if (adapter.started && (!from || *adapter.started < *from)) from = adapter.started;
    if (adapter.ended && (!to || *adapter.ended > *to)) to = adapter.ended;
  }
  if (!from || !to) return Seconds(0);
  return Seconds(*to - *from);
}

std::string plural(int n, std::string_view word) {
  return fmt::format("{} {}{}", n, word, n == 1 ? "" : "s");
}

std::string valuesText(const AdapterLife& adapter) {
  std::string text;
  for (const ShownValue& value : adapter.values) {
    if (!text.empty()) text += ", ";
    text += value.key + "=" + value.text;
  }
  return text;
}

// Characters that would end a Markdown table cell or start markup.
std::string cell(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '|') {
      out += "\\|";
    } else if (c == '\n' || c == '\r') {
      out += ' ';
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

// The reason for any code but 3.
std::string codeReason(int code, const RunRecord& record) {
  const Totals t = count(record);
  switch (code) {
    case 0:
      return record.adapters.empty() ? "no adapter ran" : "all adapters succeeded";
    case 2: {
      // The same counts as the totals line.
      std::string reason;
      if (t.failed > 0) reason = plural(t.failed, "adapter") + " failed";
      if (t.skipped > 0)
        reason += fmt::format("{}{} skipped", reason.empty() ? "" : ", ", t.skipped);
      // A collected pipeline knows its refusals only by their rows.
      const std::size_t cycles =
          std::max(record.refusedCycles, static_cast<std::size_t>(t.refused));
      if (cycles > 0) {
        reason +=
            fmt::format("{}{}", reason.empty() ? "" : "; ",
                        cycles == 1 ? std::string("a dependency cycle was refused")
                                    : fmt::format("{} dependency cycles were refused", cycles));
      }
      return reason.empty() ? "an adapter failed" : reason;
    }
    case 8:
      return "'bridge.break' is true: " + BreakText(record);
    default:
      return "the run was stopped";
  }
}

}  // namespace

std::string ExitReason(int code, const RunRecord& record) {
  // Every output that could not be written is named, whatever decided the code.
  std::string unwritten;
  for (const std::string& what : record.unwritten) {
    unwritten += fmt::format("{}{} could not be written", unwritten.empty() ? "" : "; ", what);
  }
  if (code == 3) {
    return unwritten.empty() ? "the state document or the schema file could not be written"
                             : unwritten;
  }
  std::string reason = codeReason(code, record);
  return unwritten.empty() ? reason : reason + "; " + unwritten;
}

std::string JobText(const AdapterLife& adapter) {
  if (adapter.job.empty()) return "-";
  return adapter.host.empty() ? adapter.job : fmt::format("{} on {}", adapter.job, adapter.host);
}

std::string BreakText(const RunRecord& record) {
  std::string text =
      "the build was broken by " +
      (record.breakSetBy.empty() ? std::string("an unknown source") : record.breakSetBy);
  if (!record.breakReason.empty()) text += " (" + record.breakReason + ")";
  return text;
}

std::string OutcomeText(const AdapterLife& adapter) {
  if (adapter.Skipped()) {
    return fmt::format("skipped: needs {} ({} failed)", adapter.neededKey, adapter.failedProducer);
  }
  if (adapter.Refused()) return "refused: dependency cycle through " + adapter.refusedThrough;
  if (adapter.Cached()) {
    return fmt::format("{} (cached, saved {})", adapter.status, FormatSeconds(*adapter.cacheSaved));
  }
  return adapter.status;
}

std::string SummaryText(const RunRecord& record, int code, bool escapeBreaks) {
  const platform::TimePoint end = record.last.value_or(platform::TimePoint{});
  auto shown = [escapeBreaks](std::string text) {
    return escapeBreaks ? EscapeLineBreaks(text) : text;
  };
  std::size_t nameWidth = 7;
  for (const AdapterLife& adapter : record.adapters) {
    nameWidth = std::max(nameWidth, shown(adapter.name).size());
  }
  // A planned pipeline's record names the job (and runner) of every adapter.
  std::size_t jobWidth = 0;
  if (record.pipeline) {
    jobWidth = 3;
    for (const AdapterLife& adapter : record.adapters) {
      jobWidth = std::max(jobWidth, JobText(adapter).size());
    }
  }
  auto jobColumn = [&](std::string_view job) {
    return jobWidth == 0 ? std::string() : fmt::format("{:<{}}  ", job, jobWidth);
  };
  std::string text = "\nSummary\n";
  text += fmt::format("  {:<{}}  {}{:>9}  {:>9}  {}\n", "adapter", nameWidth, jobColumn("job"),
                      "time", "waited", "result");
  for (const AdapterLife& adapter : record.adapters) {
    std::string result = OutcomeText(adapter);
    if (!adapter.Skipped() && adapter.status == common::kStatusDone && !adapter.values.empty()) {
      result += "  " + valuesText(adapter);
    }
    text += fmt::format("  {:<{}}  {}{:>9}  {:>9}  {}\n", shown(adapter.name), nameWidth,
                        jobColumn(shown(JobText(adapter))), FormatSeconds(adapter.Duration(end)),
                        FormatSeconds(adapter.Waited(end)), shown(result));
    if (adapter.Skipped() || adapter.status == common::kStatusDone) continue;
    const std::string indent(nameWidth + (jobWidth == 0 ? 0 : jobWidth + 2) + 26, ' ');
    if (!adapter.failure.empty()) text += indent + shown(adapter.FailureLine()) + "\n";
    // The exit status once: the failure line may begin with it already.
    const std::string exitStatus =
        !adapter.failure.empty() && adapter.FailureLine().starts_with(adapter.exitStatus)
            ? std::string()
            : adapter.exitStatus;
    if (!exitStatus.empty() || !adapter.stderrLog.empty()) {
      text += indent +
              shown(fmt::format(
                  "{}{}{}", exitStatus, exitStatus.empty() || adapter.stderrLog.empty() ? "" : ", ",
                  adapter.stderrLog.empty() ? "" : "log " + ShownPath(adapter.stderrLog))) +
              "\n";
    }
    for (const std::string& line : LogTail(adapter.stderrLog, kSummaryTailLines)) {
      text += indent + "| " + shown(line) + "\n";
    }
  }
  const Totals t = count(record);
  std::string parts = fmt::format("{} done", t.done);
  if (t.cached > 0)
    parts += fmt::format(" ({} cached, {} saved)", t.cached, FormatSeconds(t.saved));
  if (t.failed > 0) parts += fmt::format(", {} failed", t.failed);
  if (t.skipped > 0) parts += fmt::format(", {} skipped", t.skipped);
  if (t.refused > 0) parts += fmt::format(", {} refused", t.refused);
  if (t.other > 0) parts += fmt::format(", {} other", t.other);
  text += fmt::format("  {}: {}; {} in all, {} waiting\n",
                      plural(static_cast<int>(record.adapters.size()), "adapter"), parts,
                      FormatSeconds(wall(record)), FormatSeconds(t.waited));
  text += fmt::format("  exit code {}: {}\n", code, ExitReason(code, record));
  return text;
}

std::string SummaryMarkdown(const RunRecord& record, int code) {
  const platform::TimePoint end = record.last.value_or(platform::TimePoint{});
  std::string text = record.pipeline ? "### bridge pipeline\n\n| adapter | job | result | time | "
                                       "waited | details |\n|---|---|---|---:|---:|---|\n"
                                     : "### bridge run\n\n| adapter | result | time | waited | "
                                       "details |\n|---|---|---:|---:|---|\n";
  for (const AdapterLife& adapter : record.adapters) {
    std::string details;
    if (adapter.status == common::kStatusDone) {
      details = valuesText(adapter);
    } else if (!adapter.Skipped()) {
      details = adapter.FailureLine();
      if (!adapter.stderrLog.empty()) details += " (log " + ShownPath(adapter.stderrLog) + ")";
    }
    const std::string job = record.pipeline ? cell(JobText(adapter)) + " | " : "";
    text += fmt::format("| {} | {}{} | {} | {} | {} |\n", cell(adapter.name), job,
                        cell(OutcomeText(adapter)), FormatSeconds(adapter.Duration(end)),
                        FormatSeconds(adapter.Waited(end)), cell(details));
  }
  text += fmt::format("\n**exit code {}**: {}\n\n", code, cell(ExitReason(code, record)));
  return text;
}

}  // namespace bridge
