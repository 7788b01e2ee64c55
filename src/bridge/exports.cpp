#include "bridge/exports.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <random>

#include "bridge/shortcuts.h"
#include "common/file_write.h"
#include "common/state_file.h"
#include "common/text.h"
#include "common/value_json.h"
#include "json/json.h"
#include "platform/file.h"

namespace bridge {

namespace {

constexpr unsigned kExportFilePermissions = 0644;
constexpr std::string_view kReservedPrefix = "BRIDGE_";

bool isEmptyList(const common::Value& value) {
  return std::visit(
      [](const auto& held) {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<T, std::vector<std::string>> ||
                      std::is_same_v<T, std::vector<int64_t>> ||
                      std::is_same_v<T, std::vector<bool>> ||
                      std::is_same_v<T, std::vector<float>> || std::is_same_v<T, common::List>) {
          return held.empty();
        } else {
          return false;
        }
      },
      static_cast<const common::ValueVariant&>(value));
}

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// A dotenv value as GitLab reads it: the rest of the line, with one pair of enclosing quotes
// taken off. A value that such reading would change is enclosed in quotes of the kind it does
// not hold; nothing is escaped inside them. Nothing when it holds both kinds.
std::optional<std::string> dotenvValue(const std::string& text) {
  const bool needsQuotes =
      !text.empty() && (isBlank(text.front()) || isBlank(text.back()) || text.front() == '"' ||
                        text.front() == '\'' || text.find('#') != std::string::npos);
  if (!needsQuotes) return text;
  if (text.find('"') == std::string::npos) return "\"" + text + "\"";
  if (text.find('\'') == std::string::npos) return "'" + text + "'";
  return std::nullopt;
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
                                        std::string_view delimiter) {
  ExportText out;
  for (const auto& [key, resource] : store.Resources) {
    if (!resource.Value.HasValue() || isEmptyList(resource.Value)) continue;
    const std::string name = ExportName(key);
    if (name.starts_with(kReservedPrefix)) continue;
    if (resource.IsSensitive) {
      ++out.sensitiveLeftOut;
      continue;
    }
    auto text = ExportValueText(resource.Value);
    if (!text) return common::Fail(text.error().Wrap(fmt::format("cannot export {}", key)));
    const bool multiLine = text->find_first_of("\r\n") != std::string::npos;
    if (format == ExportFormat::Dotenv) {
      std::optional<std::string> written = multiLine ? std::nullopt : dotenvValue(*text);
      if (!written) {
        out.unwritable.push_back(key);
        continue;
      }
      out.text += name + "=" + *written + "\n";
    } else if (!multiLine) {
      out.text += name + "=" + *text + "\n";
    } else {
      std::string mark(delimiter);
      while (mark.empty() || text->find(mark) != std::string::npos) mark = randomDelimiter();
      out.text += name + "<<" + mark + "\n" + *text + "\n" + mark + "\n";
    }
  }
  return out;
}

common::Result<ExportText> WriteExport(const common::Storage& store, ExportFormat format,
                                       const std::string& path) {
  auto exported = FormatExport(store, format);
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

std::vector<std::string> ExportWarnings(const ExportText& written, const std::string& path) {
  std::vector<std::string> lines;
  if (written.sensitiveLeftOut > 0) {
    lines.push_back(fmt::format("{} sensitive value(s) left out of the export to {}",
                                written.sensitiveLeftOut, path));
  }
  if (!written.unwritable.empty()) {
    lines.push_back(
        fmt::format("{} value(s) left out of the export to {}, which the format "
                    "cannot hold (a line break, or both kinds of quote): {}",
                    written.unwritable.size(), path, fmt::join(written.unwritable, " ")));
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

ExitCode GetJsonModeProcessor(Bridge& bridge, const std::vector<std::string>& args) {
  auto value = ShortcutStateValue(bridge, "--get-json", args);
  if (!value) return kExitStartupFailed;
  json::Writer writer;
  common::WriteValue(writer, *value);
  auto text = std::move(writer).Finish();
  if (!text) {  // NaN or an infinity
    logErr("unable to convert resource value for output");
    return kExitStartupFailed;
  }
  logf(*text);
  return kExitOk;
}

ExitCode ExportModeProcessor(Bridge& bridge, const std::vector<std::string>& args) {
  auditing::GetEventRecorder()->Reset();
  if (args.size() < 2 || args.size() > 3) {
    logErr("invalid arguments provided for --export.\nPlease see --help for more information.");
    logErr(fmt::format("[{}]", fmt::join(args, " ")));
    return kExitStartupFailed;
  }
  auto format = ExportFormatFromWord(args[0]);
  if (!format) {
    logErr(fmt::format("unknown export format {}: use dotenv or github", args[0]));
    return kExitStartupFailed;
  }
  const std::string& target = args[1];
  const std::string path = args.size() == 3 ? args[2] : "bridge_state.json";

  auto state = bridge.manager->ReadStateFile(path);
  if (!state) {
    logErr("Error loading state file: " + state.error().Text());
    return kExitStartupFailed;
  }
  auto written = WriteExport(state->Data, *format, target);
  if (!written) {
    logErr(fmt::format("unable to write {}: {}", target, written.error().Text()));
    return kExitStartupFailed;
  }
  for (const std::string& line : ExportWarnings(*written, target)) logErr("WARNING: " + line);

  // Values that were dropped because nothing here declares them.
  std::vector<std::string> undeclared;
  for (const std::string& key : StateFileKeys(path)) {
    if (!DeclaredHere(state->Data, key)) undeclared.push_back(key);
  }
  if (!undeclared.empty()) logErr(UndeclaredHint(undeclared));
  return kExitOk;
}

}  // namespace bridge
