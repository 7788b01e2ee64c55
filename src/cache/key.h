// The key of a cached step: one SHA-256 over everything its result may depend on, kept with the
// named parts it was made from so that a miss can say what changed.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"

namespace cache {

/// One input of a step: a name that says what it is ("file src/a.c", "env CC", "value
/// app.version", "program /usr/bin/cc", ...) and the SHA-256 of its content, or "unset" for a
/// variable that is not set. Never the content itself: the parts are stored with each entry.
struct KeyPart {
  std::string name;
  std::string hash;

  bool operator==(const KeyPart&) const = default;
};

/// What a step's key is made from.
struct KeyInputs {
  /// The adapter's type as the registry knows it (lower case) and its config block's text.
  std::string type;
  std::string config;
  /// The command list (program first); the program is looked up as a run looks it up.
  std::vector<std::string> command;
  /// The exact bytes of the exchange file written for the step.
  std::string exchange;
  /// The resources handed to the step, by key, each as the text of its value; nullopt for one
  /// without a value.
  std::vector<std::pair<std::string, std::optional<std::string>>> values;
  /// Names of the environment variables the step reads.
  std::vector<std::string> env;
  /// Globs of the files the step reads, relative to `root`.
  std::vector<std::string> files;
  /// The working directory.
  std::string root;
};

/// A step's key: its SHA-256 in hexadecimal and its parts in order.
struct StepKey {
  std::string hex;
  std::vector<KeyPart> parts;
};

/// The version of the key's encoding, its first part: a change in what keys cover changes it.
inline constexpr std::string_view kKeyFormat = "1";

/// The key of a step with `inputs`: parts "format", "platform", "type", "config", "command",
/// "exchange", one "value <key>" per handed resource, one "env <NAME>" per variable (set to
/// the empty text and unset differ), one "file <path>" per matched file in MatchFiles order,
/// and "program <path>" for the command's program file; the hex digest over all of them, each
/// encoded with its length. Fails when a file or the program cannot be read or found.
common::Result<StepKey> ComputeKey(const KeyInputs& inputs);

/// The key of parts made already.
std::string KeyOfParts(const std::vector<KeyPart>& parts);

/// What differs between the parts of an earlier key and those of now, in words: "file a.c
/// changed", "file b.c is new", "file c.c is gone", "value k changed", "variable CC set",
/// "variable CC unset", "command changed", ... Empty when they are the same.
std::vector<std::string> KeyDifferences(const std::vector<KeyPart>& before,
                                        const std::vector<KeyPart>& now);

/// The program file `program` names: as it stands when it holds a path separator, else the
/// first regular file of that name on the search path (on Windows with the extensions a run
/// tries). nullopt when there is none.
std::optional<std::string> FindProgram(const std::string& program);

}  // namespace cache
