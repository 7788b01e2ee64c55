#include "presentation/run_record.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "common/adapter_status.h"
#include "common/masker.h"
#include "common/storage.h"
#include "common/value.h"
#include "execution/framework.h"
#include "json/json.h"
#include "platform/file.h"
#include "platform/system.h"
#include "resources/bridge_manager.h"
#include "resources/dependency_graph.h"
#include "wildcards/match.h"

namespace bridge {

namespace {

constexpr std::size_t kShownValueLength = 80;
constexpr std::string_view kMasked = "****";

// The text between the first quote of `message` and the quote that `after` follows.
std::string quoted(std::string_view message, std::string_view after) {
  const std::size_t open = message.find('\'');
  if (open == std::string_view::npos) return {};
  const std::size_t close = message.find(std::string("'") + std::string(after), open + 1);
  if (close == std::string_view::npos) return {};
  return std::string(message.substr(open + 1, close - open - 1));
}

// The key of a resource event: between the first quote and the last.
constexpr std::string_view kBreakKey = "bridge.break";

std::string resourceKey(std::string_view message) {
  const std::size_t open = message.find('\'');
  const std::size_t close = message.rfind('\'');
  if (open == std::string_view::npos || close <= open) return {};
  return std::string(message.substr(open + 1, close - open - 1));
}

std::string shortened(std::string text) {
  if (text.size() <= kShownValueLength) return text;
  // Cut on a character boundary: never inside a UTF-8 sequence.
  std::size_t cut = kShownValueLength;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text + "...";
}

}  // namespace

std::string AdapterLife::FailureLine() const {
  // A timed-out command's failure is its stderr, then ": timed out after N s".
  if (const std::size_t timedOut = failure.rfind("\n: timed out after ");
      timedOut != std::string::npos && failure.find('\n', timedOut + 1) == std::string::npos) {
    return failure.substr(timedOut + 3);
  }
  if (failure.find('\n') == std::string::npos) return failure;
  std::string_view text = failure;
  // A command's failure reads "<its stderr>: <exit status>"; the status goes in front.
  if (!exitStatus.empty() && text.ends_with(": " + exitStatus)) {
    text.remove_suffix(exitStatus.size() + 2);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  const std::size_t start = text.rfind('\n');
  const std::string_view last = start == std::string_view::npos ? text : text.substr(start + 1);
  return fmt::format("{}: {}", exitStatus.empty() ? status : exitStatus, last);
}

Seconds AdapterLife::Duration(platform::TimePoint now) const {
  if (!started) return Seconds(0);
  const platform::TimePoint end = ended ? *ended : now;
  return std::max(Seconds(0), Seconds(end - *started));
}

Seconds AdapterLife::Waited(platform::TimePoint now) const {
  Seconds sum = slotWaited;
  if (slotWaitFrom) sum += std::max(Seconds(0), Seconds((ended ? *ended : now) - *slotWaitFrom));
  for (const WaitSpan& wait : waits) {
    const platform::TimePoint end = wait.to ? *wait.to : (ended ? *ended : now);
    sum += std::max(Seconds(0), Seconds(end - wait.from));
  }
  return sum;
}

std::optional<std::size_t> RunRecord::position(std::string_view name) const {
  // Rows added or changed from outside (a record built by hand): the index is made again.
  auto reindex = [&] {
    positions_.clear();
    for (std::size_t i = 0; i < adapters.size(); ++i) positions_.emplace(adapters[i].name, i);
  };
  if (positions_.size() != adapters.size()) reindex();
  auto it = positions_.find(name);
  if (it != positions_.end() && adapters[it->second].name != name) {
    reindex();
    it = positions_.find(name);
  }
  if (it == positions_.end()) return std::nullopt;
  return it->second;
}

AdapterLife& RunRecord::life(std::string_view name) {
  if (auto at = position(name)) return adapters[*at];
  adapters.push_back(AdapterLife{});
  adapters.back().name = std::string(name);
  positions_.emplace(adapters.back().name, adapters.size() - 1);
  return adapters.back();
}

const AdapterLife* RunRecord::Find(std::string_view name) const {
  if (auto at = position(name)) return &adapters[*at];
  return nullptr;
}

void RunRecord::Add(const auditing::AuditEvent& event) {
  if (!first) first = event.Time;
  last = event.Time;
  const std::string_view type = event.EventType;
  if (type == auditing::kEventAdapterStarted) {
    AdapterLife& adapter = life(event.Reporter);
    adapter.started = event.Time;
    adapter.status = std::string(common::kStatusRunning);
  } else if (type == auditing::kEventAdapterFinished) {
    AdapterLife& adapter = life(event.Reporter);
    adapter.ended = event.Time;
    adapter.status = std::string(common::kStatusDone);
  } else if (type == auditing::kEventAdapterFailed) {
    AdapterLife& adapter = life(event.Reporter);
    adapter.ended = event.Time;
    adapter.status = std::string(common::kStatusFailed);
    constexpr std::string_view prefix = "Adapter failed: ";
    std::string_view text = event.Message;
    if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
    adapter.failure = std::string(text);
  } else if (type == auditing::kEventCacheRestored) {
    // "Restored from cache (key <key>, saved <seconds> s)"
    const std::string_view message = event.Message;
    const std::size_t at = message.rfind("saved ");
    double seconds = 0;
    if (at != std::string_view::npos) {
      const std::string_view number = message.substr(at + 6);
      std::from_chars(number.data(), number.data() + number.size(), seconds);
    }
    life(event.Reporter).cacheSaved = Seconds(seconds);
  } else if (type == auditing::kEventWaitStarted) {
    AdapterLife& adapter = life(event.Reporter);
    WaitSpan wait;
    wait.key = quoted(event.Message, " (");
    const std::size_t open = event.Message.find("' (");
    if (open != std::string::npos && event.Message.ends_with(')')) {
      wait.producers = event.Message.substr(open + 3, event.Message.size() - open - 4);
      if (wait.producers.starts_with("producers: ")) wait.producers.erase(0, 11);
    }
    wait.from = event.Time;
    adapter.waits.push_back(std::move(wait));
    adapter.status = std::string(common::kStatusWaiting);
  } else if (type == auditing::kEventWaitEnded) {
    AdapterLife& adapter = life(event.Reporter);
    const std::string key = quoted(event.Message, " after ");
    for (auto wait = adapter.waits.rbegin(); wait != adapter.waits.rend(); ++wait) {
      if (wait->to || wait->key != key) continue;
      wait->to = event.Time;
      wait->received = event.Message.starts_with("Received");
      if (const std::size_t colon = event.Message.find(" s: "); colon != std::string::npos) {
        wait->error = event.Message.substr(colon + 4);
      }
      break;
    }
    if (adapter.status == common::kStatusWaiting)
      adapter.status = std::string(common::kStatusRunning);
  } else if (type == auditing::kEventMessage &&
             event.Message.starts_with(execution::kSlotWaitMessage)) {
    life(event.Reporter).slotWaitFrom = event.Time;
  } else if (type == auditing::kEventMessage &&
             event.Message.starts_with(execution::kSlotGotMessage)) {
    AdapterLife& adapter = life(event.Reporter);
    if (adapter.slotWaitFrom) {
      adapter.slotWaited += std::max(Seconds(0), Seconds(event.Time - *adapter.slotWaitFrom));
      adapter.slotWaitFrom.reset();
    }
  } else if (type == auditing::kEventCommandEnded) {
    AdapterLife& adapter = life(event.Reporter);
    // "Command ended with S; standard output in P; standard error in Q", read from the end so
    // that nothing in the paths can confuse it.
    constexpr std::string_view errPart = "; standard error in ";
    constexpr std::string_view outPart = "; standard output in ";
    constexpr std::string_view head = "Command ended with ";
    const std::string& m = event.Message;
    const std::size_t err = m.rfind(errPart);
    const std::size_t out = err == std::string::npos ? err : m.rfind(outPart, err);
    if (m.starts_with(head) && out != std::string::npos && out >= head.size()) {
      adapter.exitStatus = m.substr(head.size(), out - head.size());
      adapter.stdoutLog = m.substr(out + outPart.size(), err - out - outPart.size());
      adapter.stderrLog = m.substr(err + errPart.size());
    }
  } else if (type == auditing::kEventResourceSet || type == auditing::kEventResourceOverwritten ||
             type == auditing::kEventAppend) {
    if (type != auditing::kEventAppend &&
        common::StoreKey(resourceKey(event.Message)) == kBreakKey) {
      breakSetBy = event.Reporter;
    }
    // Only the sets of adapters of this run; values from the command line and files are not.
    for (AdapterLife& adapter : adapters) {
      if (adapter.name != event.Reporter) continue;
      std::string key = resourceKey(event.Message);
      if (!key.empty() && !wildcards::Contains(adapter.changed, key)) {
        adapter.changed.push_back(std::move(key));
      }
      break;
    }
  }
}

void RunRecord::Complete(resources::BridgeManager& manager) {
  const std::vector<resources::CycleRefusal> refusals = manager.RefusedCycles();
  refusedCycles = refusals.size();
  // Rows in the order the adapters were registered; one that ran unregistered goes last.
  std::vector<AdapterLife> ordered;
  std::vector<bool> taken(adapters.size(), false);
  for (const common::AdapterPtr& adapter : manager.Adapters()) {
    const std::optional<std::size_t> at = position(adapter->GetName());
    if (!at) {
      // Refused before it started: the row says why it never ran.
      auto refused = std::find_if(refusals.begin(), refusals.end(), [&](const auto& refusal) {
        return refusal.adapter == adapter->GetName();
      });
      if (refused == refusals.end()) continue;
      AdapterLife row;
      row.name = adapter->GetName();
      row.stage = adapter->GetStage();
      row.type = adapter->GetType();
      row.status = adapter->GetStatus();
      row.consumes = adapter->Consumes();
      row.produces = adapter->Produces();
      row.failure = refused->error;
      row.refusedThrough = refused->key;
      ordered.push_back(std::move(row));
      continue;
    }
    if (taken[*at]) continue;
    AdapterLife& known = adapters[*at];
    known.stage = adapter->GetStage();
    known.type = adapter->GetType();
    known.status = adapter->GetStatus();
    known.consumes = adapter->Consumes();
    known.produces = adapter->Produces();
    taken[*at] = true;
    ordered.push_back(std::move(known));
  }
  for (std::size_t i = 0; i < adapters.size(); ++i) {
    if (!taken[i]) ordered.push_back(std::move(adapters[i]));
  }
  adapters = std::move(ordered);
  positions_.clear();
  // The manager's own graph of the run, kept to the adapters that ran.
  const resources::DependencyGraph graph =
      resources::BuildDependencyGraph(manager.GraphSnapshot(manager.Stages));
  dependencies.clear();
  for (const resources::GraphEdge& edge : graph.edges) {
    const std::string& from = graph.nodes[edge.from].name;
    const std::string& to = graph.nodes[edge.to].name;
    if (Find(from) == nullptr || Find(to) == nullptr) continue;
    dependencies.push_back({from, to, edge.key, edge.optional});
  }
  breakReason.clear();
  // A value that is no secret itself may hold one (a tool that copied its inputs).
  const std::shared_ptr<const common::Masker> masks = manager.Masks();
  auto shown = [&](const common::Value& value) {
    std::string text = common::ToText(value);
    if (std::string masked; masks->Mask(text, masked)) text = std::move(masked);
    return shortened(text);
  };
  manager.WithStore([&](const common::Storage& store) {
    for (AdapterLife& known : adapters) {
      known.values.clear();
      for (const std::string& key : known.changed) {
        auto resource = store.GetResource(key);
        if (!resource || !*resource) continue;
        known.values.push_back(
            {key, (*resource)->IsSensitive ? std::string(kMasked) : shown((*resource)->Value)});
        if (known.name == breakSetBy && (*resource)->Value.If<std::string>() != nullptr) {
          if (!breakReason.empty()) breakReason += "; ";
          breakReason += key + "=" + known.values.back().text;
        }
      }
    }
  });
  MarkSkipped();
}

void RunRecord::MarkSkipped() {
  for (AdapterLife& known : adapters) {
    if (known.status != common::kStatusFailed || known.waits.empty()) continue;
    const WaitSpan& wait = known.waits.back();
    if (!wait.to || wait.received) continue;
    for (const AdapterLife& producer : adapters) {
      if (&producer == &known ||
          (producer.status != common::kStatusFailed && producer.status != common::kStatusKilled)) {
        continue;
      }
      if (!wildcards::MatchesPatternInList(producer.produces, wait.key)) continue;
      known.neededKey = wait.key;
      known.failedProducer = producer.name;
      break;
    }
  }
}

std::vector<std::string> LogTail(const std::string& path, std::size_t lines) {
  if (path.empty()) return {};
  auto text = platform::ReadFile(path);
  if (!text) return {};
  std::vector<std::string> all;
  std::string_view rest = *text;
  bool header = true;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!header) all.emplace_back(line);
    header = false;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  while (!all.empty() && all.back().empty()) all.pop_back();
  if (all.size() > lines) all.erase(all.begin(), all.end() - static_cast<std::ptrdiff_t>(lines));
  return all;
}

std::string ShownPath(const std::string& path) {
  auto cwd = platform::WorkingDirectory();
  if (!cwd || cwd->empty() || !path.starts_with(*cwd)) return path;
  const std::size_t at = cwd->size();
  const char last = cwd->back();
  if (last == '/' || last == '\\') return path.substr(at);
  if (path.size() > at && (path[at] == '/' || path[at] == '\\')) return path.substr(at + 1);
  return path;
}

std::string FormatSeconds(Seconds seconds) {
  const double s = std::max(0.0, seconds.count());
  if (s < 10) return fmt::format("{:.2f} s", s);
  if (s < 60) return fmt::format("{:.1f} s", s);
  const auto whole = static_cast<long long>(std::floor(s));
  return fmt::format("{} min {:02} s", whole / 60, whole % 60);
}

}  // namespace bridge

namespace bridge {

namespace {

int64_t micros(platform::TimePoint time) {
  return std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
}

platform::TimePoint fromMicros(int64_t us) {
  return platform::TimePoint(
      std::chrono::duration_cast<platform::Clock::duration>(std::chrono::microseconds(us)));
}

std::string firstSet(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (std::string value = platform::GetEnv(name); !value.empty()) return value;
  }
  return {};
}

void writeTexts(json::Writer& w, std::string_view key, const std::vector<std::string>& texts) {
  w.Key(key);
  w.BeginArray();
  for (const std::string& text : texts) w.String(text);
  w.EndArray();
}

void writeTime(json::Writer& w, std::string_view key,
               const std::optional<platform::TimePoint>& time) {
  if (!time) return;
  w.Key(key);
  w.Int(micros(*time));
}

std::string text(const json::Document& doc, const char* key) {
  auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<platform::TimePoint> time(const json::Document& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_number()) return std::nullopt;
  return fromMicros(it->get<int64_t>());
}

std::optional<Seconds> duration(const json::Document& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_number_integer()) return std::nullopt;
  return std::chrono::duration_cast<Seconds>(std::chrono::microseconds(it->get<int64_t>()));
}

std::vector<std::string> texts(const json::Document& doc, const char* key) {
  std::vector<std::string> out;
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_array()) return out;
  for (const auto& element : *it) {
    if (element.is_string()) out.push_back(element.get<std::string>());
  }
  return out;
}

}  // namespace

RunPlace CurrentRunPlace() {
  std::string host = firstSet({"CI_RUNNER_DESCRIPTION", "RUNNER_NAME", "HOSTNAME"});
  if (host.empty()) host = platform::HostName();
  return {firstSet({"CI_JOB_NAME", "GITHUB_JOB"}), std::move(host)};
}

std::string RunRecordDocument(const TravelledRecord& travelled) {
  json::Writer w(true);
  w.BeginObject();
  w.Key("job");
  w.String(travelled.place.job);
  w.Key("host");
  w.String(travelled.place.host);
  w.Key("state");
  w.String(travelled.stateFile);
  writeTime(w, "first", travelled.record.first);
  writeTime(w, "last", travelled.record.last);
  w.Key("adapters");
  w.BeginArray();
  for (const AdapterLife& a : travelled.record.adapters) {
    w.BeginObject();
    for (const auto& [key, value] : {std::pair<const char*, const std::string*>{"name", &a.name},
                                     {"stage", &a.stage},
                                     {"type", &a.type},
                                     {"status", &a.status},
                                     {"failure", &a.failure},
                                     {"exitStatus", &a.exitStatus},
                                     {"neededKey", &a.neededKey},
                                     {"failedProducer", &a.failedProducer},
                                     {"refusedThrough", &a.refusedThrough}}) {
      w.Key(key);
      w.String(*value);
    }
    w.Key("stdoutLog");
    w.String(a.stdoutLog.empty() ? a.stdoutLog : ShownPath(a.stdoutLog));
    w.Key("stderrLog");
    w.String(a.stderrLog.empty() ? a.stderrLog : ShownPath(a.stderrLog));
    writeTime(w, "started", a.started);
    writeTime(w, "ended", a.ended);
    // Durations in microseconds, as the times are; each only where it has something to say, so
    // that --collect shows a restored step as cached and a wait for a tool slot as waited.
    if (a.cacheSaved) {
      w.Key("cacheSaved");
      w.Int(std::chrono::duration_cast<std::chrono::microseconds>(*a.cacheSaved).count());
    }
    if (a.slotWaited > Seconds(0)) {
      w.Key("slotWaited");
      w.Int(std::chrono::duration_cast<std::chrono::microseconds>(a.slotWaited).count());
    }
    w.Key("waits");
    w.BeginArray();
    for (const WaitSpan& wait : a.waits) {
      w.BeginObject();
      w.Key("key");
      w.String(wait.key);
      w.Key("producers");
      w.String(wait.producers);
      writeTime(w, "from", wait.from);
      writeTime(w, "to", wait.to);
      w.Key("received");
      w.Bool(wait.received);
      w.Key("error");
      w.String(wait.error);
      w.EndObject();
    }
    w.EndArray();
    writeTexts(w, "changed", a.changed);
    w.Key("values");
    w.BeginArray();
    for (const ShownValue& value : a.values) {
      w.BeginObject();
      w.Key("key");
      w.String(value.key);
      w.Key("text");
      w.String(value.text);
      w.EndObject();
    }
    w.EndArray();
    writeTexts(w, "consumes", a.consumes);
    writeTexts(w, "produces", a.produces);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  auto written = std::move(w).Finish();
  return written ? *written + "\n" : std::string();
}

common::Result<TravelledRecord> ReadRunRecordDocument(std::string_view document) {
  auto parsed = json::Parse(document);
  if (!parsed) return common::Fail(parsed.error());
  const json::Document& doc = *parsed;
  if (!doc.is_object()) return common::Fail("a run record is a JSON object");
  TravelledRecord travelled;
  travelled.place = {text(doc, "job"), text(doc, "host")};
  travelled.stateFile = text(doc, "state");
  travelled.record.first = time(doc, "first");
  travelled.record.last = time(doc, "last");
  auto adapters = doc.find("adapters");
  if (adapters == doc.end() || !adapters->is_array()) return travelled;
  for (const json::Document& a : *adapters) {
    if (!a.is_object()) continue;
    AdapterLife life;
    life.name = text(a, "name");
    life.stage = text(a, "stage");
    life.type = text(a, "type");
    life.status = text(a, "status");
    life.failure = text(a, "failure");
    life.exitStatus = text(a, "exitStatus");
    life.neededKey = text(a, "neededKey");
    life.failedProducer = text(a, "failedProducer");
    life.refusedThrough = text(a, "refusedThrough");
    life.stdoutLog = text(a, "stdoutLog");
    life.stderrLog = text(a, "stderrLog");
    life.started = time(a, "started");
    life.ended = time(a, "ended");
    if (auto saved = duration(a, "cacheSaved")) life.cacheSaved = *saved;
    life.slotWaited = duration(a, "slotWaited").value_or(Seconds(0));
    if (auto waits = a.find("waits"); waits != a.end() && waits->is_array()) {
      for (const json::Document& w : *waits) {
        WaitSpan wait;
        wait.key = text(w, "key");
        wait.producers = text(w, "producers");
        wait.from = time(w, "from").value_or(platform::TimePoint{});
        wait.to = time(w, "to");
        auto received = w.find("received");
        wait.received = received != w.end() && received->is_boolean() && received->get<bool>();
        wait.error = text(w, "error");
        life.waits.push_back(std::move(wait));
      }
    }
    life.changed = texts(a, "changed");
    if (auto values = a.find("values"); values != a.end() && values->is_array()) {
      for (const json::Document& v : *values)
        life.values.push_back({text(v, "key"), text(v, "text")});
    }
    life.consumes = texts(a, "consumes");
    life.produces = texts(a, "produces");
    life.job = travelled.place.job;
    life.host = travelled.place.host;
    travelled.record.adapters.push_back(std::move(life));
  }
  return travelled;
}

}  // namespace bridge
