// The report files of a run: JUnit XML for CI test-report widgets, Chrome trace-event JSON for
// trace viewers, and one self-contained HTML page.
#pragma once

#include <string>
#include <string_view>

#include "presentation/run_record.h"

namespace bridge {

/// Lines of the stderr log carried by the reports for a failed adapter.
inline constexpr std::size_t kReportTailLines = 20;

/// `text` escaped for XML text and attribute values: & < > " ' as entities; the characters XML
/// 1.0 forbids (controls below U+0020 but tab, LF and CR; U+FFFE, U+FFFF), DEL and bytes that are
/// not UTF-8 as U+FFFD, so that a parser takes the whole file.
std::string XmlEscape(std::string_view text);

/// XmlEscape for HTML (and the SVG inside it): also the code points HTML parsing counts as
/// errors are U+FFFD: the C1 controls U+0080 to U+009F and the noncharacters (U+FDD0 to U+FDEF,
/// and the last two code points of every plane, U+xFFFE and U+xFFFF).
std::string HtmlEscape(std::string_view text);

/// One testsuite per stage, one testcase per adapter with its time; a failure element with the
/// failure text and the tail of the stderr log, or a skipped element for an adapter whose input
/// a failed producer never gave. A run that ends with `code` 8 (bridge.break) adds a testsuite
/// "bridge" with one failed testcase "bridge.break": who set it, and the texts it produced.
std::string JUnitXml(const RunRecord& record, int code = 0);

/// One track per adapter: a span for its whole life holding its waiting and running spans, the
/// keys as arguments. Times in microseconds from the run's first event.
std::string TraceJson(const RunRecord& record);

/// The page: summary, timeline, dependency graph and failures, with no external reference.
std::string HtmlReport(const RunRecord& record, int code);

}  // namespace bridge
