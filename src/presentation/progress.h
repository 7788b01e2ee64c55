// The live status of a run on standard error: on a terminal one line redrawn in place, elsewhere
// a heartbeat line per running adapter every so often. Nothing of it reaches standard output or
// the log file.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "auditing/audit.h"
#include "common/channel.h"
#include "platform/clock.h"
#include "presentation/console.h"
#include "presentation/run_record.h"

namespace bridge {

/// How the run draws its live status on standard error.
enum class ProgressMode {
  Auto,    ///< a line redrawn in place on a terminal, heartbeat lines elsewhere
  Always,  ///< the line redrawn in place wherever standard error goes
  Never,   ///< nothing
};

/// How the status is drawn.
struct ProgressConfig {
  /// One line redrawn in place; else heartbeat lines.
  bool live = false;
  /// Erase with "\x1b[K" (a dumb terminal gets blanks instead).
  bool cursorControl = true;
  bool colour = false;
  std::chrono::milliseconds redraw{100};
  std::chrono::milliseconds heartbeat{30000};
  /// The width the line is cut to; 0: 80.
  int columns = 0;
  /// Where the status goes; the process's standard error unless replaced.
  std::function<void(std::string_view)> write;
};

/// What `mode` and the environment ask for: nullopt for nothing. On auto, the line when
/// standard error is a terminal other than TERM=dumb, heartbeats otherwise; NO_COLOR (set and not
/// empty) and TERM=dumb take the colour away, TERM=dumb the erase sequence.
std::optional<ProgressConfig> ProgressFor(ProgressMode mode);

/// How many of the run's adapters are where.
struct ProgressCounts {
  int total = 0;
  int done = 0;
  int failed = 0;
  int running = 0;
  int waiting = 0;
};

/// The counts of adapters by status word; "loaded" and "skipped" adapters are not part of the run.
ProgressCounts CountStatuses(const std::vector<std::string>& statuses);

/// "[3/7 done, 2 running, 1 waiting] lint 4.2 s, report waiting for lint.findings", cut to
/// `columns` characters.
std::string StatusLine(const ProgressCounts& counts, const RunRecord& record,
                       platform::TimePoint now, int columns, bool colour);

/// Draws the status until stopped. Events come from `stream`, the adapters' statuses from
/// `statuses` (asked before each drawing).
class LiveProgress {
 public:
  LiveProgress(auditing::EventStream stream, std::function<std::vector<std::string>()> statuses,
               ProgressConfig config);
  ~LiveProgress();
  LiveProgress(const LiveProgress&) = delete;
  LiveProgress& operator=(const LiveProgress&) = delete;

  /// Draws what is left, clears the line, and returns once nothing more is written.
  void Stop();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::thread drawer_;
};

/// Prints `text` on the console's standard output (standard error when `toStderr`). While a
/// live line is shown on standard error it is taken away first and drawn again after, so the
/// two never share a line.
void PrintBesideStatus(const Console& console, std::string_view text, bool toStderr = false);

}  // namespace bridge
