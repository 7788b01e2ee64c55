// State saving for adapter programs that bridge runs as configured commands.
//
// bridge starts such a program with the path of its exchange file as the last command-line
// argument and reads the file back once the program has ended. `Save` replaces that file's
// content with a value written as an indented JSON document.
#pragma once

#include <concepts>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "json/writer.h"

namespace sdk {

/// A one-line, readable error message (the same shape as the JSON library's).
using Error = json::Error;

/// Success or an error.
using Status = std::expected<void, Error>;

/// Records the process's command line, program name first. The entry calls this once, before
/// anything saves; `Save` takes its target from the last element. Not safe to call while
/// another thread saves.
void SetArguments(std::vector<std::string> args);

/// The command line last recorded by SetArguments (empty before the first call).
const std::vector<std::string>& Arguments();

/// A value that writes itself as one JSON value, fields in declaration order.
template <class T>
concept JsonWritable = requires(const T& value, json::Writer& writer) {
  value.WriteJson(writer);
};

/// Writes the JSON value produced by `write` into the file named by the last command-line
/// argument: the file is created if missing and truncated if present (permission bits 0666,
/// less the umask), and receives the value indented by two blanks per level, `<` `>` `&`
/// escaped as \u003c \u003e \u0026, followed by one line feed. The file is closed on every
/// way out.
///
/// Errors: no argument after the program name (nothing is written then); the file cannot be
/// opened ("open <path>: <reason>") or written ("write <path>: <reason>"); the value cannot be
/// encoded (the file is left empty then).
Status Save(const std::function<void(json::Writer&)>& write);

/// Saves any value that can write itself; see the overload above.
template <JsonWritable T>
Status Save(const T& value) {
  return Save(std::function<void(json::Writer&)>(
      [&value](json::Writer& writer) { value.WriteJson(writer); }));
}

}  // namespace sdk
