// The life of every adapter of a run, gathered from the run's events: when it started and ended,
// what it waited for and how long, its outcome, its command's exit status and log files, and the
// resources it set. The summary, the live view and the report files are drawn from it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "auditing/audit.h"
#include "common/adapter_status.h"
#include "common/adapters.h"
#include "common/error.h"
#include "platform/clock.h"

namespace resources {
class BridgeManager;
}  // namespace resources

namespace bridge {

using Seconds = std::chrono::duration<double>;

/// One parked get of an adapter.
struct WaitSpan {
  std::string key;
  /// The producers the manager named when the get was parked, as its event says them.
  std::string producers;
  platform::TimePoint from;
  /// Unset while the get is still parked.
  std::optional<platform::TimePoint> to;
  /// True when the get was answered with a value; false for an error or an open wait.
  bool received = false;
  /// For a wait that ended without a value: the error text.
  std::string error;
};

/// One produced value as shown to people: its key and its natural text form, or "****" for a
/// sensitive resource.
struct ShownValue {
  std::string key;
  std::string text;
};

/// Everything known about one adapter of the run.
struct AdapterLife {
  std::string name;
  std::string stage;
  std::string type;
  /// The status word as the adapter ended ("done", "failed", ...); from the events while running
  /// ("queued", "running", "waiting", "done", "failed"), from the adapter once Complete ran.
  std::string status = std::string(common::kStatusQueued);
  std::optional<platform::TimePoint> started;
  std::optional<platform::TimePoint> ended;
  std::vector<WaitSpan> waits;
  /// Time its tool waited for a slot of --jobs, and the start of a wait still open.
  Seconds slotWaited{0};
  std::optional<platform::TimePoint> slotWaitFrom;
  /// The text of the adapter's error, without "Adapter failed: ".
  std::string failure;
  /// The command's end ("exit status 0", "exit status 2", "signal: Killed", ...), when it ran one.
  std::string exitStatus;
  std::string stdoutLog;
  std::string stderrLog;
  /// Keys the adapter set or appended to, in the order first changed.
  std::vector<std::string> changed;
  /// The values of `changed` as they stand at the end (filled by Complete).
  std::vector<ShownValue> values;
  /// Patterns of the keys it consumes and produces (filled by Complete).
  std::vector<std::string> consumes;
  std::vector<std::string> produces;
  /// For a failure caused by an input that a failed producer never gave: the key and that
  /// producer (filled by Complete). The adapter is then shown as skipped.
  std::string neededKey;
  std::string failedProducer;
  /// For an adapter refused for closing a dependency cycle, which therefore never started: the
  /// entry it produces through which the cycle closes (filled by Complete).
  std::string refusedThrough;
  /// For a step restored from the step cache: the time its kept run took, which this run saved.
  std::optional<Seconds> cacheSaved;
  /// The CI job and the runner host it ran in (empty outside CI); for an adapter of a planned
  /// pipeline that never ran, the job planned for it.
  std::string job;
  std::string host;

  /// The failure in one line: the text itself when it has one line, else the exit status (or
  /// the status word) and the last non-empty line before it, as for "exit status 3: boom".
  std::string FailureLine() const;
  bool Waiting() const { return !waits.empty() && !waits.back().to; }
  bool Skipped() const { return !failedProducer.empty(); }
  bool Refused() const { return !refusedThrough.empty(); }
  /// Done by restoring it from the step cache.
  bool Cached() const { return cacheSaved.has_value() && status == common::kStatusDone; }
  /// From start to end, or to `now` while it runs; zero before it started.
  Seconds Duration(platform::TimePoint now) const;
  /// Time spent in parked gets, open ones counted up to `now`.
  Seconds Waited(platform::TimePoint now) const;
};

/// One key flowing from a producer to a consumer, by adapter name.
struct Dependency {
  std::string from;
  std::string to;
  std::string key;
  /// The consumer only may use it.
  bool optional = false;
};

/// The adapters of a run, built by feeding it the run's events in their order.
class RunRecord {
 public:
  /// Takes one event into account; events of no interest are ignored.
  void Add(const auditing::AuditEvent& event);
  /// Fills in what the events do not say, once no adapter runs any more: final statuses, stages,
  /// types, consumed and produced patterns, produced values (sensitive ones masked), the
  /// dependencies and the skipped rows. Adapters that never started stay out of the record,
  /// but for those refused for closing a dependency cycle: each gets a row of its own.
  void Complete(resources::BridgeManager& manager);

  /// Marks as skipped every failed adapter whose last wait ended without the value because the
  /// adapter that produces the key failed (part of Complete; the pipeline's record, gathered
  /// from its jobs, takes it again across the jobs).
  void MarkSkipped();

  /// The adapter of that name, or nullptr.
  const AdapterLife* Find(std::string_view name) const;

  /// Adapters in the order they first appeared in the events; in registration order once
  /// Complete ran.
  std::vector<AdapterLife> adapters;
  /// Registrations refused for closing a dependency cycle (filled by Complete).
  std::size_t refusedCycles = 0;
  /// The outputs whose write failed, as "the state document FILE", "the JUnit report FILE" and
  /// the like, in the order tried (set by the run; not kept in the record's document).
  std::vector<std::string> unwritten;
  /// The edges of the run's dependency graph between adapters of the record (filled by
  /// Complete).
  std::vector<Dependency> dependencies;
  /// Who set `bridge.break` last: the adapter, or the reporter of a value from outside
  /// ("Command line argument", ...); empty when nothing set it.
  std::string breakSetBy;
  /// The texts that adapter produced beside `bridge.break`, as "key=value" joined by "; " (filled
  /// by Complete; sensitive values masked); empty when there are none.
  std::string breakReason;
  /// The first and the latest event time seen.
  std::optional<platform::TimePoint> first;
  std::optional<platform::TimePoint> last;
  /// True for the record of a whole planned pipeline, gathered from its jobs' records
  /// (--collect): the reports then show each adapter's job.
  bool pipeline = false;

 private:
  AdapterLife& life(std::string_view name);
  /// Where the row of `name` is in `adapters`, through an index of the rows by name that is
  /// made again whenever it does not match them.
  std::optional<std::size_t> position(std::string_view name) const;

  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const {
      return std::hash<std::string_view>{}(name);
    }
  };
  mutable std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> positions_;
};

/// Where a run runs: the CI job and the runner host, as the CI service's variables name them
/// (CI_JOB_NAME and CI_RUNNER_DESCRIPTION on GitLab, GITHUB_JOB and RUNNER_NAME on GitHub,
/// else HOSTNAME or the system's name of the machine for the host); the job is empty outside
/// CI.
struct RunPlace {
  std::string job;
  std::string host;
};
RunPlace CurrentRunPlace();

/// The run record kept beside a run's logs, as it travels from a CI job to the pipeline's last
/// job: every adapter's life, the job and host, and the state document the run wrote.
struct TravelledRecord {
  RunRecord record;
  RunPlace place;
  std::string stateFile;
};

/// The record as JSON (times in microseconds since 1970, log paths relative to the working
/// directory when they lie inside it), and read back.
std::string RunRecordDocument(const TravelledRecord& travelled);
common::Result<TravelledRecord> ReadRunRecordDocument(std::string_view text);

/// The last `lines` lines of the stderr log `path` without its first line (the command line the
/// log begins with); empty when the file cannot be read or holds nothing more.
std::vector<std::string> LogTail(const std::string& path, std::size_t lines);

/// `path` relative to the working directory when it lies inside it, else unchanged.
std::string ShownPath(const std::string& path);

/// "0.42 s", "12.3 s", "2 min 05 s": a duration as people read it.
std::string FormatSeconds(Seconds seconds);

}  // namespace bridge
