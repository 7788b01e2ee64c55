// What a run tells about itself beside its event lines: waits, the summary, CI folding and the
// report files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "e2e_support.h"

namespace e2e {
namespace {

using testing::HasSubstr;
using testing::Not;

/// The lines of `log` as GitHub's runner splits a step's output: at CR, LF and CRLF.
std::vector<std::string> RunnerLines(const std::string& log) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i] == '\r' || log[i] == '\n') {
      lines.push_back(std::move(line));
      line.clear();
      if (log[i] == '\r' && i + 1 < log.size() && log[i + 1] == '\n') ++i;
    } else {
      line += log[i];
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

/// The workflow commands GitHub's runner carries out reading `log`: a line that begins with
/// "::" (white space before it allowed) is a command, "##[" begins one anywhere in a line, and
/// after "::stop-commands::TOKEN" none is carried out until a line "::TOKEN::". Each command as
/// written after "::" (or from "##[" on); a stop and its resumption are left out.
std::vector<std::string> GitHubCommands(const std::string& log) {
  std::vector<std::string> commands;
  std::string stopped;
  for (const std::string& line : RunnerLines(log)) {
    if (!stopped.empty()) {
      if (line == "::" + stopped + "::") stopped.clear();
      continue;
    }
    const std::string text = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
    if (text.starts_with("::stop-commands::")) {
      stopped = text.substr(17);
    } else if (text.starts_with("::")) {
      commands.push_back(text.substr(2));
    } else if (const std::size_t at = line.find("##["); at != std::string::npos) {
      commands.push_back(line.substr(at));
    }
  }
  return commands;
}

/// How GitLab reads the sections of `log`: "section_start:SECONDS:NAME" and
/// "section_end:SECONDS:NAME" anywhere in a line (lines split at LF); an end closes the open
/// section of that name and those opened inside it, and does nothing when none is open. For
/// each line, the names of the sections it lies in once its markers are read.
std::vector<std::vector<std::string>> GitLabSections(const std::string& log) {
  std::vector<std::vector<std::string>> sections;
  std::vector<std::string> open;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    for (std::size_t at = 0; (at = line.find("section_", at)) != std::string::npos; ++at) {
      const bool start = line.compare(at, 14, "section_start:") == 0;
      if (!start && line.compare(at, 12, "section_end:") != 0) continue;
      const std::size_t seconds = at + (start ? 14 : 12);
      const std::size_t colon = line.find(':', seconds);
      if (colon == std::string::npos) continue;
      std::size_t end = colon + 1;
      while (end < line.size() && (std::isalnum(static_cast<unsigned char>(line[end])) ||
                                   line[end] == '_' || line[end] == '.' || line[end] == '-')) {
        ++end;
      }
      const std::string name = line.substr(colon + 1, end - colon - 1);
      if (start) {
        open.push_back(name);
      } else if (auto found = std::find(open.begin(), open.end(), name); found != open.end()) {
        open.erase(found, open.end());
      }
    }
    sections.push_back(open);
  }
  return sections;
}

/// Index of the first line of `lines` beginning with `prefix`, or -1.
int PrefixIndex(const std::vector<std::string>& lines, const std::string& prefix) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].starts_with(prefix)) return static_cast<int>(i);
  }
  return -1;
}

class RunViewTest : public E2ETest {
 protected:
  /// make sets pipe.value once use is seen waiting for it (the log file says so), so the get
  /// of use is always parked; late needs pipe.late, which only a default adapter gives.
  void WritePipeline() {
    Write("model.json", SchemaDocument(R"({"pipe.value":{"type":"string"},)"
                                       R"("pipe.late":{"type":"int"}})"));
    Script("make.sh",
           "i=0\n"
           "until grep -q \"Waiting for resource 'pipe.value'\" bridge.log 2>/dev/null; do\n"
           "  i=$((i+1)); [ $i -gt 3000 ] && exit 7; sleep 0.01\n"
           "done\n"
           "printf '{\"pipe\":{\"value\":\"v\"}}' > \"$1\"\n");
    Script("use.sh", "echo used\n");
    Write("adapters.json", "[" + ScriptAdapter("make", "build", "make.sh", {"pipe.value"}) + "," +
                               ScriptAdapter("use", "build", "use.sh", {}, {"pipe.value"}) + "," +
                               ScriptAdapter("late", "build", "use.sh", {}, {"pipe.late"}) + "," +
                               R"({"name":"late-default","type":"default","stage":"build",)"
                               R"("config":{"set":{"key":"pipe.late","value":3}}})" +
                               "]");
  }
};

TEST_F(RunViewTest, AParkedGetIsRecordedWithItsProducersAndItsAnswer) {
  WritePipeline();
  RunResult run =
      Bridge({"--model", "model.json", "--adapters", "adapters.json", "--stage", "build"});
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  const auto log = Log();
  const int started = LineIndex(log, "[use] INFO: Starting Adapter");
  const int waiting =
      LineIndex(log, "[use] INFO: Waiting for resource 'pipe.value' (producers: make)");
  const int set = LineIndex(log, "[make] INFO: Provided value for resource 'pipe.value'");
  const int received = PrefixIndex(log, "[use] INFO: Received resource 'pipe.value' after ");
  const int finished = LineIndex(log, "[use] INFO: Adapter finished");
  EXPECT_LT(-1, started) << Read("bridge.log");
  EXPECT_LT(started, waiting);
  EXPECT_LT(waiting, set);
  EXPECT_LT(set, received);
  EXPECT_LT(received, finished);
  // The console shows them too, and the default adapter's key says who will give it.
  EXPECT_THAT(run.out, HasSubstr("[use] INFO: Waiting for resource 'pipe.value'"));
  const int lateWait =
      LineIndex(log,
                "[late] INFO: Waiting for resource 'pipe.late' (no producer; waiting for a default "
                "adapter)");
  EXPECT_LT(-1, lateWait) << Read("bridge.log");
  EXPECT_LT(lateWait, PrefixIndex(log, "[late] INFO: Received resource 'pipe.late' after "));
}

TEST_F(RunViewTest, AGetThatIsNeverServedEndsItsWaitWithTheError) {
  Write("model.json", SchemaDocument(R"({"pipe.none":{"type":"string"}})"));
  Script("use.sh", "exit 0\n");
  Write("adapters.json", "[" + ScriptAdapter("use", "build", "use.sh", {}, {"pipe.none"}) + "]");
  RunResult run =
      Bridge({"--model", "model.json", "--adapters", "adapters.json", "--stage", "build"});
  EXPECT_EQ(run.code, 2);
  const auto log = Log();
  const int ended = PrefixIndex(log, "[use] INFO: Stopped waiting for resource 'pipe.none' after ");
  ASSERT_LT(-1, ended) << Read("bridge.log");
  EXPECT_THAT(log[ended], HasSubstr(" s: no value available for pipe.none"));
  EXPECT_LT(ended, PrefixIndex(log, "[use] ERROR: Adapter failed: "));
}

// A flood of lines reaches both logs whole and in order, while the run view, which reads the
// run's events only at its end, still sees every adapter, wait and value.
TEST_F(RunViewTest, AFloodOfLinesReachesBothLogsAndTheRunViewStillSeesTheRun) {
  constexpr int kLines = 100000;
  Write("model.json", SchemaDocument(R"({"pipe.value":{"type":"string"}})"));
  Script("make.sh",
         "i=0\n"
         "until grep -q \"Waiting for resource 'pipe.value'\" bridge.log 2>/dev/null; do\n"
         "  i=$((i+1)); [ $i -gt 3000 ] && exit 7; sleep 0.01\n"
         "done\n"
         "seq 1 " +
             std::to_string(kLines) +
             "\n"
             "printf '{\"pipe\":{\"value\":\"v\"}}' > \"$1\"\n");
  Script("use.sh", "echo used\n");
  Write("adapters.json", "[" + ScriptAdapter("make", "build", "make.sh", {"pipe.value"}) + "," +
                             ScriptAdapter("use", "build", "use.sh", {}, {"pipe.value"}) + "]");
  RunResult run = Bridge({"--model", "model.json", "--adapters", "adapters.json", "--stage",
                          "build", "--junit", "junit.xml"});
  ASSERT_EQ(run.code, 0) << run.err;

  for (const std::vector<std::string>& lines : {Log(), EventLines(run.out)}) {
    int next = 1;
    for (const std::string& line : lines) {
      if (line.starts_with("[make] ") && line.size() > 7 && line[7] >= '0' && line[7] <= '9') {
        ASSERT_EQ(line, "[make] " + std::to_string(next)) << next;
        ++next;
      }
    }
    EXPECT_EQ(next, kLines + 1);
    EXPECT_TRUE(HasLine(lines, "[use] used"));
  }
  EXPECT_THAT(run.err,
              testing::ContainsRegex("\n  make +[0-9.]+ s +[0-9.]+ s  done  pipe.value=v\n"));
  EXPECT_THAT(run.err, testing::ContainsRegex("\n  use +[0-9.]+ s +[0-9.]+ s  done"));
  EXPECT_THAT(run.err, HasSubstr("  2 adapters: 2 done; "));
  const std::string junit = Read("junit.xml");
  EXPECT_THAT(junit, HasSubstr("name=\"make\""));
  EXPECT_THAT(junit, HasSubstr("name=\"use\""));
}

TEST_F(RunViewTest, StderrLinesBecomeEventsInVerboseModeAndTheLogFilesAreNamed) {
  Script("warn.sh", "echo out-line\necho 'warning: w1' >&2\necho 'warning: w2' >&2\n");
  Write("adapters.json", "[" + ScriptAdapter("warn", "build", "warn.sh") + "]");
  for (bool verbose : {false, true}) {
    std::vector<std::string> args = {"--adapters", "adapters.json", "--stage", "build"};
    if (verbose) args.push_back("--verbose");
    RunResult run = Bridge(args);
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    const auto log = Log();
    const int out = LineIndex(log, "[warn] out-line");
    const int w1 = LineIndex(log, "[warn] stderr: warning: w1");
    const int w2 = LineIndex(log, "[warn] stderr: warning: w2");
    EXPECT_LT(-1, out);
    if (verbose) {
      EXPECT_LT(out, w1) << Read("bridge.log");
      EXPECT_EQ(w1 + 1, w2);
      EXPECT_THAT(run.out, HasSubstr("[warn] stderr: warning: w1\n"));
    } else {
      EXPECT_EQ(w1, -1);
      EXPECT_THAT(run.out, Not(HasSubstr("stderr: warning")));
    }
    // The command's end names both log files; the line stays off the console unless --debug.
    const int ended = PrefixIndex(log,
                                  "[warn] DEBUG: Command ended with exit status 0; standard "
                                  "output in ");
    ASSERT_LT(-1, ended) << Read("bridge.log");
    EXPECT_THAT(log[ended], HasSubstr("/.bridge/warn/"));
    EXPECT_THAT(log[ended], HasSubstr("-stderr"));
    EXPECT_THAT(run.out, Not(HasSubstr("Command ended")));
  }
}

TEST_F(RunViewTest, CiServicesGetFoldedBlocksAndAnnotationsBesideUnchangedLines) {
  Script("out.sh", "echo first line\necho 'second: 100%'\n");
  Script("bad.sh", "echo bad says\nexit 4\n");
  Write("adapters.json", "[" + ScriptAdapter("out", "build", "out.sh") + "," +
                             ScriptAdapter("bad", "build", "bad.sh") + "]");
  const std::vector<std::string> args = {"--adapters", "adapters.json", "--stage", "build"};
  RunResult plain = Bridge(args);
  ASSERT_EQ(plain.code, 2);
  std::vector<std::string> plainLines = EventLines(plain.out);
  std::sort(plainLines.begin(), plainLines.end());

  const std::string esc = "\x1b[0K";
  struct Case {
    std::string env;
    std::function<bool(const std::string&)> added;
  };
  for (const Case& c : std::vector<Case>{
           {"GITHUB_ACTIONS=true", [](const std::string& line) { return line.starts_with("::"); }},
           {"GITLAB_CI=true",
            [&](const std::string& line) { return line.starts_with(esc + "section_"); }}}) {
    RunResult run = Bridge(args, {c.env, "GITHUB_STEP_SUMMARY=" + Path("step.md")});
    ASSERT_EQ(run.code, 2) << c.env;
    const std::vector<std::string> lines = EventLines(run.out);
    // Without the added lines, the console holds exactly what it holds outside CI.
    std::vector<std::string> kept;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(kept),
                 [&](const std::string& line) { return !c.added(line); });
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, plainLines) << c.env << "\n" << run.out;

    const int first = LineIndex(lines, "[out] first line");
    ASSERT_GT(first, 0) << run.out;
    EXPECT_EQ(lines[first + 1], "[out] second: 100%");
    if (c.env.starts_with("GITHUB")) {
      // The tool's lines between stop-commands markers, inside the group.
      EXPECT_EQ(lines[first - 2], "::group::out output");
      EXPECT_THAT(lines[first - 1], testing::MatchesRegex("::stop-commands::[0-9a-f]{32}"));
      EXPECT_EQ(lines[first + 2], "::" + lines[first - 1].substr(17) + "::");
      EXPECT_EQ(lines[first + 3], "::endgroup::");
      const int failed = PrefixIndex(lines, "[bad] ERROR: Adapter failed: ");
      ASSERT_GE(failed, 0);
      EXPECT_EQ(lines[failed + 1], "::error title=bad failed::Adapter failed: exit status 4");
    } else {
      EXPECT_THAT(lines[first - 1],
                  testing::MatchesRegex(".\\[0Ksection_start:[0-9]+:bridge_[0-9a-f]{16}_[0-9]+_"
                                        "out\\[collapsed=true\\]\r.\\[0Kout output"));
      EXPECT_THAT(
          lines[first + 2],
          testing::MatchesRegex(".\\[0Ksection_end:[0-9]+:bridge_[0-9a-f]{16}_[0-9]+_out\r.\\[0K"));
      EXPECT_EQ(PrefixIndex(lines, "::"), -1);
    }
  }
  // The step summary is GitHub's alone.
  const std::string step = Read("step.md");
  EXPECT_THAT(step, HasSubstr("| adapter | result | time | waited | details |\n"));
  EXPECT_THAT(step, testing::ContainsRegex("\\| bad \\| failed \\| [0-9.]+ s \\| [0-9.]+ s \\| "
                                           "exit status 4 \\(log \\.bridge/bad/"));
  EXPECT_EQ(step.find("### bridge run"), step.rfind("### bridge run"));
}

// A tool that prints workflow commands and section markers every way the services' readers
// find them, fails quoting them on standard error, and adds an adapter whose name holds them:
// read as the runner reads the log, only bridge's own groups and annotations are carried out,
// and on GitLab no line a tool prints closes bridge's section.
class HostileOutputTest : public RunViewTest {
 protected:
  void SetUp() override {
    RunViewTest::SetUp();
    Script("hostile.sh",
           "printf 'plain\\r::error title=forged failed::forged one\\n'\n"
           "printf 'mid ##[error]forged two\\n'\n"
           "printf '\\r::stop-commands::tok\\n::endgroup::\\n'\n"
           "printf 'crlf\\r\\n  ::warning::forged three\\n'\n"
           "printf 'x section_end:1:bridge_1_hostile\\r\\n'\n"
           "printf 'y \\033[0Ksection_end:1:bridge_2_hostile\\r\\033[0K\\n'\n"
           "printf 'still hostile\\n'\n"
           "printf '{\"adapters\":[{\"name\":\"added\\\\r::error title=forged::six ##[error]x\","
           "\"type\":\"ConfiguredExecutable\",\"stage\":\"build\","
           "\"config\":{\"command\":[\"false\"]}}]}' > \"$1\"\n"
           "printf '##[error]forged four\\n::error::forged five\\r::notice::seven\\n' >&2\n"
           "exit 3\n");
    Script("after.sh", "echo after says\nexit 4\n");
    Write("adapters.json", "[" + ScriptAdapter("hostile", "build", "hostile.sh") + "]");
    Write("after.json", "[" + ScriptAdapter("after", "later", "after.sh") + "]");
  }

  RunResult RunIn(const std::string& service) {
    return Bridge({"--adapters", "adapters.json", "--adapters", "after.json", "--stage", "build",
                   "--stage", "later", "--verbose"},
                  {service});
  }
};

TEST_F(HostileOutputTest, GitHubCarriesOutOnlyBridgesOwnCommands) {
  RunResult run = RunIn("GITHUB_ACTIONS=true");
  ASSERT_EQ(run.code, 2) << run.out << run.err;
  std::vector<std::string> groups;
  std::vector<std::string> errors;
  int open = 0;
  for (const std::string& command : GitHubCommands(run.out)) {
    if (command.starts_with("group::")) {
      EXPECT_EQ(open++, 0) << command;
      groups.push_back(command.substr(7));
    } else if (command == "endgroup::") {
      EXPECT_EQ(--open, 0);
    } else {
      ASSERT_TRUE(command.starts_with("error title=")) << command << "\n" << run.out;
      errors.push_back(command.substr(12, command.find("::") - 12));
    }
  }
  EXPECT_EQ(open, 0);
  // The adapters run at once: their blocks come in either order (and a block whose standard
  // error lines the console reaches later is a group of its own).
  std::sort(groups.begin(), groups.end());
  groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
  std::sort(errors.begin(), errors.end());
  EXPECT_EQ(groups, (std::vector<std::string>{"after output", "hostile output"})) << run.out;
  // One annotation for each failed adapter, the name written with its CR escaped.
  EXPECT_EQ(errors, (std::vector<std::string>{"added%0D%3A%3Aerror title=forged%3A%3Asix "
                                              "##[error]x failed",
                                              "after failed", "hostile failed"}))
      << run.out;
  // The tool's lines are shown as they are.
  EXPECT_THAT(run.out, HasSubstr("[hostile] plain\r::error title=forged failed::forged one\n"));
  EXPECT_THAT(run.out, HasSubstr("[hostile] still hostile\n"));
  // The summary on standard error: rows on one line each, nothing carried out.
  EXPECT_EQ(GitHubCommands(run.err), std::vector<std::string>{}) << run.err;
  EXPECT_THAT(run.err, HasSubstr("  added\\r::error title=forged::six ##[error]x  "));
  EXPECT_THAT(run.err, HasSubstr("| ::error::forged five\\r::notice::seven\n"));
}

TEST_F(HostileOutputTest, GitLabSectionsAreClosedByBridgeAlone) {
  RunResult run = RunIn("GITLAB_CI=true");
  ASSERT_EQ(run.code, 2) << run.out << run.err;
  std::vector<std::string> lines;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const auto sections = GitLabSections(run.out);
  ASSERT_EQ(sections.size(), lines.size());
  std::string hostileSection;
  int toolLines = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("] still hostile") == std::string::npos &&
        lines[i].find("] plain") == std::string::npos) {
      continue;
    }
    ++toolLines;
    // After the tool's own end markers its lines are still in bridge's section.
    ASSERT_EQ(sections[i].size(), 1u) << lines[i] << "\n" << run.out;
    EXPECT_THAT(sections[i][0], testing::MatchesRegex("bridge_[0-9a-f]{16}_[0-9]+_hostile"));
    hostileSection = sections[i][0];
  }
  EXPECT_EQ(toolLines, 2);
  // Bridge's own end marker closes it, and every section is closed at the end.
  int closed = -1;
  for (std::size_t i = 0; i < lines.size() && closed < 0; ++i) {
    if (lines[i].starts_with("\x1b[0Ksection_end:") &&
        lines[i].find(":" + hostileSection + "\r") != std::string::npos) {
      closed = static_cast<int>(i);
    }
  }
  ASSERT_GT(closed, 0) << run.out;
  EXPECT_EQ(sections[closed - 1], std::vector<std::string>{hostileSection});
  EXPECT_TRUE(sections[closed].empty());
  EXPECT_TRUE(sections.back().empty());
  // The random part is the run's: every section of this run has it, the next run another.
  const std::string part = "_" + hostileSection.substr(7, 16) + "_";
  for (const std::string& line : lines) {
    if (line.starts_with("\x1b[0Ksection_")) {
      EXPECT_THAT(line, HasSubstr(part));
    }
  }
  RunResult again = RunIn("GITLAB_CI=true");
  EXPECT_THAT(again.out, HasSubstr("section_start:"));
  EXPECT_THAT(again.out, Not(HasSubstr(part)));
}

TEST_F(RunViewTest, TheLiveLineIsRedrawnOnATerminalAndClearedAtTheEnd) {
  // slow goes on once the terminal has seen the line twice; after waits for its key meanwhile.
  Write("model.json", SchemaDocument(R"({"k.v":{"type":"string"}})"));
  Script("slow.sh",
         "i=0; until [ -f go ]; do i=$((i+1)); [ $i -gt 3000 ] && exit 7; sleep 0.01; done\n"
         "printf '{\"k\":{\"v\":\"x\"}}' > \"$1\"\n");
  Script("after.sh", "echo after ran\n");
  Write("adapters.json", "[" + ScriptAdapter("slow", "build", "slow.sh", {"k.v"}) + "," +
                             ScriptAdapter("after", "build", "after.sh", {}, {"k.v"}) + "]");
  auto underTerminal = [&](std::vector<std::string> env, std::vector<std::string> extra) {
    std::filesystem::remove(Path("go"));
    std::vector<std::string> args = {PTY_PROGRESS_PATH, BRIDGE_PATH, Path("")};
    args.insert(args.end(), env.begin(), env.end());
    args.insert(args.end(),
                {"--", "--model", "model.json", "--adapters", "adapters.json", "--stage", "build"});
    args.insert(args.end(), extra.begin(), extra.end());
    RunResult run = Run("python3", args);
    EXPECT_EQ(run.code, 0) << run.err;
    return run.out;
  };
  const std::string live = underTerminal({}, {});
  EXPECT_THAT(live, testing::ContainsRegex("draws ([2-9]|[0-9][0-9]+)\n")) << live;
  EXPECT_THAT(live, testing::ContainsRegex("line \\[0/2 done, 1 running, 1 waiting\\] .*"
                                           "after waiting for k.v"));
  EXPECT_THAT(live, HasSubstr("colour\n"));
  EXPECT_THAT(live, HasSubstr("cleared\n"));
  EXPECT_THAT(live, HasSubstr("stdout-clean\nexit 0\n"));

  const std::string plain = underTerminal({"NO_COLOR=1"}, {});
  EXPECT_THAT(plain, HasSubstr("cleared\n"));
  EXPECT_THAT(plain, Not(HasSubstr("colour")));

  const std::string never = underTerminal({}, {"--progress=never"});
  EXPECT_THAT(never, HasSubstr("draws 0\n"));
  EXPECT_THAT(never, HasSubstr("stdout-clean\nexit 0\n"));
}

TEST_F(RunViewTest, TheShippedExampleIsSummedUpAndReported) {
  for (const char* name : {"schema.json", "adapters.json", "scripts", "src", "VERSION"}) {
    std::filesystem::copy(std::filesystem::path(EXAMPLES_DIR) / name, Path(name),
                          std::filesystem::copy_options::recursive);
  }
  const std::string tollgateDir = std::filesystem::path(TOLLGATE_PATH).parent_path().string();
  RunResult run = Bridge({"--model", "schema.json", "--adapters", "adapters.json", "--stage",
                          "build", "--stage", "report", "--report", "report.html"},
                         {"PATH=" + tollgateDir + ":/usr/bin:/bin"});
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  const std::string& err = run.err;
  EXPECT_THAT(err, testing::ContainsRegex(
                       "\n  project-info +[0-9.]+ s +[0-9.]+ s  done  project.name=example-app, "
                       "project.version=1.4.2\n"));
  EXPECT_THAT(err,
              testing::ContainsRegex("\n  trigger-check .* done  environment.scan.pull=false\n"));
  EXPECT_THAT(err, testing::ContainsRegex("\n  lint .* done  lint.findings=3\n"));
  EXPECT_THAT(err, testing::ContainsRegex("\n  lint-limit .* done  lint.limit=5\n"));
  EXPECT_THAT(err, HasSubstr("  5 adapters: 5 done; "));
  EXPECT_THAT(err, HasSubstr("  exit code 0: all adapters succeeded\n"));
  // The report's graph holds the example's dependencies: lint feeds report its findings.
  const std::string html = Read("report.html");
  EXPECT_THAT(html, HasSubstr("<title>lint \u2192 report: lint.findings</title>"));
  EXPECT_THAT(html, HasSubstr("<title>project-info \u2192 lint: project.name</title>"));
}

class FailingRunTest : public RunViewTest {
 protected:
  /// make fails after a line on stderr; use needs its key and is skipped; keep succeeds with a
  /// plain and a sensitive value.
  void SetUp() override {
    RunViewTest::SetUp();
    Write("model.json", SchemaDocument(R"({"pipe.value":{"type":"string"},)"
                                       R"("keep.plain":{"type":"string"},)"
                                       R"("keep.token":{"type":"string","isSensitive":true}})"));
    Script("make.sh",
           "echo 'compiling <main.c> & more' >&2\necho 'main.c:3: error: boom' >&2\nexit 3\n");
    Script("use.sh", "exit 0\n");
    Script("keep.sh", "printf '{\"keep\":{\"plain\":\"shown\",\"token\":\"s3cret\"}}' > \"$1\"\n");
    Write("adapters.json",
          "[" + ScriptAdapter("make", "build", "make.sh", {"pipe.value"}) + "," +
              ScriptAdapter("use", "test", "use.sh", {}, {"pipe.value"}) + "," +
              ScriptAdapter("keep", "build", "keep.sh", {"keep.plain", "keep.token"}) + "]");
  }

  RunResult RunIt(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--model", "model.json", "--adapters", "adapters.json",
                                     "--stage", "build",      "--stage",    "test"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Bridge(args);
  }

  /// What report_check.py reads of a report file.
  std::string Check(const std::string& kind, const std::string& file) {
    RunResult check = Run("python3", {REPORT_CHECK_PATH, kind, file});
    EXPECT_EQ(check.code, 0) << check.err;
    return check.out;
  }
};

// A tool that prints every kind of code point the report formats forbid, beside neighbours they
// allow, under a name that holds some: both reports still parse, each with only what its own
// format forbids replaced by U+FFFD.
TEST_F(FailingRunTest, ReportsParseWhateverAToolPrints) {
  // C0 controls, DEL, U+0085, U+FDD0, U+FDEF, U+FFFE, U+FFFF, U+1FFFE, U+10FFFF, a byte that is
  // not UTF-8; then U+00A0, U+FDCF, U+FDF0, U+FFFD, U+10FFFD, a tab.
  Script(
      "odd.sh",
      "printf 'bad \\001\\014\\037\\177 \\302\\205 \\357\\267\\220\\357\\267\\257 "
      "\\357\\277\\276\\357\\277\\277 \\360\\237\\277\\276\\364\\217\\277\\277 \\377 end\\n' >&2\n"
      "printf 'good \\302\\240 \\357\\267\\217\\357\\267\\260 \\357\\277\\275 "
      "\\364\\217\\277\\275 \\t end\\n' >&2\nexit 3\n");
  Write("adapters.json", "[" + ScriptAdapter("odd\u0085name\uFFFE", "build", "odd.sh") + "]");
  RunResult run = Bridge({"--adapters", "adapters.json", "--stage", "build", "--junit", "junit.xml",
                          "--report", "report.html"});
  ASSERT_EQ(run.code, 2) << run.err;

  const std::string junit = Check("junit", Path("junit.xml"));
  EXPECT_THAT(junit, HasSubstr("totals errors=0 failures=1 skipped=0 tests=1\n"));
  RunResult lint = Run("xmllint", {"--noout", Path("junit.xml")});
  EXPECT_EQ(lint.code, 0) << lint.err;
  const std::string fffd = "\uFFFD";
  const std::string xml = Read("junit.xml");
  // XML forbids the C0 controls, U+FFFE and U+FFFF; the C1 controls and the other
  // noncharacters are characters there.
  EXPECT_THAT(xml, HasSubstr("name=\"odd\u0085name" + fffd + "\""));
  EXPECT_THAT(xml, HasSubstr("bad " + fffd + fffd + fffd + fffd + " \u0085 \uFDD0\uFDEF " + fffd +
                             fffd + " \U0001FFFE\U0010FFFF " + fffd + " end\n"));
  EXPECT_THAT(xml, HasSubstr("good \u00A0 \uFDCF\uFDF0 \uFFFD \U0010FFFD \t end\n"));

  // HTML also counts the C1 controls and every noncharacter as parse errors.
  Check("html", Path("report.html"));
  const std::string html = Read("report.html");
  EXPECT_THAT(html, HasSubstr("odd" + fffd + "name" + fffd));
  EXPECT_THAT(html, HasSubstr("bad " + fffd + fffd + fffd + fffd + " " + fffd + " " + fffd + fffd +
                              " " + fffd + fffd + " " + fffd + fffd + " " + fffd + " end\n"));
  EXPECT_THAT(html, HasSubstr("good \u00A0 \uFDCF\uFDF0 \uFFFD \U0010FFFD \t end\n"));
}

TEST_F(FailingRunTest, TheSummaryShowsFailuresWithTheirLogsAndSkipsTheirConsumers) {
  RunResult run = RunIt();
  ASSERT_EQ(run.code, 2) << run.err;
  EXPECT_THAT(run.out, Not(HasSubstr("Summary")));
  const std::string& err = run.err;
  EXPECT_THAT(err, HasSubstr("\nSummary\n"));
  EXPECT_THAT(err, testing::ContainsRegex("\n  make +[0-9.]+ s +[0-9.]+ s  failed\n"));
  // The exit status once, at the head of the failure line; the log on the next.
  EXPECT_THAT(err, testing::ContainsRegex("failed\n +exit status 3: main.c:3: error: boom\n +log "
                                          "\\.bridge/make/"));
  EXPECT_THAT(err, HasSubstr("| main.c:3: error: boom\n"));
  EXPECT_THAT(err, HasSubstr("  skipped: needs pipe.value (make failed)\n"));
  EXPECT_THAT(err, HasSubstr("done  keep.plain=shown, keep.token=****\n"));
  EXPECT_THAT(err, Not(HasSubstr("s3cret")));
  EXPECT_THAT(err, HasSubstr("  3 adapters: 1 done, 1 failed, 1 skipped; "));
  // The reason counts as the totals do.
  EXPECT_THAT(err, HasSubstr("  exit code 2: 1 adapter failed, 1 skipped\n"));

  RunResult quiet = RunIt({"--no-summary"});
  EXPECT_EQ(quiet.code, 2);
  EXPECT_THAT(quiet.err, Not(HasSubstr("Summary")));
}

TEST_F(FailingRunTest, TheReportFilesReadAsTheirConsumersReadThem) {
  RunResult run =
      RunIt({"--junit", "out/junit.xml", "--trace", "trace.json", "--report", "report.html"});
  ASSERT_EQ(run.code, 2) << run.err;
  // A report that cannot be written is an error of the run's log; the others are still written.
  EXPECT_TRUE(HasLine(Log(),
                      "[Bridge] ERROR: Unable to write the JUnit report to out/junit.xml: "
                      "open out/junit.xml: no such file or directory") ||
              PrefixIndex(Log(),
                          "[Bridge] ERROR: Unable to write the JUnit report to "
                          "out/junit.xml: ") >= 0)
      << Read("bridge.log");
  MakeDir("out");
  run = RunIt({"--junit", "out/junit.xml", "--trace", "trace.json", "--report", "report.html"});
  ASSERT_EQ(run.code, 2) << run.err;

  const std::string junit = Check("junit", Path("out/junit.xml"));
  EXPECT_THAT(junit, HasSubstr("failure build/make: exit status 3: main.c:3: error: boom\n"));
  EXPECT_THAT(junit, HasSubstr("  | compiling <main.c> & more\n"));
  EXPECT_THAT(junit, HasSubstr("passed build/keep\n"));
  EXPECT_THAT(junit, HasSubstr("skipped test/use: needs pipe.value (make failed)\n"));
  EXPECT_THAT(junit, HasSubstr("totals errors=0 failures=1 skipped=1 tests=3\n"));

  const std::string trace = Check("trace", Path("trace.json"));
  EXPECT_THAT(trace, HasSubstr("make failed: running\n"));
  EXPECT_THAT(trace, HasSubstr("use skipped: running waiting for pipe.value[pipe.value]"));

  const std::string page = Check("html", Path("report.html"));
  EXPECT_THAT(page, HasSubstr("svg timeline graph\n"));
  for (const char* adapter : {"make", "use", "keep"}) {
    EXPECT_THAT(page, HasSubstr(std::string("bar ") + adapter + "\n"));
    EXPECT_THAT(page, HasSubstr(std::string("node ") + adapter + "\n"));
  }
  EXPECT_THAT(page, Not(HasSubstr("external")));
  const std::string html = Read("report.html");
  EXPECT_THAT(html, HasSubstr("main.c:3: error: boom"));
  EXPECT_THAT(html, HasSubstr("skipped: needs pipe.value (make failed)"));
  EXPECT_THAT(html, Not(HasSubstr("s3cret")));

  // A browser draws it: headless Chromium makes a screenshot of the page.
  RunResult shot = Run("bash", {RENDER_REPORT_PATH, Path("report.html"), Path("shot.png")},
                       {"HOME=" + Path("")});
  ASSERT_EQ(shot.code, 0) << shot.err;
  EXPECT_TRUE(Read("shot.png").starts_with("\x89PNG\r\n\x1a\n"));
}

TEST_F(RunViewTest, ABrokenBuildIsAFailedTestAndSaysWhoBrokeIt) {
  Write("model.json", SchemaDocument(R"({"gate.summary":{"type":"string"},)"
                                     R"("gate.count":{"type":"int"}})"));
  Script(
      "gate.sh",
      R"(printf '{"gate":{"summary":"9 findings, at most 5","count":9},"bridge":{"break":true}}' > "$1")"
      "\n");
  Script("ok.sh", "exit 0\n");
  Write("adapters.json",
        "[" + ScriptAdapter("gate", "report", "gate.sh", {"gate.*", "bridge.break"}) + "," +
            ScriptAdapter("ok", "other", "ok.sh") + "]");
  auto junit = [&] {
    RunResult check = Run("python3", {REPORT_CHECK_PATH, "junit", Path("junit.xml")});
    EXPECT_EQ(check.code, 0) << check.err;
    return check.out;
  };
  struct Case {
    std::vector<std::string> more;
    std::string who;
    std::string reason;  // as the summary shows it
  };
  const std::vector<Case> cases = {
      {{"--stage", "report"}, "gate", " (gate.summary=9 findings, at most 5)"},
      // Set from outside: the word names itself and gives no reason.
      {{"--stage", "other", "bridge.break=true"}, "Command line argument", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    std::vector<std::string> args = {"--model", "model.json", "--adapters", "adapters.json",
                                     "--junit", "junit.xml",  "--report",   "report.html"};
    args.insert(args.end(), c.more.begin(), c.more.end());
    RunResult run = Bridge(args);
    ASSERT_EQ(run.code, 8) << run.out << run.err;
    const std::string broken = "the build was broken by " + c.who + c.reason;
    EXPECT_THAT(run.err, HasSubstr("  exit code 8: 'bridge.break' is true: " + broken + "\n"));
    const std::string report = junit();
    EXPECT_THAT(report, HasSubstr("failure bridge/bridge.break: " + broken + "\n  | " + c.who +
                                  " set bridge.break to true\n"));
    if (!c.reason.empty()) {
      EXPECT_THAT(report, HasSubstr("\n  | gate.summary=9 findings, at most 5\n"));
    }
    EXPECT_THAT(report, HasSubstr("failures=1"));
    EXPECT_THAT(Read("report.html"), HasSubstr("the build was broken by " + c.who));
  }
}

}  // namespace
}  // namespace e2e
