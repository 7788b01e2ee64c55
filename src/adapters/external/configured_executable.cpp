#include "adapters/external/configured_executable.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

#include "adapters/external/cached_step.h"
#include "adapters/external/configured_executable_internal.h"
#include "adapters/external/result_members.h"
#include "auditing/audit.h"
#include "common/adapter_check.h"
#include "common/state_file.h"
#include "json/json.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/system.h"
#include "tooloutput/log_files.h"

namespace external {

namespace {

/// A child process prepared with its two output sinks; Run starts it and waits for its end.
class Command {
 public:
  explicit Command(platform::ProcessSpec spec) : spec_(std::move(spec)) {}
  platform::ProcessResult Run() const { return platform::RunProcess(spec_); }
  const platform::ProcessSpec& Spec() const { return spec_; }
  /// Entries added to the child's environment.
  std::vector<std::string>& Environment() { return spec_.environment; }
  /// How long the child may run; zero for no limit.
  std::chrono::milliseconds& Timeout() { return spec_.timeout; }
  /// Whether the result holds the child's standard output (see ProcessSpec).
  bool& KeepStdout() { return spec_.keepStdout; }

 private:
  platform::ProcessSpec spec_;
};

Command makeNewCommand(platform::Sink stdoutSink, platform::Sink stderrSink, std::string program,
                       std::vector<std::string> args) {
  return Command(platform::ProcessSpec{std::move(program), std::move(args), std::move(stdoutSink),
                                       std::move(stderrSink)});
}

// The read-back's warnings and the adapters a tool's results list (defined below).
common::Status reportDropped(resources::State& state, resources::ResultsFile& results,
                             const common::Storage& taken, const std::vector<std::string>& produce,
                             const std::string& written);
/// The warnings of reportDropped, without recording them; the members that stand unchanged in
/// `written` (the exchange file's text as it went to the tool, when not empty) are inputs the
/// tool left alone and are not among them.
std::vector<std::string> droppedWarnings(resources::State& state, resources::ResultsFile& results,
                                         const common::Storage& taken,
                                         const std::vector<std::string>& produce,
                                         const std::string& written);
/// The warning for an adapter with `produce` entries whose exchange file came back exactly as
/// `written`; nullopt when the tool changed the file or produces nothing. `exchangeVariable`:
/// where the tool found the file's path (empty: its last argument).
std::optional<std::string> noResultsWarning(resources::ResultsFile& results,
                                            const std::vector<std::string>& produce,
                                            const std::string& written,
                                            std::string_view exchangeVariable);
/// A warning for each unknown member in the config blocks of the adapters the result file
/// lists, recorded through `state`; under --strict the error.
common::Status reportResultAdapters(resources::State& state, resources::ResultsFile& results);
/// The warnings of reportResultAdapters, without recording them.
std::vector<std::string> resultAdapterWarnings(resources::ResultsFile& results);
/// Records each warning through `state` (reporter: the adapter); under --strict the error.
common::Status recordWarnings(resources::State& state, const std::vector<std::string>& warnings);
/// Builds and adds, in order, the adapters of the file's "adapters" list, each with the status
/// "loaded". Stops at the first failure; adapters added before it stay added.
common::Status loadAdapters(common::AdapterAdder& adder, resources::ResultsFile& results);

constexpr std::string_view kExchangeDirPrefix = "tempDir";
constexpr std::string_view kExchangeFileName = "data.json";
constexpr unsigned kExchangeFilePermissions = 0666;
// The adapter's view as the output helpers see it.
class StateOutput final : public tooloutput::OutputView {
 public:
  explicit StateOutput(resources::State& state) : state_(state) {}
  std::shared_ptr<const common::Masker> Masks() override { return state_.Masks(); }
  void LogOutputs(const std::vector<std::string_view>& messages) override {
    state_.LogOutputs(messages);
  }
  void LogOutputEach(const std::function<bool(std::string_view&)>& next) override {
    state_.LogOutputEach(next);
  }
  void LogErrorOutputs(const std::vector<std::string_view>& messages) override {
    state_.LogErrorOutputs(messages);
  }

 private:
  resources::State& state_;
};

// A sink that hands every chunk to `writer`.
platform::Sink logSink(tooloutput::MaskedLogWriter& writer) {
  return [&writer](std::string_view chunk) { return writer.Write(chunk); };
}

// A command's standard output as it arrives: kept in memory while it is short; past that only
// counted, for its lines are then read back from its log file. Also hands every chunk to the
// log writer, whose first error is kept rather than returned, so that the stream is still
// taken whole.
class StdoutCapture {
 public:
  static constexpr std::size_t kKeptAtMost = std::size_t{8} << 20;

  explicit StdoutCapture(tooloutput::MaskedLogWriter& log) : log_(log) {}

  platform::Sink Sink() {
    return [this](std::string_view chunk) -> base::Status {
      size_ += chunk.size();
      if (whole_ && text_.size() + chunk.size() > kKeptAtMost) {
        whole_ = false;
        std::string().swap(text_);
      }
      if (whole_) text_.append(chunk);
      if (!logError_) return {};  // nothing more after the first error
      if (common::Status written = log_.Write(chunk); !written) logError_ = std::move(written);
      return {};
    };
  }

  /// The whole stream, when it was kept.
  const std::string* Text() const { return whole_ ? &text_ : nullptr; }
  std::size_t Size() const { return size_; }
  /// The first error of writing the log file, or success.
  common::Status LogError() const { return logError_; }

 private:
  tooloutput::MaskedLogWriter& log_;
  std::string text_;
  bool whole_ = true;
  std::size_t size_ = 0;
  common::Status logError_;
};

// `captured` masked as its log file shows it: through the runs that its writer masked, where
// the writer saw all of it with the masker of now, else searched again. `storage` holds a masked
// copy where one is made.
std::string_view maskedStream(const tooloutput::MaskedLogWriter& log,
                              const std::shared_ptr<const common::Masker>& masks,
                              std::string_view captured, std::string& storage) {
  if (const auto* ranges = log.MaskedBy(masks, captured.size())) {
    if (ranges->empty()) return captured;
    storage = common::Masker::Apply(captured, *ranges);
    return storage;
  }
  if (masks->Mask(captured, storage)) return storage;
  return captured;
}

// Gives the text written.
common::Result<std::string> writeExchangeFile(const common::Storage& store,
                                              const std::string& path) {
  auto text = common::FileText(store);
  if (!text) return std::unexpected(std::move(text.error()));
  auto file = platform::OpenForWriting(path, kExchangeFilePermissions);
  if (!file) return std::unexpected(std::move(file.error()));
  if (auto written = file->Write(*text); !written) return std::unexpected(written.error());
  if (auto closed = file->Close(); !closed) return std::unexpected(closed.error());
  return std::move(*text);
}

}  // namespace

std::vector<std::string> ConfiguredExecutableAdapter::Consumes() const {
  std::vector<std::string> consumes = values_.Optional;
  consumes.insert(consumes.end(), values_.Require.begin(), values_.Require.end());
  return consumes;
}

std::vector<std::string> ConfiguredExecutableAdapter::Produces() const {
  return values_.Produce;
}

common::Status ConfiguredExecutableAdapter::Execute(resources::State& state) {
  auto data = state.LoadData(values_.Require, values_.Optional);
  if (!data) {
    return common::Fail(data.error().Wrap("error occurred when loading required resources"));
  }
  common::Storage store;
  store.Resources = std::move(*data);
  auto exchange = serializeState(store);
  if (!exchange) return std::unexpected(std::move(exchange.error()));
  // The directory goes on every way out from here, a link in its place with a warning.
  struct RemoveOnExit {
    ExchangeFile& exchange;
    resources::State& state;
    ~RemoveOnExit() { removeExchange(exchange, state); }
  } removal{*exchange, state};

  // Read once, for the values, the warnings and the adapters it lists. The values are set before
  // the tool's output is recorded (or at once when the tool did not run), so that a secret it
  // produced is masked in its own output; the warnings about the file follow the output.
  resources::ResultsFile results(exchange->Path);
  std::optional<common::Result<common::Storage>> taken;
  ToolLogs logs;
  ToolOptions options{values_.ExchangeVariable, values_.Timeout};
  options.beforeOutput = [&] { taken = state.ReadBack(values_.Produce, results); };
  options.logs = &logs;
  // A hit restores what the command made; its results then take the same road as a run's.
  CachedStep cached = CachedStep::Begin(*this, state, store.Resources, exchange->Written);
  common::Status runError;
  if (cached.Hit() && cached.Restore(*this, state, exchange->Path, options)) {
    cached = CachedStep();  // restored: nothing new to keep
  } else {
    const auto started = std::chrono::steady_clock::now();
    runError = execCommand(values_.Command, GetName(), exchange->Path, state, options);
    cached.SetSeconds(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  }
  if (!taken) options.beforeOutput();
  auto& read = *taken;
  if (!read) return combineErrors(std::move(runError), common::Fail(std::move(read.error())));
  std::vector<std::string> warnings;
  for (const auto& [key, resource] : read->Resources) {
    if (!resource.ConversionNote.empty()) warnings.push_back(resource.ConversionNote);
  }
  // A tool that failed says so itself, also when it never started.
  if (auto nothing = runError ? noResultsWarning(results, values_.Produce, exchange->Written,
                                                 values_.ExchangeVariable)
                              : std::nullopt) {
    warnings.push_back(std::move(*nothing));
  }
  for (std::string& warning :
       droppedWarnings(state, results, *read, values_.Produce, exchange->Written)) {
    warnings.push_back(std::move(warning));
  }
  common::Status strictError = recordWarnings(state, warnings);
  if (strictError) strictError = reportResultAdapters(state, results);
  common::Status readError = strictError ? loadAdapters(state, results) : common::Status{};
  // A tool that failed fails in its own words; the warnings stand as events beside them.
  if (!runError || !readError) return combineErrors(std::move(runError), std::move(readError));
  // Only a run that succeeded whole is kept.
  if (strictError) {
    if (auto text = results.Text()) cached.Save(*this, state, **text, logs);
  }
  return strictError;
}

void removeExchange(ExchangeFile& exchange, resources::State& state) {
  const std::string directory = exchange.Dir.Path();
  auto removed = exchange.Dir.Remove();
  // An error while removing is ignored, as it always was.
  if (removed && *removed == platform::TempDir::Removed::Link) {
    state.Record(auditing::NewEvent(
        "", auditing::kEventMessage, auditing::kLevelWarning,
        fmt::format("The exchange directory {} had been replaced by a symbolic link; the link "
                    "was removed, and what it pointed to was left alone",
                    directory)));
  }
}

common::Result<common::AdapterPtr> registerFunc(common::AdapterConfigPtr config) {
  // A block that is not there at all is empty text, which the reader refuses in its own words.
  auto block = json::Parse(config->Config);
  if (!block) return common::Fail(std::move(block.error()));
  auto values = common::ConfigValuesFromJson(*block);
  if (!values) return std::unexpected(std::move(values.error()));
  return std::make_shared<ConfiguredExecutableAdapter>(std::move(config), std::move(*values));
}

common::Result<ExchangeFile> serializeState(const common::Storage& store) {
  auto dir = platform::MakeTempDir(std::string(kExchangeDirPrefix));
  if (!dir) {
    // The directory has no name yet: the message keeps its empty slot.
    return common::Fail(
        dir.error().Wrap(fmt::format("error while creating temporary directory {}", "")));
  }
  ExchangeFile exchange{std::move(*dir), {}, {}};
  exchange.Path = (platform::ToPath(exchange.Dir.Path()) / kExchangeFileName).string();
  // The directory is new and private, so there is no earlier file to keep whole and no reason
  // to wait for the disk: the document is written in place, and the command reads it from the
  // page cache.
  auto written = writeExchangeFile(store, exchange.Path);
  if (!written) {
    return common::Fail(written.error().Wrap("error occurred when encoding state to file"));
  }
  exchange.Written = std::move(*written);
  return exchange;
}

namespace {

// The program, its arguments and the command line as the logs begin with it (masked).
struct ToolCall {
  std::string program;
  std::vector<std::string> args;
  std::string commandText;
  std::string logDir;
};

common::Result<ToolCall> prepareCall(const std::vector<std::string>& command,
                                     const std::string& adapterName,
                                     const std::string& exchangePath, resources::State& state,
                                     const ToolOptions& options) {
  ToolCall call;
  call.args = command;
  const bool pathAsArgument = options.exchangeVariable.empty();
  if (pathAsArgument) call.args.push_back(exchangePath);
  if (call.args.empty()) return common::Fail("the command of adapter " + adapterName + " is empty");

  auto cwd = common::WorkDirectory();
  if (!cwd) return std::unexpected(std::move(cwd.error()));
  auto logDir = tooloutput::LogDirectory(*cwd, adapterName);
  if (!logDir) return std::unexpected(std::move(logDir.error()));
  call.logDir = std::move(*logDir);

  call.program = call.args.front();
  call.args.erase(call.args.begin());
  call.commandText = platform::CommandLineText(call.program, call.args) + "\n";
  if (!pathAsArgument)
    call.commandText = options.exchangeVariable + "=" + exchangePath + " " + call.commandText;
  call.commandText = state.Masks()->Masked(call.commandText);
  return call;
}

}  // namespace

common::Status replayToolOutput(const std::vector<std::string>& command,
                                const std::string& adapterName, const std::string& exchangePath,
                                resources::State& state, const ToolOptions& options,
                                std::string_view stdoutText, std::string_view stderrText,
                                std::string_view marker) {
  auto call = prepareCall(command, adapterName, exchangePath, state, options);
  if (!call) {
    if (options.beforeOutput) options.beforeOutput();
    return std::unexpected(std::move(call.error()));
  }
  auto logs = tooloutput::CreateStdLogFiles(call->commandText, call->logDir);
  if (options.beforeOutput) options.beforeOutput();
  if (!logs) return std::unexpected(std::move(logs.error()));
  const std::shared_ptr<const common::Masker> masks = state.Masks();
  const std::string stdoutMasked = masks->Masked(std::string(stdoutText));
  const std::string stderrMasked = masks->Masked(std::string(stderrText));
  const std::string markerLine = std::string(marker) + "\n";
  for (auto [file, text] :
       {std::pair{&logs->Stdout, &stdoutMasked}, std::pair{&logs->Stderr, &stderrMasked}}) {
    if (auto written = file->Write(markerLine); !written) return written;
    if (auto written = file->Write(*text); !written) return written;
  }
  StateOutput output(state);
  tooloutput::LogToolStdout(output, stdoutMasked, /*masked=*/true);
  tooloutput::LogToolStderr(output, stderrMasked, /*masked=*/true);
  state.Record(auditing::NewEvent(
      "", auditing::kEventCommandEnded, auditing::kLevelDebug,
      tooloutput::CommandEndedMessage(platform::ExitStatusText(0), logs->Stdout.Path(),
                                      logs->Stderr.Path())));
  return {};
}

common::Status execCommand(const std::vector<std::string>& command, const std::string& adapterName,
                           const std::string& exchangePath, resources::State& state,
                           const ToolOptions& options) {
  auto call = prepareCall(command, adapterName, exchangePath, state, options);
  if (!call) return std::unexpected(std::move(call.error()));
  const bool pathAsArgument = options.exchangeVariable.empty();
  const std::string program = std::move(call->program);
  std::vector<std::string> args = std::move(call->args);
  const std::string& commandText = call->commandText;
  const std::string* logDir = &call->logDir;
  auto logs = tooloutput::CreateStdLogFiles(commandText, *logDir);
  if (!logs) {
    state.Record(auditing::NewEvent(
        "", auditing::kEventMessage, auditing::kLevelError,
        fmt::format("cannot make the log files of the tool in {}: {}; move .bridge/ to a directory "
                    "that takes files with --work-dir DIR",
                    *logDir, logs.error().Text())));
    return std::unexpected(std::move(logs.error()));
  }
  // Both log files are closed when `logs` goes away, on every way out.
  if (options.logs != nullptr) {
    *options.logs = ToolLogs{logs->Stdout.Path(), logs->Stderr.Path(), commandText};
  }
  if (logs->ReplacedLink) {
    state.Record(auditing::NewEvent(
        "", auditing::kEventMessage, auditing::kLevelWarning,
        fmt::format("The log folder {} was a symbolic link; it was replaced by a folder, and "
                    "what the link pointed to was left alone",
                    *logDir)));
  }

  StateOutput output(state);
  tooloutput::MaskedLogWriter stdoutLog(logs->Stdout, output);
  tooloutput::MaskedLogWriter stderrLog(logs->Stderr, output);
  StdoutCapture captured(stdoutLog);
  Command child = makeNewCommand(captured.Sink(), logSink(stderrLog), program, std::move(args));
  child.KeepStdout() = false;
  if (!pathAsArgument) {
    child.Environment().push_back(options.exchangeVariable + "=" + exchangePath);
  }
  if (options.timeout > 0) {
    child.Timeout() =
        std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(options.timeout * 1000)));
  }
  platform::ProcessResult result;
  {
    // Held while the process runs, and only then.
    std::unique_ptr<resources::ToolSlot> slot = state.HoldToolSlot();
    result = child.Run();
  }
  if (result.status && !captured.LogError()) result.status = captured.LogError();
  common::Status stdoutEnd = stdoutLog.Finish();
  common::Status stderrEnd = stderrLog.Finish();
  if (result.status && !stdoutEnd) result.status = std::move(stdoutEnd);
  if (result.status && !stderrEnd) result.status = std::move(stderrEnd);

  if (options.beforeOutput) options.beforeOutput();
  // After the child has ended, so that its lines enter the event stream together, in order.
  const std::shared_ptr<const common::Masker> masks = state.Masks();
  // Lines written before the masker knew every secret are masked again in the files.
  auto remask = [&](const tooloutput::MaskedLogWriter& log, platform::OutputFile& file,
                    std::size_t size) {
    if (log.Failed() || log.MaskedBy(masks, size) != nullptr) return false;
    common::Status remasked = file.Close();
    if (remasked) remasked = tooloutput::RemaskLogFile(file.Path(), *masks);
    if (!remasked) state.LogWarning(remasked.error().Text());
    return remasked.has_value();
  };
  const bool stdoutRemasked = remask(stdoutLog, logs->Stdout, captured.Size());
  remask(stderrLog, logs->Stderr, result.stderrText.size());
  std::string stdoutMasked;
  std::string stderrMasked;
  if (const std::string* whole = captured.Text()) {
    tooloutput::LogToolStdout(output, maskedStream(stdoutLog, masks, *whole, stdoutMasked),
                              /*masked=*/true);
  } else {
    // Too long to have been kept: its log file holds it after the command text, masked as it
    // arrived; masked again where the masker has changed since.
    // The command text is its first line, masked again with the file where that was done.
    const bool masked = stdoutRemasked || stdoutLog.MaskedBy(masks, captured.Size()) != nullptr;
    const std::size_t from =
        stdoutRemasked ? masks->Masked(commandText).size() : commandText.size();
    if (auto read = tooloutput::LogToolStdoutFile(output, logs->Stdout.Path(), from, masked);
        !read) {
      state.LogWarning(read.error().Text());
    }
  }
  const std::string_view stderrText =
      maskedStream(stderrLog, masks, result.stderrText, stderrMasked);
  tooloutput::LogToolStderr(output, stderrText, /*masked=*/true);
  state.Record(auditing::NewEvent(
      "", auditing::kEventCommandEnded, auditing::kLevelDebug,
      tooloutput::CommandEndedMessage(
          result.status ? platform::ExitStatusText(0) : result.status.error().Text(),
          logs->Stdout.Path(), logs->Stderr.Path())));
  if (result.outputHeld) {
    state.LogWarning(fmt::format(
        "The command of adapter {} has ended, but a process it started still holds its output "
        "open; the run goes on without reading the rest of that output",
        adapterName));
  }

  if (result.status) return {};
  if (result.timedOut) {
    result.status =
        common::Fail(fmt::format("timed out after {} s", common::FormatFloat(options.timeout)));
  }
  if (stderrText.empty()) return std::move(result.status);
  return common::Fail(result.status.error().Wrap(std::string(stderrText)));
}

common::Status deSerializeState(const std::vector<std::string>& produce, resources::State& state,
                                resources::ResultsFile& results, const std::string& written) {
  auto read = state.ReadBack(produce, results);
  if (!read) return std::unexpected(std::move(read.error()));
  return reportDropped(state, results, *read, produce, written);
}

namespace {

common::Status reportDropped(resources::State& state, resources::ResultsFile& results,
                             const common::Storage& taken, const std::vector<std::string>& produce,
                             const std::string& written) {
  return recordWarnings(state, droppedWarnings(state, results, taken, produce, written));
}

std::vector<std::string> droppedWarnings(resources::State& state, resources::ResultsFile& results,
                                         const common::Storage& taken,
                                         const std::vector<std::string>& produce,
                                         const std::string& written) {
  auto document = results.Document();
  if (!document) return {};
  std::optional<json::Document> inputs;
  if (!written.empty()) {
    if (auto parsed = json::ParseFirst(written)) inputs = std::move(*parsed);
  }
  return DroppedMemberWarnings(
      **document, taken, produce,
      [&](std::string_view key) { return state.GetResourceType(key).has_value(); },
      inputs ? &*inputs : nullptr);
}

std::optional<std::string> noResultsWarning(resources::ResultsFile& results,
                                            const std::vector<std::string>& produce,
                                            const std::string& written,
                                            std::string_view exchangeVariable) {
  if (produce.empty()) return std::nullopt;
  auto text = results.Text();
  if (!text || **text != written) return std::nullopt;
  std::string patterns;
  for (const std::string& pattern : produce) {
    if (!patterns.empty()) patterns += ", ";
    patterns += pattern;
  }
  const std::string where =
      exchangeVariable.empty()
          ? std::string("the file named by its last argument")
          : fmt::format("the file named by the environment variable {}", exchangeVariable);
  return fmt::format(
      "the tool wrote no results into its exchange file; produce lists {} (a tool writes them as "
      "JSON into {})",
      patterns, where);
}

common::Status reportResultAdapters(resources::State& state, resources::ResultsFile& results) {
  return recordWarnings(state, resultAdapterWarnings(results));
}

std::vector<std::string> resultAdapterWarnings(resources::ResultsFile& results) {
  auto configs = results.Adapters();
  if (!configs) return {};  // loadAdapters reports it
  std::vector<std::string> warnings;
  for (const common::AdapterConfigPtr& config : *configs) {
    for (std::string& warning : common::ConfigWarnings(*config, "")) {
      warnings.push_back(std::move(warning));
    }
  }
  return warnings;
}

common::Status recordWarnings(resources::State& state, const std::vector<std::string>& warnings) {
  for (const std::string& warning : warnings) {
    state.Record(auditing::NewEvent("", auditing::kEventMessage, auditing::kLevelWarning, warning));
  }
  if (warnings.empty() || !state.Strict()) return {};
  std::string joined;
  for (const std::string& warning : warnings) {
    if (!joined.empty()) joined += "; ";
    joined += warning;
  }
  return common::Fail(fmt::format("failing under --strict: {}", joined));
}

common::Status loadAdapters(common::AdapterAdder& adder, resources::ResultsFile& results) {
  auto configs = results.Adapters();
  if (!configs) return std::unexpected(std::move(configs.error()));
  for (common::AdapterConfigPtr& config : *configs) {
    auto loaded = common::LoadAdapter(std::move(config), adder);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    common::AddResult& added = loaded->added;
    if (added.error) return common::Fail(std::move(*added.error));
    if (!added.added && !added.identical) {
      return common::Fail(common::DuplicateAdapterMessage(loaded->adapter->GetName()));
    }
  }
  return {};
}

}  // namespace

common::Status combineErrors(common::Status runError, common::Status readError) {
  if (!runError && !readError) {
    // The read error's chain, outermost first, wrapped around the run error: the text is
    // "<read error>: <run error>" and every kind of both stays.
    std::vector<const common::Error*> chain;
    for (const common::Error* e = &readError.error(); e != nullptr; e = e->Cause()) {
      chain.push_back(e);
    }
    common::Error combined = runError.error();
    for (auto e = chain.rbegin(); e != chain.rend(); ++e) {
      combined = combined.Wrap((*e)->Message(), (*e)->Kind());
    }
    return common::Fail(std::move(combined));
  }
  if (!runError) return runError;
  return readError;
}

}  // namespace external
