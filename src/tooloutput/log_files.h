// The per-run output log files of external commands, and the output events made from what a
// command printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/masker.h"
#include "platform/clock.h"
#include "platform/file.h"

namespace tooloutput {

/// What the output helpers need of an adapter's view of the run: the masker of sensitive values
/// as it stands now (never nullptr) and the recording of a tool's lines (the view's LogOutputs
/// and LogErrorOutputs; LogOutputEach as the view's own).
class OutputView {
 public:
  virtual ~OutputView() = default;
  virtual std::shared_ptr<const common::Masker> Masks() = 0;
  virtual void LogOutputs(const std::vector<std::string_view>& messages) = 0;
  /// LogOutputs for each text that `next` gives (setting it and returning true) until it
  /// gives none; a text stays valid until the next call of `next`. This one gathers them first.
  virtual void LogOutputEach(const std::function<bool(std::string_view&)>& next) {
    std::vector<std::string> texts;
    for (std::string_view text; next(text);) texts.emplace_back(text);
    LogOutputs(std::vector<std::string_view>(texts.begin(), texts.end()));
  }
  virtual void LogErrorOutputs(const std::vector<std::string_view>& messages) = 0;
};

/// The two log files of one run, open for writing; each is closed when the value goes away.
struct StdLogFiles {
  platform::OutputFile Stdout;
  platform::OutputFile Stderr;
  /// True when a link stood in the place of the folder and was replaced by a directory.
  bool ReplacedLink = false;
};

/// The local time of `time` as the log files' names begin: year, English month abbreviation,
/// two-digit day and the 24-hour time with dots, joined by underscores (2021_Aug_16_09.05.07).
std::string formatTimeStamp(platform::TimePoint time);

/// The log directory of the adapter `adapterName`: `workingDir`, then ".bridge", then the
/// name's LogFolderName (folder_name.h), so that nothing is ever written outside ".bridge" and
/// every name gets a folder of its own. The empty name, which names no folder, is refused.
common::Result<std::string> LogDirectory(const std::string& workingDir,
                                         const std::string& adapterName);

/// Creates `directory` with its missing parents (permissions 0750) and in it the new files
/// "<stamp>-stdout" and "<stamp>-stderr" (stamp: formatTimeStamp of now), each beginning with
/// `commandText`. Returns both open for further writing. The directory itself is made a real
/// one: a symbolic link in its place is replaced (ReplacedLink). The files are created
/// exclusively and never through a link: when either name is taken (a run in the same second,
/// a planted link or second name), both get the next free suffix: "<stamp>_2-stdout", ...
common::Result<StdLogFiles> CreateStdLogFiles(std::string_view commandText,
                                              const std::string& directory);

/// Records every non-empty line of `captured` (split at line feeds; a carriage return stays with
/// its line) as an output event through `state`, in order, each text unchanged but for the
/// values of sensitive resources, masked by the state's masker unless `masked` says that
/// `captured` is masked already.
void LogToolStdout(OutputView& state, std::string_view captured, bool masked = false);

/// LogToolStdout of the text of the file at `path` from byte `from` on, read `blockSize` bytes
/// at a time rather than held whole: for an output too long to keep in memory, read back from
/// its log file. The error of opening or reading the file; the lines read until then are
/// recorded.
common::Status LogToolStdoutFile(OutputView& state, const std::string& path, std::uintmax_t from,
                                 bool masked, std::size_t blockSize = std::size_t{1} << 20);

/// Masks the closed log file at `path` again with `masker`, for secrets that became known only
/// after its lines were written: a masked copy made beside it replaces the file (nothing is
/// written when nothing is to be masked). Read `blockSize` bytes at a time, cut at line feeds.
common::Status RemaskLogFile(const std::string& path, const common::Masker& masker,
                             std::size_t blockSize = std::size_t{1} << 20);

/// The same split of `captured`, masked the same way, handed to the view's LogErrorOutputs
/// (recorded in verbose mode).
void LogToolStderr(OutputView& state, std::string_view captured, bool masked = false);

/// The message of the "CommandEnded" event: "Command ended with <status>; standard output in
/// <stdout path>; standard error in <stderr path>".
std::string CommandEndedMessage(std::string_view status, std::string_view stdoutPath,
                                std::string_view stderrPath);

/// Writes one output stream of a command into its log file line by line, each line masked by
/// the state's masker as it stands when the line's end arrives. The last line, when the stream
/// does not end with a line feed, is held back until Finish.
class MaskedLogWriter {
 public:
  MaskedLogWriter(platform::OutputFile& file, OutputView& state) : file_(file), state_(state) {}

  /// Takes the next chunk of the stream. After a failed write nothing more is written.
  common::Status Write(std::string_view chunk);
  /// Writes what is held back of a last line without a line feed.
  common::Status Finish();
  /// True once a write has failed.
  bool Failed() const { return failed_; }
  /// When every line of the stream, `size` bytes in all, was written through `masker`: the runs
  /// of the stream that it masked, in order (empty when it masked nothing), so that the stream
  /// as captured is masked without a second search. nullptr otherwise.
  const std::vector<common::Masker::Range>* MaskedBy(
      const std::shared_ptr<const common::Masker>& masker, std::size_t size) const;

 private:
  common::Status writeMasked(std::string_view lines);

  platform::OutputFile& file_;
  OutputView& state_;
  std::string pending_;
  bool failed_ = false;
  std::size_t written_ = 0;  // bytes of the stream taken so far, pending_ excluded
  std::vector<common::Masker::Range> ranges_;  // masked runs, counted from the stream's start
  /// The masker of every line so far, or nullptr once two lines were masked by different ones.
  std::shared_ptr<const common::Masker> maskedBy_;
  bool started_ = false;
};

}  // namespace tooloutput
