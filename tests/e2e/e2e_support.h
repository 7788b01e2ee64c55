// The fixture of the end-to-end tests: a fresh working directory per test, files in it, and the
// built programs run there with a small, fixed environment.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "json/json.h"
#include "platform/process.h"
#include "platform/system.h"

namespace e2e {

/// What one run of a program left behind.
struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};

inline std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

/// `line` without the leading time stamp of an event line: "2021-08-16 09:15:00.1234 UTC
/// [Bridge] INFO: x" becomes "[Bridge] INFO: x". Other lines are returned unchanged.
inline std::string WithoutTimeStamp(const std::string& line) {
  // "YYYY-MM-DD HH:MM:SS.ffff" with digits where the form has them, then the zone and a blank.
  constexpr std::string_view form = "0000-00-00 00:00:00.0000 ";
  if (line.size() < form.size()) return line;
  for (std::size_t i = 0; i < form.size(); ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (form[i] == '0' ? !digit : line[i] != form[i]) return line;
  }
  const std::size_t zoneEnd = line.find(' ', form.size());
  if (zoneEnd == std::string::npos) return line;
  return line.substr(zoneEnd + 1);
}

/// The lines of `text`, each without its time stamp.
inline std::vector<std::string> EventLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) lines.push_back(WithoutTimeStamp(line));
  return lines;
}

/// True when some line of `lines` equals `line`.
inline bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

/// Index of the first line equal to `line`, or -1.
inline int LineIndex(const std::vector<std::string>& lines, const std::string& line) {
  auto found = std::find(lines.begin(), lines.end(), line);
  return found == lines.end() ? -1 : static_cast<int>(found - lines.begin());
}

class E2ETest : public testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::MakeTempDir("bridge-e2e-");
    ASSERT_TRUE(dir.has_value()) << dir.error().Text();
    dir_ = std::move(*dir);
  }

  /// Runs `program` in the test directory with only PATH, TZ, the sanitizer settings and `env`
  /// ("NAME=VALUE" each) in its environment.
  RunResult Run(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::string>& env = {}) {
    platform::ProcessResult result =
        platform::RunProcess({"/usr/bin/env", EnvArgs(program, args, env)});
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.signal, 0) << result.stderrText;
    for (const char* report : {"Sanitizer", "runtime error:"}) {
      EXPECT_EQ(result.stderrText.find(report), std::string::npos) << result.stderrText;
    }
    return {result.exitCode, std::move(result.stdoutText), std::move(result.stderrText)};
  }

  /// The arguments of env(1) that run `program` as Run does.
  std::vector<std::string> EnvArgs(const std::string& program, const std::vector<std::string>& args,
                                   const std::vector<std::string>& env = {}) const {
    std::vector<std::string> envArgs = {"-C", dir_.Path(), "-i", "PATH=/usr/bin:/bin", "TZ=UTC"};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
      std::string value = platform::GetEnv(name);
      // A race in the child must end it with an error, not scroll by on standard error.
      if (std::string_view(name) == "TSAN_OPTIONS") {
        value += value.empty() ? "halt_on_error=1" : ":halt_on_error=1";
      }
      if (!value.empty()) envArgs.push_back(std::string(name) + "=" + value);
    }
    envArgs.insert(envArgs.end(), env.begin(), env.end());
    envArgs.push_back(program);
    envArgs.insert(envArgs.end(), args.begin(), args.end());
    return envArgs;
  }

  RunResult Bridge(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    return Run(BRIDGE_PATH, args, env);
  }

  std::string Path(const std::string& name) const { return dir_.Path() + "/" + name; }

  void Write(const std::string& name, const std::string& content) const {
    const std::filesystem::path path(Path(name));
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }

  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  json::Document ReadJson(const std::string& name) const {
    auto doc = json::Parse(Read(name));
    EXPECT_TRUE(doc.has_value()) << name << ": " << Read(name);
    return doc ? *doc : json::Document();
  }

  bool Exists(const std::string& name) const { return std::filesystem::exists(Path(name)); }

  void MakeDir(const std::string& name) const { std::filesystem::create_directories(Path(name)); }

  /// True when the run wrote none of its output files.
  bool NothingWritten() const {
    return !Exists("bridge_state.json") && !Exists("bridge.log") && !Exists(".bridge");
  }

  /// The event lines of the log file, time stamps removed.
  std::vector<std::string> Log(const std::string& name = "bridge.log") const {
    return EventLines(Read(name));
  }

  /// Writes the sh script `name`; an adapter runs it as {"sh", name} with the exchange file as
  /// its one argument ($1).
  void Script(const std::string& name, const std::string& body) const {
    Write(name, "#!/bin/sh\n" + body);
  }

  /// One adapter configuration of type ConfiguredExecutable running `sh script`.
  static std::string ScriptAdapter(const std::string& name, const std::string& stage,
                                   const std::string& script,
                                   const std::vector<std::string>& produce = {},
                                   const std::vector<std::string>& require = {},
                                   const std::string& model = "{}") {
    json::Document config = {{"command", {"sh", script}},
                             {"produce", json::Document::array()},
                             {"require", json::Document::array()}};
    for (const std::string& key : produce) config["produce"].push_back(key);
    for (const std::string& key : require) config["require"].push_back(key);
    json::Document adapter = {{"name", name},
                              {"type", "ConfiguredExecutable"},
                              {"stage", stage},
                              {"model", json::Document::parse(model)},
                              {"config", config}};
    return adapter.dump();
  }

  /// A schema document declaring `entries` (a JSON object text of declarations).
  static std::string SchemaDocument(const std::string& entries,
                                    const std::string& version = "0.0.1") {
    return R"({"version":")" + version + R"(","schema":)" + entries + "}";
  }

  /// The status the state document gives the adapter `name`.
  std::string StatusOf(const std::string& name,
                       const std::string& stateFile = "bridge_state.json") {
    const json::Document state = ReadJson(stateFile);
    for (const auto& adapter : state["adapters"]) {
      if (adapter["name"] == name) return adapter["status"];
    }
    return "(absent)";
  }

 private:
  platform::TempDir dir_;
};

}  // namespace e2e
