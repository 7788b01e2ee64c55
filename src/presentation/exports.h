// Resource values handed on to a CI service: --export (dotenv for GitLab, github for GitHub
// Actions), --get-json, and the hint for a state file read where its resources are not declared.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/storage.h"
#include "common/value.h"

namespace bridge {

/// The formats of --export.
enum class ExportFormat {
  /// GitLab's dotenv report: KEY=VALUE lines, each value on one line.
  Dotenv,
  /// The $GITHUB_OUTPUT (and $GITHUB_ENV) format: name=value, or name<<DELIM ... DELIM for a
  /// value that holds a line break.
  Github,
};

/// The format named `word` ("dotenv" or "github", letter case ignored), or nothing.
std::optional<ExportFormat> ExportFormatFromWord(std::string_view word);

/// What an export holds and what it had to leave out.
struct ExportText {
  std::string text;
  /// How many values of sensitive resources were left out.
  int sensitiveLeftOut = 0;
  /// Keys of values the format cannot hold, left out: in a dotenv file, one with a line break,
  /// white space at either end (GitLab strips it) or a byte that is not UTF-8.
  std::vector<std::string> unwritable;
  /// Dotenv: keys of values written that GitLab may expand in later jobs (they hold "$" or a
  /// "%NAME%" reference).
  std::vector<std::string> expandable;
  /// How many variables were written.
  int variables = 0;
  /// Patterns of --export-keys that chose no value.
  std::vector<std::string> unmatched;
};

/// GitLab's default limits of a dotenv report: bytes of the file and variables in it.
inline constexpr std::size_t kDotenvSizeLimit = 5 * 1024;
inline constexpr int kDotenvVariableLimit = 20;

/// The variable name of a resource: its store key upper-cased, every "." turned into "_"
/// (project.name gives PROJECT_NAME).
std::string ExportName(std::string_view storeKey);

/// The value as one text: texts as they are, numbers and truth values as JSON writes them,
/// lists and objects as compact JSON. An error for a value JSON cannot hold (NaN, infinity).
common::Result<std::string> ExportValueText(const common::Value& value);

/// Every resource of `store` that has a value (an empty list counts as none) and whose key
/// matches one of `keys` (patterns as in "optional"; every key when there are none), in
/// ascending order of store keys, in `format`. Values of sensitive resources and names that
/// would begin with "BRIDGE_" (a later bridge would read them as resource values) are left out.
/// A dotenv value is written as it stands, as GitLab reads it (`^(.*?)=(.*)$`, white space at
/// the ends stripped, quotes kept). `delimiter` makes the github delimiters (given for tests;
/// random when empty).
common::Result<ExportText> FormatExport(const common::Storage& store, ExportFormat format,
                                        const std::vector<std::string>& keys = {},
                                        std::string_view delimiter = {});

/// Writes the export of `store` to `path`: a dotenv file is replaced whole, github lines are
/// appended, as $GITHUB_OUTPUT expects. The warnings about left-out values are the caller's
/// (see ExportWarnings).
common::Result<ExportText> WriteExport(const common::Storage& store, ExportFormat format,
                                       const std::string& path,
                                       const std::vector<std::string>& keys = {});

/// The warning lines for what `written` left out of the file at `path`, for dotenv values GitLab
/// may change, for a dotenv file past GitLab's default limits (one line), and for patterns of
/// --export-keys that chose nothing; empty when there is nothing to say.
std::vector<std::string> ExportWarnings(const ExportText& written, const std::string& path,
                                        ExportFormat format = ExportFormat::Github);

/// The store keys of the values that the state file at `path` holds, read as a data document
/// is read (member names lower-cased and joined by "."), without regard to any declaration.
/// Empty when the file cannot be read.
std::set<std::string, std::less<>> StateFileKeys(const std::string& path);

/// True when `store` declares `key` (a store key of StateFileKeys) or one of its word-prefixes,
/// a resource whose object value holds it.
bool DeclaredHere(const common::Storage& store, std::string_view key);

/// The line printed after a state file was read where the resources `keys` it holds are not
/// declared.
std::string UndeclaredHint(const std::vector<std::string>& keys);

}  // namespace bridge
