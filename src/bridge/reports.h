// The report files of a run: JUnit XML for CI test-report widgets, Chrome trace-event JSON for
// trace viewers, and one self-contained HTML page.
#pragma once

#include <string>
#include <string_view>

#include "bridge/run_record.h"

namespace bridge {

/// Lines of the stderr log carried by the reports for a failed adapter.
inline constexpr std::size_t kReportTailLines = 20;

/// `text` escaped for XML and HTML text and attribute values: & < > " ' as entities, characters
/// XML 1.0 forbids and bytes that are not UTF-8 as U+FFFD.
std::string XmlEscape(std::string_view text);

/// One testsuite per stage, one testcase per adapter with its time; a failure element with the
/// failure text and the tail of the stderr log, or a skipped element for an adapter whose input
/// a failed producer never gave.
std::string JUnitXml(const RunRecord& record);

/// One track per adapter: a span for its whole life holding its waiting and running spans, the
/// keys as arguments. Times in microseconds from the run's first event.
std::string TraceJson(const RunRecord& record);

/// The page: summary, timeline, dependency graph and failures, with no external reference.
std::string HtmlReport(const RunRecord& record, int code);

}  // namespace bridge
