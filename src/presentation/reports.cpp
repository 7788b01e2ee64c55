#include "presentation/reports.h"

#include <fmt/format.h>

#include <chrono>
#include <map>

#include "base/quote.h"
#include "base/utf8.h"
#include "common/adapter_status.h"
#include "common/value.h"
#include "presentation/exit_codes.h"
#include "presentation/summary.h"

namespace bridge {

namespace {

std::string secondsText(Seconds s) {
  return fmt::format("{:.3f}", std::max(0.0, s.count()));
}

std::string isoTime(platform::TimePoint time) {
  using namespace std::chrono;
  const auto day = floor<days>(time);
  const year_month_day date(day);
  const hh_mm_ss clock(floor<std::chrono::seconds>(time - day));
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     clock.hours().count(), clock.minutes().count(), clock.seconds().count());
}

bool failed(const AdapterLife& adapter) {
  return !adapter.Skipped() && adapter.status != common::kStatusDone;
}

std::string tailText(const AdapterLife& adapter) {
  std::string text;
  for (const std::string& line : LogTail(adapter.stderrLog, kReportTailLines)) text += line + "\n";
  return text;
}

long long micros(platform::TimePoint time, platform::TimePoint base) {
  return std::chrono::duration_cast<std::chrono::microseconds>(time - base).count();
}

std::string quotedJson(std::string_view text) {
  std::string out;
  base::AppendJsonQuoted(out, text);
  return out;
}

std::string jsonList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ",";
    base::AppendJsonQuoted(out, items[i]);
  }
  return out + "]";
}

}  // namespace

namespace {

bool nonCharacter(char32_t c) {
  return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

std::string markupEscape(std::string_view text, bool html) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t codePoint = 0;
    const std::size_t length = base::DecodeUtf8(text, codePoint);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      text.remove_prefix(1);
      continue;
    }
    if (length > 1) {
      const bool forbidden =
          codePoint == 0xFFFE || codePoint == 0xFFFF ||
          (html && ((codePoint >= 0x80 && codePoint <= 0x9F) || nonCharacter(codePoint)));
      if (forbidden) {
        out += "\xEF\xBF\xBD";
      } else {
        out.append(text.substr(0, length));
      }
      text.remove_prefix(length);
      continue;
    }
    const char c = text.front();
    text.remove_prefix(1);
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '\t':
      case '\n':
      case '\r':
        out += c;
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          out += "\xEF\xBF\xBD";
        } else {
          out += c;
        }
    }
  }
  return out;
}

}  // namespace

std::string XmlEscape(std::string_view text) {
  return markupEscape(text, false);
}

std::string HtmlEscape(std::string_view text) {
  return markupEscape(text, true);
}

std::string JUnitXml(const RunRecord& record, int code) {
  const platform::TimePoint end = record.last.value_or(platform::TimePoint{});
  // Stages in the order their first adapter appears.
  std::vector<std::string> stages;
  for (const AdapterLife& adapter : record.adapters) {
    if (std::find(stages.begin(), stages.end(), adapter.stage) == stages.end()) {
      stages.push_back(adapter.stage);
    }
  }
  int all = 0, allFailures = 0, allSkipped = 0;
  Seconds allTime(0);
  std::string suites;
  for (const std::string& stage : stages) {
    int tests = 0, failures = 0, skipped = 0;
    Seconds time(0);
    std::optional<platform::TimePoint> start;
    std::string cases;
    for (const AdapterLife& adapter : record.adapters) {
      if (adapter.stage != stage) continue;
      ++tests;
      time += adapter.Duration(end);
      if (adapter.started && (!start || *adapter.started < *start)) start = adapter.started;
      cases += fmt::format("    <testcase name=\"{}\" classname=\"{}\" time=\"{}\"",
                           XmlEscape(adapter.name), XmlEscape(stage),
                           secondsText(adapter.Duration(end)));
      if (adapter.Skipped()) {
        ++skipped;
        cases += fmt::format(">\n      <skipped message=\"{}\"/>\n    </testcase>\n",
                             XmlEscape(fmt::format("needs {} ({} failed)", adapter.neededKey,
                                                   adapter.failedProducer)));
      } else if (failed(adapter)) {
        ++failures;
        const std::string tail = tailText(adapter);
        std::string body = adapter.failure;
        if (!adapter.stderrLog.empty()) {
          body += fmt::format("\n\nstandard error ({}):\n{}", ShownPath(adapter.stderrLog), tail);
        }
        cases +=
            fmt::format(">\n      <failure message=\"{}\" type=\"{}\">{}</failure>\n",
                        XmlEscape(adapter.FailureLine()),
                        XmlEscape(adapter.exitStatus.empty() ? adapter.status : adapter.exitStatus),
                        XmlEscape(body));
        if (!tail.empty()) cases += "      <system-err>" + XmlEscape(tail) + "</system-err>\n";
        cases += "    </testcase>\n";
      } else if (adapter.Cached()) {
        cases += fmt::format(">\n      <system-out>{}</system-out>\n    </testcase>\n",
                             XmlEscape(fmt::format("restored from the step cache, saved {}",
                                                   FormatSeconds(*adapter.cacheSaved))));
      } else {
        cases += "/>\n";
      }
    }
    suites += fmt::format(
        "  <testsuite name=\"{}\" tests=\"{}\" failures=\"{}\" errors=\"0\" skipped=\"{}\" "
        "time=\"{}\" timestamp=\"{}\">\n{}  </testsuite>\n",
        XmlEscape(stage), tests, failures, skipped, secondsText(time),
        isoTime(start.value_or(record.first.value_or(platform::TimePoint{}))), cases);
    all += tests;
    allFailures += failures;
    allSkipped += skipped;
    allTime += time;
  }
  if (code == kExitBreak) {
    // A broken build is a failed test of its own, so that no test view shows it green.
    const std::string who = record.breakSetBy.empty() ? "an unknown source" : record.breakSetBy;
    std::string body = fmt::format("{} set bridge.break to true", who);
    if (!record.breakReason.empty()) body += "\n" + record.breakReason;
    suites += fmt::format(
        "  <testsuite name=\"bridge\" tests=\"1\" failures=\"1\" errors=\"0\" skipped=\"0\" "
        "time=\"0.000\" timestamp=\"{}\">\n"
        "    <testcase name=\"bridge.break\" classname=\"bridge\" time=\"0.000\">\n"
        "      <failure message=\"{}\" type=\"bridge.break\">{}</failure>\n"
        "    </testcase>\n"
        "  </testsuite>\n",
        isoTime(record.last.value_or(platform::TimePoint{})), XmlEscape(BreakText(record)),
        XmlEscape(body));
    ++all;
    ++allFailures;
  }
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<testsuites name=\"bridge\" tests=\"{}\" failures=\"{}\" errors=\"0\" skipped=\"{}\" "
      "time=\"{}\">\n{}</testsuites>\n",
      all, allFailures, allSkipped, secondsText(allTime), suites);
}

std::string TraceJson(const RunRecord& record) {
  const platform::TimePoint base = record.first.value_or(platform::TimePoint{});
  const platform::TimePoint end = record.last.value_or(base);
  std::vector<std::string> events;
  events.push_back(R"({"name":"process_name","ph":"M","pid":1,"tid":0,"args":{"name":"bridge"}})");
  int tid = 0;
  for (const AdapterLife& adapter : record.adapters) {
    ++tid;
    events.push_back(
        fmt::format(R"({{"name":"thread_name","ph":"M","pid":1,"tid":{},"args":{{"name":{}}}}})",
                    tid, quotedJson(adapter.name)));
    events.push_back(fmt::format(
        R"({{"name":"thread_sort_index","ph":"M","pid":1,"tid":{},"args":{{"sort_index":{}}}}})",
        tid, tid));
    if (!adapter.started) continue;
    const platform::TimePoint from = *adapter.started;
    const platform::TimePoint to = adapter.ended.value_or(end);
    events.push_back(fmt::format(
        R"({{"name":{},"cat":"adapter","ph":"X","ts":{},"dur":{},"pid":1,"tid":{},)"
        R"("args":{{"status":{},"stage":{},"consumes":{},"produces":{}{}}}}})",
        quotedJson(adapter.name), micros(from, base), micros(to, base) - micros(from, base), tid,
        quotedJson(adapter.Skipped() ? common::kStatusSkipped : adapter.status),
        quotedJson(adapter.stage), jsonList(adapter.consumes), jsonList(adapter.produces),
        adapter.Cached() ? fmt::format(R"(,"cached":true,"savedSeconds":{})",
                                       common::FormatFloat(adapter.cacheSaved->count()))
                         : std::string()));
    // Running and waiting alternate inside the life span.
    platform::TimePoint cursor = from;
    auto running = [&](platform::TimePoint until) {
      if (until <= cursor) return;
      events.push_back(fmt::format(
          R"({{"name":"running","cat":"run","ph":"X","ts":{},"dur":{},"pid":1,"tid":{}}})",
          micros(cursor, base), micros(until, base) - micros(cursor, base), tid));
    };
    for (const WaitSpan& wait : adapter.waits) {
      const platform::TimePoint waitFrom = std::clamp(wait.from, from, to);
      const platform::TimePoint waitTo = std::clamp(wait.to.value_or(to), waitFrom, to);
      running(waitFrom);
      events.push_back(
          fmt::format(R"({{"name":{},"cat":"wait","ph":"X","ts":{},"dur":{},"pid":1,"tid":{},)"
                      R"("args":{{"key":{},"producers":{},"received":{}}}}})",
                      quotedJson("waiting for " + wait.key), micros(waitFrom, base),
                      micros(waitTo, base) - micros(waitFrom, base), tid, quotedJson(wait.key),
                      quotedJson(wait.producers), wait.received ? "true" : "false"));
      cursor = waitTo;
    }
    running(to);
  }
  std::string out = "{\"traceEvents\":[\n";
  for (std::size_t i = 0; i < events.size(); ++i) {
    out += events[i];
    out += i + 1 < events.size() ? ",\n" : "\n";
  }
  out += "],\"displayTimeUnit\":\"ms\"}\n";
  return out;
}

}  // namespace bridge
