#include "tooloutput/log_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "base/quote.h"
#include "common/value.h"
#include "platform/system.h"
#include "tooloutput/folder_name.h"

namespace tooloutput {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

constexpr unsigned kLogDirPermissions = 0750;
constexpr unsigned kLogFilePermissions = 0666;

// How many names a pair of log files is tried under before giving up.
constexpr int kLogNameTries = 1000;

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
  const std::string folder = LogFolderName(adapterName);
  if (folder.empty()) {
    return common::Fail(fmt::format("invalid adapter name {}: it must not be empty",
                                    base::QuoteVisible(adapterName)));
  }
  return (platform::ToPath(workingDir) / ".bridge" / platform::ToPath(folder)).string();
}

common::Result<StdLogFiles> CreateStdLogFiles(std::string_view commandText,
                                              const std::string& directory) {
  const std::string stamp = formatTimeStamp(platform::Now());
  const fs::path folder = platform::ToPath(directory);
  // The parents (".bridge") as they are, links followed; the adapter's own folder is made ours.
  if (folder.has_parent_path()) {
    if (auto made = platform::MakeDirectories(folder.parent_path().string(), kLogDirPermissions);
        !made) {
      return std::unexpected(std::move(made.error()));
    }
  }
  auto own = platform::MakeOwnDirectory(directory, kLogDirPermissions);
  if (!own) return std::unexpected(std::move(own.error()));
  StdLogFiles files;
  files.ReplacedLink = *own;
  // Both files are new, created exclusively: a name that is taken (by an earlier run in the same
  // second, or by a link or second name someone planted) is left alone, and both files take the
  // next free suffix ("_2", "_3", ...).
  for (int n = 1; n <= kLogNameTries; ++n) {
    const std::string base = n == 1 ? stamp : fmt::format("{}_{}", stamp, n);
    auto out = platform::CreateNewFile((folder / (base + "-stdout")).string(), kLogFilePermissions);
    if (!out) return std::unexpected(std::move(out.error()));
    if (!*out) continue;
    auto err = platform::CreateNewFile((folder / (base + "-stderr")).string(), kLogFilePermissions);
    if (!err) return std::unexpected(std::move(err.error()));
    if (!*err) {
      const std::string taken = (*out)->Path();
      (void)(*out)->Close();
      (void)platform::RemoveFile(taken);
      continue;
    }
    files.Stdout = std::move(**out);
    files.Stderr = std::move(**err);
    if (auto written = files.Stdout.Write(commandText); !written) {
      return std::unexpected(std::move(written.error()));
    }
    if (auto written = files.Stderr.Write(commandText); !written) {
      return std::unexpected(std::move(written.error()));
    }
    return files;
  }
  return common::Fail(
      fmt::format("cannot create log files in {}: every name for {} is taken", directory, stamp));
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

// The non-empty lines of a text one after the other, split at line feeds.
class LineCursor {
 public:
  explicit LineCursor(std::string_view text = {}) : rest_(text) {}

  bool Next(std::string_view& line) {
    while (!rest_.empty()) {
      const size_t end = rest_.find('\n');
      line = rest_.substr(0, end);
      rest_ = end == std::string_view::npos ? std::string_view() : rest_.substr(end + 1);
      if (!line.empty()) return true;
    }
    return false;
  }

 private:
  std::string_view rest_;
};

/// Reads a file in blocks of about `blockSize` bytes cut at line feeds: each block holds whole
/// lines only (the last one may lack its line feed at the end of the file), so that a masker,
/// whose patterns hold no line feed, masks a block as it would mask its lines one by one.
class WholeLineBlocks {
 public:
  WholeLineBlocks(std::ifstream& in, std::size_t blockSize)
      : in_(in), blockSize_(std::max<std::size_t>(blockSize, 1)) {}

  /// The next block into `block`; false once the file has no more.
  bool Next(std::string& block) {
    while (!end_) {
      block.swap(carry_);
      carry_.clear();
      const std::size_t had = block.size();
      block.resize(had + blockSize_);
      in_.read(block.data() + had, static_cast<std::streamsize>(blockSize_));
      const auto got = static_cast<std::size_t>(in_.gcount());
      block.resize(had + got);
      if (got < blockSize_) end_ = true;
      if (!end_) {
        const std::size_t cut = block.rfind('\n');
        if (cut == std::string::npos) {
          carry_.swap(block);
          continue;
        }
        carry_.assign(block, cut + 1);
        block.resize(cut + 1);
      }
      return true;
    }
    return false;
  }

 private:
  std::ifstream& in_;
  std::size_t blockSize_;
  std::string carry_;  // the start of a line whose end is not read yet
  bool end_ = false;
};

}  // namespace

void LogToolStdout(OutputView& state, std::string_view captured, bool masked) {
  // No pattern holds a line feed, so masking the whole text masks each line on its own.
  std::string copy;
  if (!masked && state.Masks()->Mask(captured, copy)) captured = copy;
  LineCursor lines(captured);
  state.LogOutputEach([&](std::string_view& line) { return lines.Next(line); });
}

common::Status LogToolStdoutFile(OutputView& state, const std::string& path, std::uintmax_t from,
                                 bool masked, std::size_t blockSize) {
  std::ifstream in(platform::ToPath(path), std::ios::binary);
  if (in) in.seekg(static_cast<std::streamoff>(from));
  if (!in) return common::Fail("cannot read the output of the command from " + path);
  const std::shared_ptr<const common::Masker> masks = masked ? nullptr : state.Masks();
  WholeLineBlocks blocks(in, blockSize);
  std::string block;  // whole lines of the file, masked where they must be
  std::string copy;
  LineCursor lines;
  // The next lines into `block`: false once the file has no more.
  auto refill = [&] {
    if (!blocks.Next(block)) return false;
    if (masks != nullptr && masks->Mask(block, copy)) block.swap(copy);
    lines = LineCursor(block);
    return true;
  };
  state.LogOutputEach([&](std::string_view& line) {
    while (!lines.Next(line)) {
      if (!refill()) return false;
    }
    return true;
  });
  if (in.bad()) return common::Fail("cannot read the output of the command from " + path);
  return {};
}

common::Status RemaskLogFile(const std::string& path, const common::Masker& masker,
                             std::size_t blockSize) {
  std::ifstream in(platform::ToPath(path), std::ios::binary);
  if (!in) return common::Fail("cannot read the log file " + path);
  const fs::path where = platform::ToPath(path);
  auto copy = platform::CreateUniqueFile(
      where.parent_path().string(), where.filename().string() + ".", kLogFilePermissions, path);
  if (!copy) return std::unexpected(std::move(copy.error()));
  const std::string copyPath = copy->Path();
  bool changed = false;
  common::Status done;
  WholeLineBlocks blocks(in, blockSize);
  std::string block;
  std::string masked;
  while (done && blocks.Next(block)) {
    // Whole lines: no pattern holds a line feed.
    if (masker.Mask(block, masked)) {
      changed = true;
      block.swap(masked);
    }
    done = copy->Write(block);
  }
  if (done && in.bad()) done = common::Fail("cannot read the log file " + path);
  in.close();  // Windows replaces no file that is still open
  if (common::Status closed = copy->Close(); done && !closed) done = std::move(closed);
  if (done && changed) done = platform::RenameFile(copyPath, path);
  if (!done || !changed) (void)platform::RemoveFile(copyPath);
  return done;
}

void LogToolStderr(OutputView& state, std::string_view captured, bool masked) {
  if (captured.empty()) return;
  std::string copy;
  if (!masked && state.Masks()->Mask(captured, copy)) captured = copy;
  state.LogErrorOutputs(splitLines(captured));
}

std::string CommandEndedMessage(std::string_view status, std::string_view stdoutPath,
                                std::string_view stderrPath) {
  return fmt::format("Command ended with {}; standard output in {}; standard error in {}", status,
                     stdoutPath, stderrPath);
}

common::Status MaskedLogWriter::writeMasked(std::string_view lines) {
  std::shared_ptr<const common::Masker> masker = state_.Masks();
  if (!started_) {
    maskedBy_ = masker;
    started_ = true;
  } else if (maskedBy_ != masker) {
    maskedBy_.reset();
  }
  std::vector<common::Masker::Range> found;
  std::string masked;
  if (masker->Find(lines, found)) {
    masked = common::Masker::Apply(lines, found);
    for (common::Masker::Range& range : found) {
      ranges_.push_back({range.begin + written_, range.end + written_});
    }
  }
  written_ += lines.size();
  if (!masked.empty()) lines = masked;
  common::Status written = file_.Write(lines);
  if (!written) failed_ = true;
  return written;
}

common::Status MaskedLogWriter::Write(std::string_view chunk) {
  if (failed_) return {};
  const std::size_t end = chunk.rfind('\n');
  if (end == std::string_view::npos) {
    pending_.append(chunk);
    return {};
  }
  common::Status written;
  if (pending_.empty()) {
    written = writeMasked(chunk.substr(0, end + 1));
  } else {
    pending_.append(chunk.substr(0, end + 1));
    written = writeMasked(pending_);
    pending_.clear();
  }
  pending_.append(chunk.substr(end + 1));
  return written;
}

const std::vector<common::Masker::Range>* MaskedLogWriter::MaskedBy(
    const std::shared_ptr<const common::Masker>& masker, std::size_t size) const {
  if (failed_ || !pending_.empty() || written_ != size) return nullptr;
  // A stream without a line was masked by nothing and needs nothing.
  if (started_ && maskedBy_ != masker) return nullptr;
  return &ranges_;
}

common::Status MaskedLogWriter::Finish() {
  if (failed_ || pending_.empty()) return {};
  common::Status written = writeMasked(pending_);
  pending_.clear();
  return written;
}

}  // namespace tooloutput
