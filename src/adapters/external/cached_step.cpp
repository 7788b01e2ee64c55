#include "adapters/external/cached_step.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "auditing/audit.h"
#include "cache/glob.h"
#include "common/value.h"
#include "platform/file.h"
#include "platform/system.h"

namespace external {

namespace {

namespace fs = std::filesystem;

constexpr unsigned kOutputDirPermissions = 0755;

std::string shortKey(const std::string& hex) {
  return hex.substr(0, 12);
}

void warn(resources::State& state, const std::vector<std::string>& warnings) {
  for (const std::string& warning : warnings) {
    state.Record(auditing::NewEvent("", auditing::kEventMessage, auditing::kLevelWarning, warning));
  }
}

// Writes one output file whole under a temporary name beside it and renames it into place, so
// that a reader never sees half of it and a link in its place is replaced, not written through.
common::Status restoreFile(const std::string& root, const cache::OutputFile& output) {
  const fs::path target = platform::ToPath(root) / platform::ToPath(output.path);
  const std::string folder = target.parent_path().string();
  if (auto made = platform::MakeDirectories(folder, kOutputDirPermissions); !made) return made;
  auto file = platform::CreateUniqueFile(folder, ".bridge-restore-", 0600, target.string());
  if (!file) return std::unexpected(std::move(file.error()));
  const std::string temp = file->Path();
  common::Status done = file->Write(output.bytes);
  if (done) done = file->SetPermissions(output.mode);
  if (done) done = file->Close();
  if (done) done = platform::RenameFile(temp, target.string());
  if (!done) (void)platform::RemoveFile(temp);
  return done;
}

// The tool's own output in a log file: what follows the command line; nullopt when the file
// does not begin with it (its lines were masked again after the run).
std::optional<std::string> loggedOutput(const std::string& path, const std::string& header) {
  auto text = platform::ReadFile(path);
  if (!text || !text->starts_with(header)) return std::nullopt;
  return text->substr(header.size());
}

}  // namespace

CachedStep CachedStep::Begin(const ConfiguredExecutableAdapter& adapter, resources::State& state,
                             const resources::ResourceMap& data, const std::string& exchange) {
  // `exchange` is the text written into the exchange file.
  CachedStep step;
  const common::ConfigValues& values = adapter.Values();
  step.cache_ = state.StepCache();
  if (step.cache_ == nullptr || !values.Cache) return step;
  for (const auto& [key, resource] : data) {
    if (resource.IsSensitive) {
      warn(state, {fmt::format("Adapter {} is not cached: it reads the sensitive resource '{}'",
                               adapter.GetName(), key)});
      step.cache_ = nullptr;
      return step;
    }
  }
  if (std::vector<std::string> produced = state.SensitiveKeys(values.Produce); !produced.empty()) {
    warn(state, {fmt::format("Adapter {} is not cached: it produces the sensitive resource '{}'",
                             adapter.GetName(), produced.front())});
    step.cache_ = nullptr;
    return step;
  }
  auto root = platform::WorkingDirectory();
  if (!root) return step;
  cache::KeyInputs inputs;
  inputs.type = adapter.GetType();
  inputs.config = adapter.GetConfig();
  inputs.command = values.Command;
  inputs.exchange = exchange;
  for (const auto& [key, resource] : data) {
    if (std::holds_alternative<std::monostate>(resource.Value)) {
      inputs.values.emplace_back(key, std::nullopt);
    } else {
      inputs.values.emplace_back(key, resource.Type + ":" + common::ToText(resource.Value));
    }
  }
  inputs.env = values.Cache->Env;
  inputs.files = values.Cache->Files;
  inputs.root = *root;
  auto key = cache::ComputeKey(inputs);
  if (!key) {
    warn(state, {fmt::format("Adapter {} is not cached this time: {}", adapter.GetName(),
                             key.error().Text())});
    step.cache_ = nullptr;
    return step;
  }
  cache::Lookup found = step.cache_->Find(*key);
  warn(state, found.warnings);
  if (found.hit) {
    step.hit_ = std::move(found.hit);
  } else {
    std::string why;
    if (auto last = step.cache_->LastParts(adapter.GetName())) {
      std::vector<std::string> changes = cache::KeyDifferences(*last, key->parts);
      for (const std::string& change : changes) why += (why.empty() ? "" : ", ") + change;
      if (why.empty()) why = "its entry is not in the cache any more";
    } else {
      why = "the cache holds no earlier run of it";
    }
    state.Record(auditing::NewEvent(
        "", auditing::kEventCacheMiss, auditing::kLevelInfo,
        fmt::format("Not in the step cache (key {}): {}", shortKey(key->hex), why)));
  }
  step.key_ = std::move(*key);
  return step;
}

bool CachedStep::Restore(const ConfiguredExecutableAdapter& adapter, resources::State& state,
                         const std::string& exchange, const ToolOptions& options) {
  const cache::Entry& entry = *hit_;
  auto root = platform::WorkingDirectory();
  common::Status restored = root ? common::Status() : common::Status(std::unexpected(root.error()));
  for (std::size_t i = 0; restored && i < entry.outputs.size(); ++i) {
    restored = restoreFile(*root, entry.outputs[i]);
  }
  if (restored) {
    auto file = platform::OpenForWriting(exchange, 0600);
    restored = file ? file->Write(entry.result) : common::Status(std::unexpected(file.error()));
    if (restored) restored = file->Close();
  }
  if (!restored) {
    warn(state, {fmt::format("Adapter {} could not be restored from the step cache, so it runs: {}",
                             adapter.GetName(), restored.error().Text())});
    hit_.reset();
    return false;
  }
  state.Record(auditing::NewEvent(
      "", auditing::kEventCacheRestored, auditing::kLevelInfo,
      fmt::format("Restored from cache (key {}, saved {} s)", shortKey(entry.key),
                  common::FormatFloat(std::round(entry.seconds * 100) / 100))));
  const std::string marker =
      fmt::format("(restored from the step cache, key {})", shortKey(entry.key));
  if (auto replayed = replayToolOutput(adapter.Values().Command, adapter.GetName(), exchange, state,
                                       options, entry.stdoutText, entry.stderrText, marker);
      !replayed) {
    warn(state, {replayed.error().Text()});
  }
  return true;
}

void CachedStep::Save(const ConfiguredExecutableAdapter& adapter, resources::State& state,
                      const std::string& results, const ToolLogs& logs) {
  if (!Keeps()) return;
  cache::Entry entry;
  entry.adapter = adapter.GetName();
  entry.key = key_->hex;
  entry.parts = key_->parts;
  entry.savedAt = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  entry.seconds = seconds_;
  entry.result = results;
  std::optional<std::string> stdoutText = loggedOutput(logs.stdoutPath, logs.header);
  std::optional<std::string> stderrText = loggedOutput(logs.stderrPath, logs.header);
  if (!stdoutText || !stderrText) return;
  entry.stdoutText = std::move(*stdoutText);
  entry.stderrText = std::move(*stderrText);
  auto root = platform::WorkingDirectory();
  if (!root) return;
  auto files = cache::MatchFiles(*root, adapter.Values().Cache->Outputs);
  if (!files) {
    warn(state, {fmt::format("Adapter {} is not kept in the step cache: {}", adapter.GetName(),
                             files.error().Text())});
    return;
  }
  for (const std::string& path : *files) {
    const fs::path full = platform::ToPath(*root) / platform::ToPath(path);
    auto bytes = platform::ReadFile(full.string());
    std::error_code error;
    const fs::perms perms = fs::status(full, error).permissions();
    if (!bytes || error) {
      warn(state, {fmt::format("Adapter {} is not kept in the step cache: {}", adapter.GetName(),
                               bytes ? error.message() : bytes.error().Text())});
      return;
    }
    entry.outputs.push_back(
        cache::OutputFile{path, static_cast<unsigned>(perms) & 0777u, std::move(*bytes)});
  }
  warn(state, cache_->Save(entry));
}

}  // namespace external
