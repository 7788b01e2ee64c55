// The end of a run as people and CI services see it: the summary and the report files.
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <utility>

#include "bridge/bridge.h"
#include "bridge/plan.h"
#include "common/file_write.h"
#include "common/storage.h"
#include "platform/file.h"
#include "platform/system.h"
#include "presentation/ci_folding.h"
#include "presentation/reports.h"
#include "presentation/run_record.h"
#include "presentation/summary.h"

namespace bridge {

namespace {

// Appends `text` to the file at `path`, creating it when missing.
common::Status appendToFile(const std::string& path, std::string_view text) {
  std::ofstream out(platform::ToPath(path), std::ios::binary | std::ios::app);
  if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (out) out.close();
  if (!out) return common::Fail("cannot append to " + path);
  return {};
}

}  // namespace

void Bridge::writeRunRecord(RunRecord& record) {
  record.unwritten = unwritten;
  if (record.adapters.empty()) return;
  // Beside the logs, so that it travels with them to a pipeline's last job.
  const RunPlace place = CurrentRunPlace();
  for (AdapterLife& life : record.adapters) {
    life.job = place.job;
    life.host = place.host;
  }
  // Under the directory that holds .bridge/ (--work-dir moves it).
  auto root = common::WorkDirectory();
  const std::filesystem::path base = platform::ToPath(root ? *root : std::string("."));
  const std::string path = (base / platform::ToPath(RunRecordPath(place))).string();
  auto made = platform::MakeDirectories((base / ".bridge" / "runs").string(), 0755);
  auto written =
      made ? common::WriteFileReplacing(path, RunRecordDocument({record, place, outputFile}))
           : made;
  if (!written) {
    manager->LogError(
        fmt::format("Unable to write the run record {}: {}", path, written.error().Text()));
    record.unwritten.push_back("the run record " + path);
  }
}

void Bridge::finishRunView(int code) {
  if (!ranAdapters) return;
  // Every event of the run is in the history by now: a stream attached here holds all that the
  // record reads (the output lines the log listeners have read may be gone; it reads none).
  // The stream goes before anything more is recorded.
  RunRecord record;
  if (collected) {
    record = *collected;
  } else {
    {
      auditing::EventStream stream = manager->Listen();
      for (std::size_t pending = stream.Pending(); pending > 0; --pending) {
        record.Add(*stream.Next());
      }
    }
    record.Complete(*manager);
    writeRunRecord(record);
  }
  if (collected) record.unwritten = unwritten;

  // Like the state document: every way out of a run that ran adapters writes them.
  auto write = [&](const std::string& path, std::string_view what, auto make) {
    if (path.empty()) return;
    if (auto written = common::WriteFileReplacing(path, make()); !written) {
      manager->LogError(
          fmt::format("Unable to write {} to {}: {}", what, path, written.error().Text()));
      record.unwritten.push_back(fmt::format("{} {}", what, path));
    }
  };
  write(view.junitFile, "the JUnit report", [&] { return JUnitXml(record, code); });
  write(view.traceFile, "the trace", [&] { return TraceJson(record); });
  write(view.reportFile, "the HTML report", [&] { return HtmlReport(record, code); });
  // A run in which no adapter ran still writes its reports, which CI jobs collect as artifacts;
  // it has no rows to sum up.
  if (record.adapters.empty()) return;

  if (platform::GetEnv("GITHUB_ACTIONS") == "true") {
    if (const std::string path = platform::GetEnv("GITHUB_STEP_SUMMARY"); !path.empty()) {
      if (auto written = appendToFile(path, SummaryMarkdown(record, code)); !written) {
        manager->LogError("Unable to write the step summary: " + written.error().Text());
        record.unwritten.push_back("the step summary " + path);
      }
    }
  }
  if (view.summary) {
    // In a CI service's log every row stays one line, and nothing quoted in it acts on the log.
    const CiService service = DetectCiService();
    console.PrintErr(
        ShieldedFromCommands(service, SummaryText(record, code, service != CiService::None)));
  }
}

}  // namespace bridge
