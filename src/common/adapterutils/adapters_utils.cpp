#include "common/adapterutils/adapters_utils.h"

#include <fmt/format.h>

#include <array>
#include <filesystem>
#include <utility>
#include <vector>

#include "base/quote.h"
#include "common/value.h"
#include "platform/system.h"
#include "resources/state.h"

namespace adapterutils {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

constexpr unsigned kLogDirPermissions = 0750;
constexpr unsigned kLogFilePermissions = 0666;

common::Result<platform::OutputFile> createLogFile(const fs::path& path,
                                                   std::string_view commandText) {
  auto file = platform::OpenForWriting(path.string(), kLogFilePermissions);
  if (!file) return std::unexpected(std::move(file.error()));
  if (auto written = file->Write(commandText); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return std::move(*file);
}

}  // namespace

std::string formatTimeStamp(platform::TimePoint time) {
  // "YYYY-MM-DD HH:MM:SS.ffff ZZZ": the platform's one form of the local time.
  const std::string local = platform::FormatLocalTime(time);
  const size_t firstDash = local.find('-');
  const size_t secondDash = local.find('-', firstDash + 1);
  const size_t blank = local.find(' ', secondDash + 1);
  std::string_view text = local;
  const std::string_view year = text.substr(0, firstDash);
  const std::string_view month = text.substr(firstDash + 1, secondDash - firstDash - 1);
  const std::string_view day = text.substr(secondDash + 1, blank - secondDash - 1);
  std::string clock(text.substr(blank + 1, 8));
  for (char& c : clock) {
    if (c == ':') c = '.';
  }
  int monthNumber = 0;
  for (char c : month) monthNumber = monthNumber * 10 + (c - '0');
  const std::string_view monthName =
      monthNumber >= 1 && monthNumber <= 12 ? kMonths[monthNumber - 1] : month;
  return fmt::format("{}_{}_{}_{}", year, monthName, day, clock);
}

common::Result<std::string> LogDirectory(const std::string& workingDir,
                                         const std::string& adapterName) {
  if (adapterName.empty() || adapterName == "." || adapterName == ".." ||
      adapterName.find_first_of("/\\") != std::string::npos) {
    return common::Fail(
        fmt::format("invalid adapter name {}: it must be a single plain path component",
                    base::QuoteVisible(adapterName)));
  }
  return (platform::ToPath(workingDir) / ".bridge" / platform::ToPath(adapterName)).string();
}

common::Result<StdLogFiles> CreateStdLogFiles(std::string_view commandText,
                                              const std::string& directory) {
  const std::string stamp = formatTimeStamp(platform::Now());
  if (auto made = platform::MakeDirectories(directory, kLogDirPermissions); !made) {
    return std::unexpected(std::move(made.error()));
  }
  StdLogFiles files;
  auto out = createLogFile(platform::ToPath(directory) / fmt::format("{}-{}", stamp, "stdout"),
                           commandText);
  if (!out) return std::unexpected(std::move(out.error()));
  files.Stdout = std::move(*out);
  auto err = createLogFile(platform::ToPath(directory) / fmt::format("{}-{}", stamp, "stderr"),
                           commandText);
  if (!err) return std::unexpected(std::move(err.error()));
  files.Stderr = std::move(*err);
  return files;
}

namespace {

std::vector<std::string_view> splitLines(std::string_view captured) {
  std::vector<std::string_view> lines;
  while (!captured.empty()) {
    const size_t end = captured.find('\n');
    const std::string_view line = captured.substr(0, end);
    if (!line.empty()) lines.push_back(line);
    if (end == std::string_view::npos) break;
    captured.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

void LogToolStdout(resources::State& state, std::string_view captured) {
  state.LogOutputs(splitLines(captured));
}

void LogToolStderr(resources::State& state, std::string_view captured) {
  if (captured.empty()) return;
  state.LogErrorOutputs(splitLines(captured));
}

std::string CommandEndedMessage(std::string_view status, std::string_view stdoutPath,
                                std::string_view stderrPath) {
  return fmt::format("Command ended with {}; standard output in {}; standard error in {}", status,
                     stdoutPath, stderrPath);
}

}  // namespace adapterutils
