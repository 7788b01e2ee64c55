#include "cache/step_cache.h"

#include <fmt/format.h>

#include <cctype>

#include "base/utf8.h"
#include "json/json.h"
#include "platform/sha256.h"

namespace cache {

namespace {

constexpr std::int64_t kEntryFormat = 1;

bool isHex(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string entryName(std::string_view key) {
  return fmt::format("ac/{}", key);
}
std::string blobName(std::string_view hash) {
  return fmt::format("cas/{}", hash);
}
// The adapter's last entry lives under a key no step can have: the hash of a text no key
// encoding makes.
std::string lastName(std::string_view adapter) {
  return entryName(platform::Sha256Hex(fmt::format("last entry of adapter\n{}", adapter)));
}

bool validUtf8(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = base::Utf8SequenceLength(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

// A path of an entry that stays inside the working directory: relative, no "..", no drive.
bool safeRelative(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.front() == '\\') return false;
  if (path.size() > 1 && path[1] == ':') return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part == ".." || part.empty()) return false;
    start = end + 1;
  }
  return true;
}

struct BlobRefs {
  std::string result, stdoutText, stderrText;
  std::vector<std::string> outputs;
};

common::Result<std::string> document(const Entry& entry, const BlobRefs& refs) {
  json::Writer out;
  out.BeginObject();
  out.Key("format");
  out.Int(kEntryFormat);
  out.Key("adapter");
  out.String(entry.adapter);
  out.Key("key");
  out.String(entry.key);
  out.Key("savedAt");
  out.Int(entry.savedAt);
  out.Key("seconds");
  out.Double(entry.seconds);
  out.Key("parts");
  out.BeginArray();
  for (const KeyPart& part : entry.parts) {
    out.BeginArray();
    out.String(part.name);
    out.String(part.hash);
    out.EndArray();
  }
  out.EndArray();
  out.Key("result");
  out.String(refs.result);
  out.Key("stdout");
  out.String(refs.stdoutText);
  out.Key("stderr");
  out.String(refs.stderrText);
  out.Key("outputs");
  out.BeginArray();
  for (std::size_t i = 0; i < entry.outputs.size(); ++i) {
    out.BeginObject();
    out.Key("path");
    out.String(entry.outputs[i].path);
    out.Key("mode");
    out.Int(entry.outputs[i].mode);
    out.Key("hash");
    out.String(refs.outputs[i]);
    out.EndObject();
  }
  out.EndArray();
  out.EndObject();
  return std::move(out).Finish();
}

std::string text(const json::Document& doc, std::string_view name) {
  const json::Document* member = json::Member(doc, name);
  return member != nullptr && member->is_string() ? member->get<std::string>() : std::string();
}

// The entry's document read back; an error names what is wrong with it.
common::Result<std::pair<Entry, BlobRefs>> parse(std::string_view bytes) {
  auto doc = json::Parse(bytes);
  if (!doc) return std::unexpected(std::move(doc.error()));
  const json::Document* format = json::Member(*doc, "format");
  if (format == nullptr || !format->is_number() || format->get<double>() != kEntryFormat) {
    return common::Fail("an entry of another format");
  }
  Entry entry;
  BlobRefs refs;
  entry.adapter = text(*doc, "adapter");
  entry.key = text(*doc, "key");
  if (const json::Document* at = json::Member(*doc, "savedAt"); at && at->is_number()) {
    entry.savedAt = static_cast<std::int64_t>(at->get<double>());
  }
  if (const json::Document* took = json::Member(*doc, "seconds"); took && took->is_number()) {
    entry.seconds = took->get<double>();
  }
  if (const json::Document* parts = json::Member(*doc, "parts"); parts && parts->is_array()) {
    for (const json::Document& part : *parts) {
      if (!part.is_array() || part.size() != 2 || !part[0].is_string() || !part[1].is_string()) {
        return common::Fail("a key part that is no pair of texts");
      }
      entry.parts.push_back(KeyPart{part[0].get<std::string>(), part[1].get<std::string>()});
    }
  }
  refs.result = text(*doc, "result");
  refs.stdoutText = text(*doc, "stdout");
  refs.stderrText = text(*doc, "stderr");
  for (const std::string* hash : {&refs.result, &refs.stdoutText, &refs.stderrText}) {
    if (!isHex(*hash)) return common::Fail("a blob named by no hash");
  }
  if (const json::Document* outputs = json::Member(*doc, "outputs");
      outputs && outputs->is_array()) {
    for (const json::Document& output : *outputs) {
      OutputFile file;
      file.path = text(output, "path");
      const json::Document* mode = json::Member(output, "mode");
      if (mode == nullptr || !mode->is_number()) return common::Fail("an output without a mode");
      file.mode = static_cast<unsigned>(mode->get<double>()) & 07777u;
      std::string hash = text(output, "hash");
      if (!safeRelative(file.path)) {
        return common::Fail("an output path outside the working directory: " + file.path);
      }
      if (!isHex(hash)) return common::Fail("a blob named by no hash");
      entry.outputs.push_back(std::move(file));
      refs.outputs.push_back(std::move(hash));
    }
  }
  return std::pair{std::move(entry), std::move(refs)};
}

}  // namespace

std::vector<std::string> StepCache::unreachable(const common::Error& error) {
  if (down_.exchange(true)) return {};
  return {fmt::format("The step cache {} cannot be used; this run goes on without it: {}",
                      store_->Describe(), error.Text())};
}

Lookup StepCache::Find(const StepKey& key) {
  Lookup found;
  if (down_.load() || !isHex(key.hex)) return found;
  auto bytes = store_->Get(entryName(key.hex));
  if (!bytes) {
    found.warnings = unreachable(bytes.error());
    return found;
  }
  if (!*bytes) return found;
  auto damaged = [&](std::string_view why) {
    found.warnings.push_back(
        fmt::format("The step cache's entry {} in {} is damaged and is not used: {}",
                    key.hex.substr(0, 12), store_->Describe(), why));
    found.hit.reset();
    return found;
  };
  auto parsed = parse(**bytes);
  if (!parsed) return damaged(parsed.error().Text());
  auto& [entry, refs] = *parsed;
  if (entry.key != key.hex) return damaged("it is kept under another key");
  // Every blob is fetched and checked before anything is restored.
  auto blob = [&](const std::string& hash, std::string& into) -> std::optional<std::string> {
    auto got = store_->Get(blobName(hash));
    if (!got) {
      found.warnings = unreachable(got.error());
      return std::string();
    }
    if (!*got) return fmt::format("its blob {} is missing", hash.substr(0, 12));
    if (platform::Sha256Hex(**got) != hash) {
      store_->Remove(blobName(hash));
      return fmt::format("its blob {} does not match its hash", hash.substr(0, 12));
    }
    into = std::move(**got);
    return std::nullopt;
  };
  std::vector<std::pair<const std::string*, std::string*>> wanted = {
      {&refs.result, &entry.result},
      {&refs.stdoutText, &entry.stdoutText},
      {&refs.stderrText, &entry.stderrText}};
  for (std::size_t i = 0; i < entry.outputs.size(); ++i) {
    wanted.emplace_back(&refs.outputs[i], &entry.outputs[i].bytes);
  }
  // Every blob is looked at, so that each damaged one is removed at once, not one per run.
  std::optional<std::string> firstProblem;
  for (auto [hash, into] : wanted) {
    if (auto problem = blob(*hash, *into)) {
      if (problem->empty()) return found;  // the store went away: warned already
      if (!firstProblem) firstProblem = std::move(*problem);
    }
  }
  if (firstProblem) return damaged(*firstProblem);
  found.hit = std::move(entry);
  return found;
}

std::optional<std::vector<KeyPart>> StepCache::LastParts(const std::string& adapter) {
  if (down_.load()) return std::nullopt;
  auto bytes = store_->Get(lastName(adapter));
  if (!bytes || !*bytes) return std::nullopt;
  auto parsed = parse(**bytes);
  if (!parsed) return std::nullopt;
  return std::move(parsed->first.parts);
}

std::vector<std::string> StepCache::Save(const Entry& entry) {
  if (options_.readOnly || down_.load()) return {};
  for (const OutputFile& output : entry.outputs) {
    if (!validUtf8(output.path) || !safeRelative(output.path)) {
      return {
          fmt::format("The output {} of adapter {} cannot be kept in the step cache; the run "
                      "is not kept",
                      output.path, entry.adapter)};
    }
  }
  BlobRefs refs;
  auto put = [&](std::string_view bytes, std::string& hash) -> common::Status {
    hash = platform::Sha256Hex(bytes);
    const std::string name = blobName(hash);
    if (store_->Has(name)) return {};
    return store_->Put(name, bytes);
  };
  common::Status stored = put(entry.result, refs.result);
  if (stored) stored = put(entry.stdoutText, refs.stdoutText);
  if (stored) stored = put(entry.stderrText, refs.stderrText);
  refs.outputs.resize(entry.outputs.size());
  for (std::size_t i = 0; stored && i < entry.outputs.size(); ++i) {
    stored = put(entry.outputs[i].bytes, refs.outputs[i]);
  }
  if (!stored) return unreachable(stored.error());
  auto doc = document(entry, refs);
  if (!doc) return unreachable(doc.error());
  // The entry goes in only once its blobs are there, so a reader never finds one without them.
  if (stored = store_->Put(entryName(entry.key), *doc); !stored) return unreachable(stored.error());
  if (stored = store_->Put(lastName(entry.adapter), *doc); !stored) {
    return unreachable(stored.error());
  }
  return {};
}

std::vector<std::string> StepCache::Finish() {
  if (!options_.maxSize || options_.readOnly || down_.load()) return {};
  if (auto trimmed = store_->Trim(*options_.maxSize); !trimmed) {
    return {fmt::format("The step cache {} could not be trimmed: {}", store_->Describe(),
                        trimmed.error().Text())};
  }
  return {};
}

std::optional<std::uint64_t> ParseSize(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  std::size_t i = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    if (value > (UINT64_MAX - 9) / 10) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  if (i == 0) return std::nullopt;
  std::string_view suffix = text.substr(i);
  if (!suffix.empty() && (suffix.back() == 'B' || suffix.back() == 'b')) suffix.remove_suffix(1);
  unsigned shift = 0;
  if (suffix.size() == 1) {
    switch (std::tolower(static_cast<unsigned char>(suffix[0]))) {
      case 'k':
        shift = 10;
        break;
      case 'm':
        shift = 20;
        break;
      case 'g':
        shift = 30;
        break;
      case 't':
        shift = 40;
        break;
      default:
        return std::nullopt;
    }
  } else if (!suffix.empty()) {
    return std::nullopt;
  }
  if (shift > 0 && value > (UINT64_MAX >> shift)) return std::nullopt;
  return value << shift;
}

}  // namespace cache
