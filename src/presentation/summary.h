// The summary of a run for people: one row per adapter, the totals and the exit code with its
// reason; as plain text for standard error and as a Markdown table for a CI step summary.
#pragma once

#include <string>

#include "presentation/run_record.h"

namespace bridge {

/// Lines of the stderr log shown under a failed adapter.
inline constexpr std::size_t kSummaryTailLines = 5;

/// Why a run ends with `code`: "all adapters succeeded", "2 adapters failed", ...
std::string ExitReason(int code, const RunRecord& record);

/// "lint on runner-3": the CI job an adapter ran in and its runner; "-" for none.
std::string JobText(const AdapterLife& adapter);

/// "the build was broken by <who set bridge.break>", for a run that ends with 8.
std::string BreakText(const RunRecord& record);

/// "done", "failed", "skipped: needs K (P failed)", ... as a row shows an adapter's outcome.
std::string OutcomeText(const AdapterLife& adapter);

/// The text summary: a header line, one row per adapter (a failed one followed by its exit
/// status, its stderr log and the log's last lines), the totals and "exit code N: reason".
/// With `escapeBreaks` (in a CI service's log), CR and LF in names, values and quoted lines are
/// written as \r and \n, so that each row stays one line.
std::string SummaryText(const RunRecord& record, int code, bool escapeBreaks = false);

/// The same as GitHub-flavoured Markdown: a heading, a table and the exit code.
std::string SummaryMarkdown(const RunRecord& record, int code);

}  // namespace bridge
