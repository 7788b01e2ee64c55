#include "cache/key.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "cache/glob.h"
#include "common/text.h"
#include "platform/sha256.h"
#include "platform/system.h"

namespace cache {

namespace {

constexpr std::string_view kUnset = "unset";

std::string_view platformName() {
#if defined(_WIN32)
  return "windows-x86_64";
#elif defined(__APPLE__)
  return "macos";
#elif defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "posix";
#endif
}

std::string joinedCommand(const std::vector<std::string>& command) {
  std::string text;
  for (const std::string& word : command) {
    text += std::to_string(word.size());
    text += ':';
    text += word;
  }
  return text;
}

// "kind subject", made without operator+ (which GCC 12 warns about wrongly, bug 105329).
std::string named(std::string_view kind, std::string_view subject) {
  std::string name;
  name.reserve(kind.size() + 1 + subject.size());
  name.append(kind).append(" ").append(subject);
  return name;
}

// A part's kind and subject: "file a.c" is ("file", "a.c").
std::pair<std::string_view, std::string_view> split(std::string_view name) {
  const std::size_t space = name.find(' ');
  if (space == std::string_view::npos) return {name, {}};
  return {name.substr(0, space), name.substr(space + 1)};
}

}  // namespace

std::optional<std::string> FindProgram(const std::string& program) {
  if (program.empty()) return std::nullopt;
  std::vector<std::string> names{program};
#if defined(_WIN32)
  if (program.find('.') == std::string::npos) {
    names = {program + ".exe", program + ".com", program + ".bat", program + ".cmd", program};
  }
#endif
  if (program.find_first_of("/\\") != std::string::npos) {
    for (const std::string& name : names) {
      if (platform::IsRegularFile(name)) return name;
    }
    return std::nullopt;
  }
  const std::string path = platform::GetEnv("PATH");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(platform::kPathListSeparator, start);
    if (end == std::string::npos) end = path.size();
    const std::string_view entry = std::string_view(path).substr(start, end - start);
    const std::filesystem::path dir = platform::ToPath(entry.empty() ? "." : entry);
    for (const std::string& name : names) {
      std::string candidate = (dir / platform::ToPath(name)).string();
      if (platform::IsRegularFile(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::string KeyOfParts(const std::vector<KeyPart>& parts) {
  platform::Sha256 digest;
  for (const KeyPart& part : parts) {
    // Length-prefixed, so that no name or hash can run into the next.
    digest.Update(
        fmt::format("{}:{}{}:{}\n", part.name.size(), part.name, part.hash.size(), part.hash));
  }
  return digest.HexDigest();
}

common::Result<StepKey> ComputeKey(const KeyInputs& inputs) {
  StepKey key;
  auto add = [&](std::string name, std::string_view content) {
    key.parts.push_back(KeyPart{std::move(name), platform::Sha256Hex(content)});
  };
  add("format", kKeyFormat);
  add("platform", platformName());
  add("type", common::ToLower(inputs.type));
  add("config", inputs.config);
  add("command", joinedCommand(inputs.command));
  add("exchange", inputs.exchange);
  for (const auto& [name, value] : inputs.values) {
    if (value) {
      add(named("value", name), *value);
    } else {
      key.parts.push_back(KeyPart{named("value", name), std::string(kUnset)});
    }
  }
  for (const std::string& name : inputs.env) {
    if (std::optional<std::string> value = platform::LookupEnv(name)) {
      add(named("env", name), *value);
    } else {
      key.parts.push_back(KeyPart{named("env", name), std::string(kUnset)});
    }
  }
  auto files = MatchFiles(inputs.root, inputs.files);
  if (!files) return std::unexpected(std::move(files.error()));
  for (const std::string& file : *files) {
    auto hash =
        platform::Sha256File((platform::ToPath(inputs.root) / platform::ToPath(file)).string());
    if (!hash) return std::unexpected(std::move(hash.error()));
    key.parts.push_back(KeyPart{named("file", file), std::move(*hash)});
  }
  if (inputs.command.empty()) return common::Fail("the command is empty");
  std::optional<std::string> program = FindProgram(inputs.command.front());
  if (!program) return common::Fail(named("program not found:", inputs.command.front()));
  auto hash = platform::Sha256File(*program);
  if (!hash) return std::unexpected(std::move(hash.error()));
  key.parts.push_back(KeyPart{named("program", *program), std::move(*hash)});
  key.hex = KeyOfParts(key.parts);
  return key;
}

std::vector<std::string> KeyDifferences(const std::vector<KeyPart>& before,
                                        const std::vector<KeyPart>& now) {
  std::map<std::string_view, std::string_view> earlier;
  for (const KeyPart& part : before) earlier[part.name] = part.hash;
  std::map<std::string_view, bool> present;
  std::vector<std::string> out;
  auto word = [](std::string_view kind) -> std::string_view {
    return kind == "env" ? "variable" : kind;
  };
  for (const KeyPart& part : now) {
    present[part.name] = true;
    const auto [kind, subject] = split(part.name);
    const auto found = earlier.find(part.name);
    const bool wasUnset = found == earlier.end() || found->second == kUnset;
    const bool isUnset = part.hash == kUnset;
    if (found != earlier.end() && found->second == part.hash) continue;
    if (kind == "env" || kind == "value") {
      if (wasUnset && !isUnset) {
        out.push_back(fmt::format("{} {} set", word(kind), subject));
      } else if (!wasUnset && isUnset) {
        out.push_back(fmt::format("{} {} unset", word(kind), subject));
      } else {
        out.push_back(fmt::format("{} {} changed", word(kind), subject));
      }
    } else if (found == earlier.end()) {
      out.push_back(subject.empty() ? fmt::format("{} is new", kind)
                                    : fmt::format("{} {} is new", kind, subject));
    } else {
      out.push_back(subject.empty() ? fmt::format("{} changed", kind)
                                    : fmt::format("{} {} changed", kind, subject));
    }
  }
  for (const KeyPart& part : before) {
    if (present.contains(part.name)) continue;
    const auto [kind, subject] = split(part.name);
    if (kind == "env" || kind == "value") {
      if (part.hash != kUnset) out.push_back(fmt::format("{} {} unset", word(kind), subject));
    } else {
      out.push_back(subject.empty() ? fmt::format("{} is gone", kind)
                                    : fmt::format("{} {} is gone", kind, subject));
    }
  }
  // The exchange file holds the values, the config block the command: where the finer part
  // says what changed, the coarser one says nothing more.
  auto mentions = [&](std::string_view prefix) {
    return std::any_of(out.begin(), out.end(),
                       [&](const std::string& line) { return line.starts_with(prefix); });
  };
  const bool values = mentions("value ");
  const bool command = mentions("command ");
  std::erase_if(out, [&](const std::string& line) {
    return (values && line == "exchange changed") || (command && line == "config changed");
  });
  return out;
}

}  // namespace cache
