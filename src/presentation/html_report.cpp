// The HTML report: one page that needs nothing but itself. Its timeline and its dependency graph
// are SVG laid out here.
#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "common/adapter_status.h"
#include "presentation/reports.h"
#include "presentation/summary.h"

namespace bridge {

namespace {

constexpr std::string_view kStyle = R"(
body{font:14px/1.45 system-ui,-apple-system,"Segoe UI",sans-serif;margin:24px 32px;color:#1f2328;background:#fff}
h1{font-size:22px;margin:0 0 4px}h2{font-size:17px;margin:28px 0 8px;border-bottom:1px solid #d0d7de;padding-bottom:4px}
.code{font-size:15px;margin:4px 0 16px}.ok{color:#1a7f37}.bad{color:#cf222e}.skip{color:#9a6700}
table{border-collapse:collapse}th,td{text-align:left;padding:4px 12px 4px 0;vertical-align:top}
th{border-bottom:1px solid #d0d7de;font-weight:600}td.num{text-align:right;font-variant-numeric:tabular-nums}
tr+tr td{border-top:1px solid #eaeef2}.values{color:#57606a;font-family:ui-monospace,monospace;font-size:12px}
pre{background:#f6f8fa;border:1px solid #d0d7de;border-radius:6px;padding:8px 12px;overflow:auto;font-size:12px}
.legend span{display:inline-block;margin-right:16px}.sw{display:inline-block;width:12px;height:12px;vertical-align:-1px;margin-right:4px;border-radius:2px}
svg text{font:12px system-ui,sans-serif}
)";

struct Palette {
  const char* fill;
  const char* stroke;
};

Palette colours(const AdapterLife& adapter) {
  if (adapter.Skipped()) return {"#fff8c5", "#9a6700"};
  if (adapter.status == common::kStatusDone) return {"#2da44e", "#1a7f37"};
  if (adapter.status == common::kStatusFailed || adapter.status == common::kStatusKilled)
    return {"#e5534b", "#cf222e"};
  return {"#8c959f", "#57606a"};
}

std::string cssClass(const AdapterLife& adapter) {
  if (adapter.Skipped()) return "skip";
  return adapter.status == common::kStatusDone ? "ok" : "bad";
}

// A label that fits a box of `chars` characters.
std::string fitted(const std::string& text, std::size_t chars) {
  if (text.size() <= chars) return text;
  std::size_t cut = chars > 1 ? chars - 1 : 0;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "\u2026";
}

std::string summaryTable(const RunRecord& record) {
  const platform::TimePoint end = record.last.value_or(platform::TimePoint{});
  std::string html = "<table><tr><th>adapter</th><th>stage</th>" +
                     std::string(record.pipeline ? "<th>job</th>" : "") +
                     "<th>result</th><th>time</th><th>waited</th><th>values produced</th></tr>\n";
  for (const AdapterLife& adapter : record.adapters) {
    std::string values;
    for (const ShownValue& value : adapter.values) {
      if (!values.empty()) values += "<br>";
      values += HtmlEscape(value.key) + " = " + HtmlEscape(value.text);
    }
    html += fmt::format(
        "<tr><td>{}</td><td>{}</td>{}<td class=\"{}\">{}</td><td class=\"num\">{}</td>"
        "<td class=\"num\">{}</td><td class=\"values\">{}</td></tr>\n",
        HtmlEscape(adapter.name), HtmlEscape(adapter.stage),
        record.pipeline ? "<td>" + HtmlEscape(JobText(adapter)) + "</td>" : std::string(),
        cssClass(adapter), HtmlEscape(OutcomeText(adapter)), FormatSeconds(adapter.Duration(end)),
        FormatSeconds(adapter.Waited(end)), values);
  }
  return html + "</table>\n";
}

// Tick spacing giving about six ticks over `total` seconds.
double tickStep(double total) {
  const double raw = total / 6;
  double step = 0.001;
  for (double candidate : {0.001, 0.002, 0.005, 0.01, 0.02, 0.05,  0.1,   0.2,   0.5,    1.0,   2.0,
                           5.0,   10.0,  15.0,  30.0, 60.0, 120.0, 300.0, 600.0, 1800.0, 3600.0}) {
    step = candidate;
    if (candidate >= raw) break;
  }
  return step;
}

std::string timeline(const RunRecord& record) {
  const platform::TimePoint base = record.first.value_or(platform::TimePoint{});
  const platform::TimePoint end = record.last.value_or(base);
  std::optional<platform::TimePoint> from;
  for (const AdapterLife& adapter : record.adapters) {
    if (adapter.started && (!from || *adapter.started < *from)) from = adapter.started;
  }
  const platform::TimePoint origin = from.value_or(base);
  const double total = std::max(Seconds(end - origin).count(), 0.001);
  constexpr int labelWidth = 170;
  constexpr int plotWidth = 720;
  constexpr int rowHeight = 26;
  // A planned pipeline's adapters go in one lane per job, each under a row naming the job.
  std::vector<const AdapterLife*> rows;
  std::vector<std::string> laneOfRow;
  if (record.pipeline) {
    std::vector<std::string> jobs;
    for (const AdapterLife& adapter : record.adapters) {
      if (std::find(jobs.begin(), jobs.end(), adapter.job) == jobs.end())
        jobs.push_back(adapter.job);
    }
    for (const std::string& job : jobs) {
      bool first = true;
      for (const AdapterLife& adapter : record.adapters) {
        if (adapter.job != job) continue;
        if (first) {
          rows.push_back(nullptr);
          laneOfRow.push_back(job.empty() ? "not run" : "job " + JobText(adapter));
          first = false;
        }
        rows.push_back(&adapter);
        laneOfRow.push_back(job);
      }
    }
  } else {
    for (const AdapterLife& adapter : record.adapters) {
      rows.push_back(&adapter);
      laneOfRow.emplace_back();
    }
  }
  const int height = static_cast<int>(rows.size()) * rowHeight + 34;
  auto x = [&](platform::TimePoint t) {
    return labelWidth + std::clamp(Seconds(t - origin).count() / total, 0.0, 1.0) * plotWidth;
  };
  std::string svg = fmt::format(
      "<svg class=\"timeline\" xmlns=\"http://www.w3.org/2000/svg\" width=\"{}\" height=\"{}\" "
      "viewBox=\"0 0 {} {}\">\n",
      labelWidth + plotWidth + 20, height, labelWidth + plotWidth + 20, height);
  svg +=
      "<defs><pattern id=\"waiting\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
      "patternTransform=\"rotate(45)\"><rect width=\"6\" height=\"6\" fill=\"#d0d7de\"/>"
      "<line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"6\" stroke=\"#afb8c1\" stroke-width=\"3\"/>"
      "</pattern></defs>\n";
  const double step = tickStep(total);
  const int axis = height - 22;
  for (double t = 0; t <= total + step / 1000; t += step) {
    const double px = labelWidth + t / total * plotWidth;
    svg += fmt::format(
        "<line x1=\"{0:.1f}\" y1=\"4\" x2=\"{0:.1f}\" y2=\"{1}\" stroke=\"#eaeef2\"/>"
        "<text x=\"{0:.1f}\" y=\"{2}\" text-anchor=\"middle\" fill=\"#57606a\">{3}</text>\n",
        px, axis, axis + 16, FormatSeconds(Seconds(t)));
  }
  for (std::size_t row = 0; row < rows.size(); ++row) {
    const int y = 6 + static_cast<int>(row) * rowHeight;
    if (rows[row] == nullptr) {
      svg += fmt::format(
          "<g class=\"lane\"><rect x=\"0\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"#f6f8fa\"/>"
          "<text x=\"4\" y=\"{}\" font-weight=\"600\">{}</text></g>\n",
          y - 3, labelWidth + plotWidth + 20, rowHeight, y + 14, HtmlEscape(laneOfRow[row]));
      continue;
    }
    const AdapterLife& adapter = *rows[row];
    svg += fmt::format("<text x=\"{}\" y=\"{}\" text-anchor=\"end\">{}</text>\n", labelWidth - 8,
                       y + 14, HtmlEscape(fitted(adapter.name, 22)));
    if (!adapter.started) continue;
    const platform::TimePoint a = *adapter.started;
    const platform::TimePoint b = adapter.ended.value_or(end);
    const Palette colour = colours(adapter);
    const double bx = x(a);
    const double bw = std::max(x(b) - bx, 2.0);
    svg += fmt::format(
        "<g class=\"bar\" data-adapter=\"{0}\"><title>{0}: {1}, {2} ({3} waiting)</title>"
        "<rect x=\"{4:.1f}\" y=\"{5}\" width=\"{6:.1f}\" height=\"18\" rx=\"3\" fill=\"{7}\" "
        "stroke=\"{8}\"/>\n",
        HtmlEscape(adapter.name), HtmlEscape(OutcomeText(adapter)),
        FormatSeconds(adapter.Duration(end)), FormatSeconds(adapter.Waited(end)), bx, y, bw,
        colour.fill, colour.stroke);
    for (const WaitSpan& wait : adapter.waits) {
      const double wx = x(std::clamp(wait.from, a, b));
      const double ww = std::max(x(std::clamp(wait.to.value_or(b), a, b)) - wx, 1.0);
      svg += fmt::format(
          "<rect class=\"wait\" x=\"{:.1f}\" y=\"{}\" width=\"{:.1f}\" height=\"18\" "
          "fill=\"url(#waiting)\"><title>waiting for {}</title></rect>\n",
          wx, y, ww, HtmlEscape(wait.key));
    }
    svg += "</g>\n";
  }
  return svg + "</svg>\n";
}

std::string graph(const RunRecord& record) {
  const std::size_t n = record.adapters.size();
  // The edges of the run's dependency graph, by row.
  struct Edge {
    std::size_t from;
    std::size_t to;
    std::string key;
    bool optional;
  };
  auto row = [&](const std::string& name) {
    for (std::size_t i = 0; i < n; ++i) {
      if (record.adapters[i].name == name) return i;
    }
    return n;
  };
  std::vector<Edge> edges;
  for (const Dependency& dependency : record.dependencies) {
    const std::size_t from = row(dependency.from);
    const std::size_t to = row(dependency.to);
    if (from == n || to == n || from == to) continue;
    edges.push_back({from, to, dependency.key, dependency.optional});
  }
  // Layers by longest path from the adapters nothing feeds; n rounds bound it in a cycle.
  std::vector<int> layer(n, 0);
  for (std::size_t round = 0; round < n; ++round) {
    bool moved = false;
    for (const Edge& e : edges) {
      if (layer[e.to] < layer[e.from] + 1 && layer[e.from] + 1 < static_cast<int>(n)) {
        layer[e.to] = layer[e.from] + 1;
        moved = true;
      }
    }
    if (!moved) break;
  }
  std::map<int, std::vector<std::size_t>> layers;
  for (std::size_t i = 0; i < n; ++i) layers[layer[i]].push_back(i);
  constexpr int boxWidth = 170;
  constexpr int boxHeight = 40;
  constexpr int columnGap = 90;
  constexpr int rowGap = 26;
  constexpr int laneGap = 16;
  std::size_t tallest = 1;
  for (const auto& [l, members] : layers) tallest = std::max(tallest, members.size());
  std::vector<double> px(n), py(n);
  const double fullHeight = static_cast<double>(tallest) * (boxHeight + rowGap);
  for (auto& [l, members] : layers) {
    // Each column ordered by the mean height of what feeds it, which keeps edges from crossing.
    std::vector<std::pair<double, std::size_t>> order;
    for (std::size_t k = 0; k < members.size(); ++k) {
      double sum = 0;
      int feeds = 0;
      for (const Edge& e : edges) {
        if (e.to == members[k] && layer[e.from] < l) {
          sum += py[e.from];
          ++feeds;
        }
      }
      order.emplace_back(feeds > 0 ? sum / feeds : static_cast<double>(k) * 1e-3 - 1e9, members[k]);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    const double offset =
        (fullHeight - static_cast<double>(members.size()) * (boxHeight + rowGap)) / 2;
    for (std::size_t k = 0; k < order.size(); ++k) {
      members[k] = order[k].second;
      px[members[k]] = 10 + l * (boxWidth + columnGap);
      py[members[k]] = 10 + offset + static_cast<double>(k) * (boxHeight + rowGap);
    }
  }
  // Edges that pass a column run on lanes below every box.
  int lanes = 0;
  for (const Edge& e : edges) {
    if (layer[e.to] - layer[e.from] > 1) ++lanes;
  }
  const int width = 20 + static_cast<int>(layers.size()) * (boxWidth + columnGap) - columnGap;
  const int height = 20 + static_cast<int>(fullHeight) + lanes * laneGap;
  std::string svg = fmt::format(
      "<svg class=\"graph\" xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" "
      "viewBox=\"0 0 {0} {1}\">\n<defs><marker id=\"arrow\" viewBox=\"0 0 10 10\" refX=\"10\" "
      "refY=\"5\" markerWidth=\"7\" markerHeight=\"7\" orient=\"auto-start-reverse\">"
      "<path d=\"M0,0 L10,5 L0,10 z\" fill=\"#57606a\"/></marker></defs>\n",
      std::max(width, 200), std::max(height, 60));
  int lane = 0;
  for (const Edge& e : edges) {
    const double x1 = px[e.from] + boxWidth;
    const double y1 = py[e.from] + boxHeight / 2.0;
    double x2 = px[e.to];
    const double y2 = py[e.to] + boxHeight / 2.0;
    std::string d;
    double labelX = 0;
    double labelY = 0;
    if (layer[e.to] - layer[e.from] > 1) {
      const double y = 10 + fullHeight + lane * laneGap;
      ++lane;
      d = fmt::format(
          "M{:.1f},{:.1f} C{:.1f},{:.1f} {:.1f},{:.1f} {:.1f},{:.1f} L{:.1f},{:.1f} "
          "C{:.1f},{:.1f} {:.1f},{:.1f} {:.1f},{:.1f}",
          x1, y1, x1 + 30, y1, x1 + 10, y, x1 + 40, y, x2 - 40, y, x2 - 10, y, x2 - 30, y2, x2, y2);
      labelX = (x1 + x2) / 2;
      labelY = y - 3;
    } else {
      const bool backwards = x2 <= x1;
      if (backwards) x2 = px[e.to] + boxWidth / 2.0;
      const double bend = backwards ? 60 : (x2 - x1) / 2;
      d = fmt::format("M{:.1f},{:.1f} C{:.1f},{:.1f} {:.1f},{:.1f} {:.1f},{:.1f}", x1, y1,
                      x1 + bend, y1, x2 - (backwards ? -bend : bend), y2, x2, y2);
      labelX = (x1 + x2) / 2;
      labelY = (y1 + y2) / 2 - 4;
    }
    svg += fmt::format(
        "<path class=\"edge\" d=\"{}\" fill=\"none\" stroke=\"#8c959f\" stroke-width=\"1.4\"{} "
        "marker-end=\"url(#arrow)\"><title>{} \u2192 {}: {}</title></path>\n",
        d, e.optional ? " stroke-dasharray=\"5 3\"" : "", HtmlEscape(record.adapters[e.from].name),
        HtmlEscape(record.adapters[e.to].name), HtmlEscape(e.key));
    svg += fmt::format(
        "<text x=\"{:.1f}\" y=\"{:.1f}\" text-anchor=\"middle\" fill=\"#57606a\" "
        "font-size=\"10\">{}</text>\n",
        labelX, labelY, HtmlEscape(fitted(e.key, 26)));
  }
  for (std::size_t i = 0; i < n; ++i) {
    const AdapterLife& adapter = record.adapters[i];
    const Palette colour = colours(adapter);
    svg += fmt::format(
        "<g class=\"node\" data-adapter=\"{0}\"><title>{0}: {1}</title><rect x=\"{2:.1f}\" "
        "y=\"{3:.1f}\" width=\"{4}\" height=\"{5}\" rx=\"6\" fill=\"#fff\" stroke=\"{6}\" "
        "stroke-width=\"2\"/><rect x=\"{2:.1f}\" y=\"{3:.1f}\" width=\"6\" height=\"{5}\" "
        "rx=\"3\" fill=\"{6}\"/><text x=\"{7:.1f}\" y=\"{8:.1f}\" text-anchor=\"middle\">{9}"
        "</text><text x=\"{7:.1f}\" y=\"{10:.1f}\" text-anchor=\"middle\" fill=\"#57606a\" "
        "font-size=\"10\">{11}</text></g>\n",
        HtmlEscape(adapter.name), HtmlEscape(OutcomeText(adapter)), px[i], py[i], boxWidth,
        boxHeight, colour.stroke, px[i] + boxWidth / 2.0 + 3, py[i] + 17,
        HtmlEscape(fitted(adapter.name, 22)), py[i] + 31,
        HtmlEscape(fitted(OutcomeText(adapter), 28)));
  }
  return svg + "</svg>\n";
}

std::string failures(const RunRecord& record) {
  std::string html;
  for (const AdapterLife& adapter : record.adapters) {
    if (adapter.status == common::kStatusDone) continue;
    html +=
        fmt::format("<section class=\"failure\"><h3 class=\"{}\">{}: {}</h3>\n", cssClass(adapter),
                    HtmlEscape(adapter.name), HtmlEscape(OutcomeText(adapter)));
    if (!adapter.failure.empty()) html += "<pre>" + HtmlEscape(adapter.failure) + "</pre>\n";
    if (!adapter.stderrLog.empty()) {
      html += fmt::format("<p>{}{}standard error log: <code>{}</code></p>\n",
                          HtmlEscape(adapter.exitStatus), adapter.exitStatus.empty() ? "" : "; ",
                          HtmlEscape(ShownPath(adapter.stderrLog)));
      std::string tail;
      for (const std::string& line : LogTail(adapter.stderrLog, kReportTailLines)) {
        tail += line + "\n";
      }
      if (!tail.empty()) html += "<pre class=\"tail\">" + HtmlEscape(tail) + "</pre>\n";
    }
    html += "</section>\n";
  }
  return html;
}

}  // namespace

std::string HtmlReport(const RunRecord& record, int code) {
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>bridge run report</title>\n<style>";
  html += kStyle;
  html += "</style>\n</head>\n<body>\n<h1>bridge run</h1>\n";
  html += fmt::format("<p class=\"code {}\">exit code {}: {}</p>\n", code == 0 ? "ok" : "bad", code,
                      HtmlEscape(ExitReason(code, record)));
  if (record.adapters.empty()) {
    html += "<p>No adapter ran: the requested stages had none to run.</p>\n</body>\n</html>\n";
    return html;
  }
  html += "<h2>Summary</h2>\n" + summaryTable(record);
  html +=
      "<h2>Timeline</h2>\n<p class=\"legend\"><span><i class=\"sw\" style=\"background:#2da44e\">"
      "</i>running, done</span><span><i class=\"sw\" style=\"background:#e5534b\"></i>running, "
      "failed</span><span><i class=\"sw\" style=\"background:#d0d7de\"></i>waiting for an "
      "input</span></p>\n";
  html += timeline(record);
  html += "<h2>Dependencies</h2>\n" + graph(record);
  const std::string failed = failures(record);
  if (!failed.empty()) html += "<h2>Failures</h2>\n" + failed;
  html += "</body>\n</html>\n";
  return html;
}

}  // namespace bridge
