#include "presentation/exports.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <random>

#include "base/utf8.h"
#include "common/file_write.h"
#include "common/state_file.h"
#include "common/text.h"
#include "common/value_json.h"
#include "json/json.h"
#include "platform/file.h"
#include "wildcards/match.h"

namespace bridge {

namespace {

constexpr unsigned kExportFilePermissions = 0644;
constexpr std::string_view kReservedPrefix = "BRIDGE_";

// White space as GitLab strips it from both ends of a dotenv value (and NUL).
bool strippedByGitLab(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '\0';
}

bool wellFormedUtf8(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = base::Utf8SequenceLength(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

// A dotenv value that GitLab reads back unchanged: one line, no white space at either end,
// UTF-8. It is written as it stands: GitLab takes no quotes off.
bool dotenvCarries(std::string_view text) {
  if (text.find_first_of("\r\n") != std::string_view::npos) return false;
  if (!text.empty() && (strippedByGitLab(text.front()) || strippedByGitLab(text.back()))) {
    return false;
  }
  return wellFormedUtf8(text);
}

bool nameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// GitLab expands references to other variables in a variable's value: "$NAME", "${NAME}" (and
// the shell's special one-character names) on the runner, "%NAME%" as well in its own pass.
bool gitLabMayExpand(std::string_view text) {
  if (text.find('$') != std::string_view::npos) return true;
  for (std::size_t open = text.find('%'); open != std::string_view::npos;) {
    std::size_t end = open + 1;
    while (end < text.size() && nameChar(text[end])) ++end;
    if (end > open + 1 && end < text.size() && text[end] == '%') return true;
    open = text.find('%', end);
  }
  return false;
}

std::string randomDelimiter() {
  static constexpr std::string_view digits = "0123456789abcdef";
  std::random_device device;
  std::uniform_int_distribution<std::size_t> pick(0, digits.size() - 1);
  std::string delimiter = "ghadelimiter_";
  for (int i = 0; i < 24; ++i) delimiter.push_back(digits[pick(device)]);
  return delimiter;
}

void collectKeys(const json::Document& object, const std::string& prefix,
                 std::set<std::string, std::less<>>& keys) {
  for (const auto& [name, member] : object.items()) {
    std::string key = prefix.empty() ? common::ToLower(name) : prefix + "." + common::ToLower(name);
    if (member.is_object()) {
      collectKeys(member, key, keys);
    } else if (!prefix.empty() && !member.is_null()) {
      keys.insert(std::move(key));
    }
  }
}

}  // namespace

std::optional<ExportFormat> ExportFormatFromWord(std::string_view word) {
  const std::string lower = common::ToLower(word);
  if (lower == "dotenv") return ExportFormat::Dotenv;
  if (lower == "github") return ExportFormat::Github;
  return std::nullopt;
}

std::string ExportName(std::string_view storeKey) {
  std::string name;
  name.reserve(storeKey.size());
  for (char c : storeKey) {
    if (c >= 'a' && c <= 'z') {
      name.push_back(static_cast<char>(c - 'a' + 'A'));
    } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      name.push_back(c);
    } else {
      name.push_back('_');
    }
  }
  return name;
}

common::Result<std::string> ExportValueText(const common::Value& value) {
  if (const auto* text = value.If<std::string>()) return *text;
  json::Writer writer;
  common::WriteValue(writer, value);
  return std::move(writer).Finish();
}

common::Result<ExportText> FormatExport(const common::Storage& store, ExportFormat format,
                                        const std::vector<std::string>& keys,
                                        std::string_view delimiter) {
  ExportText out;
  std::vector<bool> matched(keys.size(), false);
  for (const auto& [key, resource] : store.Resources) {
    if (!resource.IsSet()) continue;
    const std::string name = ExportName(key);
    if (name.starts_with(kReservedPrefix)) continue;
    if (!keys.empty()) {
      bool chosen = false;
      for (std::size_t i = 0; i < keys.size(); ++i) {
        if (wildcards::MatchesPattern(common::StoreKey(keys[i]), key)) chosen = matched[i] = true;
      }
      if (!chosen) continue;
    }
    if (resource.IsSensitive) {
      ++out.sensitiveLeftOut;
      continue;
    }
    auto text = ExportValueText(resource.Value);
    if (!text) return common::Fail(text.error().Wrap(fmt::format("cannot export {}", key)));
    const bool multiLine = text->find_first_of("\r\n") != std::string::npos;
    if (format == ExportFormat::Dotenv) {
      if (!dotenvCarries(*text)) {
        out.unwritable.push_back(key);
        continue;
      }
      if (gitLabMayExpand(*text)) out.expandable.push_back(key);
      out.text += name + "=" + *text + "\n";
    } else if (!multiLine) {
      out.text += name + "=" + *text + "\n";
    } else {
      std::string mark(delimiter);
      while (mark.empty() || text->find(mark) != std::string::npos) mark = randomDelimiter();
      out.text += name + "<<" + mark + "\n" + *text + "\n" + mark + "\n";
    }
    ++out.variables;
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (!matched[i]) out.unmatched.push_back(keys[i]);
  }
  return out;
}

common::Result<ExportText> WriteExport(const common::Storage& store, ExportFormat format,
                                       const std::string& path,
                                       const std::vector<std::string>& keys) {
  auto exported = FormatExport(store, format, keys);
  if (!exported) return exported;
  std::string bytes;
  if (format == ExportFormat::Github) {
    // Appended: other steps' lines in the same file stay.
    if (auto info = platform::InspectPath(path);
        info && info->kind == platform::PathKind::Regular) {
      auto old = platform::ReadFile(path);
      if (!old) return std::unexpected(std::move(old.error()));
      bytes = std::move(*old);
      if (!bytes.empty() && bytes.back() != '\n') bytes.push_back('\n');
    }
  }
  bytes += exported->text;
  if (auto written = common::WriteFileReplacing(path, bytes, kExportFilePermissions); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return exported;
}

std::vector<std::string> ExportWarnings(const ExportText& written, const std::string& path,
                                        ExportFormat format) {
  std::vector<std::string> lines;
  if (written.sensitiveLeftOut > 0) {
    lines.push_back(fmt::format("{} sensitive value(s) left out of the export to {}",
                                written.sensitiveLeftOut, path));
  }
  if (!written.unwritable.empty()) {
    lines.push_back(fmt::format(
        "{} value(s) left out of the export to {}, which the format cannot hold (a line break, "
        "white space at either end, or a byte that is not UTF-8): {}",
        written.unwritable.size(), path, fmt::join(written.unwritable, " ")));
  }
  if (!written.expandable.empty()) {
    lines.push_back(fmt::format(
        "{} value(s) in the export to {} hold \"$\" or \"%NAME%\", which GitLab reads as "
        "references to other variables and may expand in later jobs: {}",
        written.expandable.size(), path, fmt::join(written.expandable, " ")));
  }
  if (format == ExportFormat::Dotenv &&
      (written.text.size() > kDotenvSizeLimit || written.variables > kDotenvVariableLimit)) {
    lines.push_back(fmt::format(
        "The export to {} holds {} variable(s) in {} bytes, past GitLab's default limits of a "
        "dotenv report ({} variables, {} bytes): GitLab may refuse it; choose what is exported "
        "with --export-keys",
        path, written.variables, written.text.size(), kDotenvVariableLimit, kDotenvSizeLimit));
  }
  for (const std::string& pattern : written.unmatched) {
    lines.push_back(fmt::format("--export-keys {} matches no value exported to {}", pattern, path));
  }
  return lines;
}

std::set<std::string, std::less<>> StateFileKeys(const std::string& path) {
  std::set<std::string, std::less<>> keys;
  auto text = platform::ReadFile(path);
  if (!text) return keys;
  auto doc = json::ParseFirst(*text);
  if (!doc) return keys;
  const json::Document* data = json::Member(*doc, "data");
  if (data == nullptr || !data->is_object()) return keys;
  collectKeys(*data, "", keys);
  return keys;
}

bool DeclaredHere(const common::Storage& store, std::string_view key) {
  // A resource may hold an object, whose members then lie below its key.
  for (std::size_t end = key.find('.');; end = key.find('.', end + 1)) {
    if (store.GetResource(key.substr(0, end))) return true;
    if (end == std::string_view::npos) return false;
  }
}

std::string UndeclaredHint(const std::vector<std::string>& keys) {
  return fmt::format(
      "The state file holds {} {}, but no schema declares {} here: run in the directory of the "
      "run that wrote the file, or carry that run's .bridge/ directory (its schema.json) along "
      "with the state file",
      keys.size() == 1 ? "a value for" : "values for", fmt::join(keys, ", "),
      keys.size() == 1 ? "it" : "them");
}

}  // namespace bridge
