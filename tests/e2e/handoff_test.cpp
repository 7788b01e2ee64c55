// Handing a run on to the next CI job or tool: --get-json, --export, the exchange file's path in
// an environment variable, and --jobs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "e2e_support.h"

namespace e2e {
namespace {

using testing::HasSubstr;
using testing::Not;

class HandoffTest : public E2ETest {
 protected:
  // Declares the resources of the tests in .bridge/schema.json by a full run, as a real first
  // job does, and then lays `state` down as its state file.
  void DeclareAndWriteState(const std::string& state) {
    Write("model.json",
          SchemaDocument(R"({"project.name":{"type":"string"},)"
                         R"("project.notes":{"type":"string"},)"
                         R"("project.info":{"type":"string"},)"
                         R"("deploy.token":{"type":"string","isSensitive":true},)"
                         R"("build.count":{"type":"int"},"build.ratio":{"type":"float"},)"
                         R"("build.ok":{"type":"bool"},"build.tags":{"type":"[]string"},)"
                         R"("build.weights":{"type":"[]float"}})"));
    RunResult declare = Bridge({"--model", "model.json"});
    ASSERT_EQ(declare.code, 0) << declare.out;
    Write("bridge_state.json", state);
  }

  static constexpr const char* kState =
      R"({"data":{"project":{"name":"\"app\" <1>","notes":"line one\nline two",)"
      R"("info":{"b":[1,2],"a":"z"}},"deploy":{"token":"s3cret"},)"
      R"("build":{"count":-3,"ratio":0.5,"ok":true,"tags":["a","b c"],"weights":[0.25,1.5]}},)"
      R"("adapters":null})";
};

TEST_F(HandoffTest, GetJsonPrintsEveryKindOfValueAsCompactJson) {
  ASSERT_NO_FATAL_FAILURE(DeclareAndWriteState(kState));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"project.name", R"("\"app\" \u003c1\u003e")"},
      {"PROJECT_NOTES", R"("line one\nline two")"},
      {"project.info", R"({"a":"z","b":[1,2]})"},
      {"build.count", "-3"},
      {"build.ratio", "0.5"},
      {"build.ok", "true"},
      {"build.tags", R"(["a","b c"])"},
      {"build.weights", "[0.25,1.5]"},
  };
  for (const auto& [key, json] : cases) {
    RunResult run = Bridge({"--get-json", key});
    EXPECT_EQ(run.code, 0) << key << run.err;
    EXPECT_EQ(run.out, json) << key;
    EXPECT_EQ(run.err, "") << key;
  }
  // --get keeps its own rules: no text form for a list.
  RunResult list = Bridge({"--get", "build.tags"});
  EXPECT_EQ(list.code, 9);
  EXPECT_EQ(list.err, "unable to convert resource value for output\n");
}

TEST_F(HandoffTest, GetFailuresForValuesNoSchemaHereDeclares) {
  Write("bridge_state.json", kState);
  for (const char* shortcut : {"--get", "--get-json"}) {
    RunResult run = Bridge({shortcut, "build.count"});
    EXPECT_EQ(run.code, 9);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, HasSubstr("unable to retrieve resource build.count: no resource named "
                                   "build.count\nThe state file holds a value for build.count, "
                                   "but no schema declares it here"));
    EXPECT_THAT(run.err, HasSubstr("carry that run's .bridge/ directory"));
  }
  // A key the file does not hold gets no hint.
  RunResult absent = Bridge({"--get-json", "build.other"});
  EXPECT_EQ(absent.code, 9);
  EXPECT_EQ(absent.err, "unable to retrieve resource build.other: no resource named build.other\n");
  RunResult words = Bridge({"--get-json"});
  EXPECT_EQ(words.code, 9);
  EXPECT_EQ(words.err,
            "invalid arguments provided for --get-json.\nPlease see --help for more "
            "information.\n[]\n");
}

TEST_F(HandoffTest, ExportFromAStateFileInBothFormats) {
  ASSERT_NO_FATAL_FAILURE(DeclareAndWriteState(kState));
  RunResult dotenv = Bridge({"--export", "dotenv", "build.env"});
  EXPECT_EQ(dotenv.code, 0) << dotenv.err;
  EXPECT_EQ(dotenv.out, "");
  EXPECT_EQ(Read("build.env"),
            "BUILD_COUNT=-3\n"
            "BUILD_OK=true\n"
            "BUILD_RATIO=0.5\n"
            "BUILD_TAGS=[\"a\",\"b c\"]\n"
            "BUILD_WEIGHTS=[0.25,1.5]\n"
            "PROJECT_INFO={\"a\":\"z\",\"b\":[1,2]}\n"
            "PROJECT_NAME=\"app\" <1>\n");
  EXPECT_THAT(dotenv.err, HasSubstr("WARNING: 1 sensitive value(s) left out of the export to "
                                    "build.env"));
  EXPECT_THAT(dotenv.err, HasSubstr("1 value(s) left out of the export to build.env, which the "
                                    "format cannot hold (a line break, white space at either "
                                    "end, or a byte that is not UTF-8): project.notes"));

  Write("out.txt", "earlier=1");
  RunResult github = Bridge({"--export", "github", "out.txt", "bridge_state.json"});
  EXPECT_EQ(github.code, 0) << github.err;
  const std::string written = Read("out.txt");
  // Appended to what the file held; the line feed in a value takes the delimiter form.
  EXPECT_TRUE(written.starts_with("earlier=1\nBUILD_COUNT=-3\n")) << written;
  EXPECT_THAT(written, HasSubstr("PROJECT_NAME=\"app\" <1>\n"));
  EXPECT_EQ(written.find("s3cret"), std::string::npos);
  const std::size_t open = written.find("PROJECT_NOTES<<");
  ASSERT_NE(open, std::string::npos) << written;
  const std::size_t eol = written.find('\n', open);
  const std::string delimiter = written.substr(open + 15, eol - open - 15);
  EXPECT_FALSE(delimiter.empty());
  EXPECT_EQ(written.substr(eol + 1), "line one\nline two\n" + delimiter + "\n") << written;
  EXPECT_THAT(github.err, HasSubstr("1 sensitive value(s) left out"));
  EXPECT_THAT(github.err, testing::Not(HasSubstr("cannot hold")));
}

/// The variables GitLab makes of a dotenv report: each line read as `^(.*?)=(.*)$`, white space
/// stripped from both ends of the key and of the value, quotes kept.
std::map<std::string, std::string> GitLabDotenv(const std::string& text) {
  const auto strip = [](std::string s) {
    const char* space = " \t\n\v\f\r";
    const std::size_t begin = s.find_first_not_of(space);
    if (begin == std::string::npos) return std::string();
    return s.substr(begin, s.find_last_not_of(space) - begin + 1);
  };
  std::map<std::string, std::string> variables;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const std::size_t equals = line.find('=');
    EXPECT_NE(equals, std::string::npos) << line;
    if (equals == std::string::npos) continue;
    variables[strip(line.substr(0, equals))] = strip(line.substr(equals + 1));
  }
  return variables;
}

// Every value GitLab can carry arrives as it is; the others are left out with a WARNING; a value
// GitLab may expand is named; --export-keys chooses what goes in, and a file past GitLab's
// default limits is warned about once.
TEST_F(HandoffTest, DotenvValuesArriveAsGitLabReadsThem) {
  const std::vector<std::pair<std::string, bool>> values = {
      {"x # y", true},
      {"\"quoted\"", true},
      {"'single'", true},
      {"a=b=c", true},
      {"tab\tinside", true},
      {"#start", true},
      {"", true},
      {"cost $HOME", true},
      {"%PATH% here", true},
      {" leading", false},
      {"trailing ", false},
      {"tab\t", false},
      {"two\nlines", false},
      {"carriage\rreturn", false},
  };
  std::string schema = "{";
  json::Document data = json::Document::object();
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) schema += ",";
    schema += "\"v.k" + std::to_string(i) + "\":{\"type\":\"string\"}";
    data["v"]["k" + std::to_string(i)] = values[i].first;
  }
  Write("model.json", SchemaDocument(schema + "}"));
  ASSERT_EQ(Bridge({"--model", "model.json"}).code, 0);
  Write("bridge_state.json", json::Document{{"data", data}, {"adapters", nullptr}}.dump());

  RunResult run = Bridge({"--export", "dotenv", "vars.env"});
  ASSERT_EQ(run.code, 0) << run.err;
  const auto read = GitLabDotenv(Read("vars.env"));
  std::vector<std::string> leftOut;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string name = "V_K" + std::to_string(i);
    if (values[i].second) {
      EXPECT_EQ(read.count(name), 1u) << name;
      if (read.count(name) == 1) {
        EXPECT_EQ(read.at(name), values[i].first) << name;
      }
    } else {
      EXPECT_EQ(read.count(name), 0u) << name;
      leftOut.push_back("v.k" + std::to_string(i));
    }
  }
  EXPECT_EQ(leftOut.size(), 5u);
  EXPECT_THAT(run.err, HasSubstr("WARNING: 5 value(s) left out of the export to vars.env, which "
                                 "the format cannot hold (a line break, white space at either "
                                 "end, or a byte that is not UTF-8): v.k10 v.k11 v.k12 v.k13 "
                                 "v.k9\n"));
  EXPECT_THAT(run.err, HasSubstr("WARNING: 2 value(s) in the export to vars.env hold \"$\" or "
                                 "\"%NAME%\", which GitLab reads as references to other variables "
                                 "and may expand in later jobs: v.k7 v.k8\n"));
  EXPECT_THAT(run.err, Not(HasSubstr("limits")));

  // Chosen by patterns, as "optional" names them; a pattern that chooses nothing is named.
  RunResult chosen = Bridge({"--export", "dotenv", "some.env", "--export-keys", "v.k0",
                             "--export-keys", "V_K1", "--export-keys", "w.*"});
  ASSERT_EQ(chosen.code, 0) << chosen.err;
  EXPECT_EQ(Read("some.env"), "V_K0=x # y\nV_K1=\"quoted\"\n");
  EXPECT_THAT(chosen.err, HasSubstr("WARNING: --export-keys w.* matches no value exported to "
                                    "some.env\n"));
  EXPECT_THAT(chosen.err, Not(HasSubstr("left out")));
  RunResult noPattern = Bridge({"--export", "dotenv", "some.env", "--export-keys"});
  EXPECT_EQ(noPattern.code, 9);
  EXPECT_THAT(noPattern.err, HasSubstr("--export-keys must be followed by a pattern"));

  // Past 20 variables or 5 KiB: one warning; the file is still written whole.
  for (const auto& [count, length] : std::vector<std::pair<int, std::size_t>>{{21, 1}, {3, 2000}}) {
    std::string wide = "{";
    json::Document many = json::Document::object();
    for (int i = 0; i < count; ++i) {
      if (i > 0) wide += ",";
      wide += "\"w.k" + std::to_string(i) + "\":{\"type\":\"string\"}";
      many["w"]["k" + std::to_string(i)] = std::string(length, 'x');
    }
    std::filesystem::remove_all(Path(".bridge"));
    Write("model.json", SchemaDocument(wide + "}"));
    ASSERT_EQ(Bridge({"--model", "model.json"}).code, 0);
    Write("bridge_state.json", json::Document{{"data", many}, {"adapters", nullptr}}.dump());
    RunResult big = Bridge({"--export", "dotenv", "big.env"});
    ASSERT_EQ(big.code, 0) << big.err;
    EXPECT_EQ(GitLabDotenv(Read("big.env")).size(), static_cast<std::size_t>(count));
    const std::string warning =
        "WARNING: The export to big.env holds " + std::to_string(count) + " variable(s) in " +
        std::to_string(Read("big.env").size()) +
        " bytes, past GitLab's default limits of a dotenv report (20 variables, 5120 bytes): "
        "GitLab may refuse it; choose what is exported with --export-keys\n";
    EXPECT_THAT(big.err, HasSubstr(warning));
    EXPECT_EQ(big.err.find("past GitLab"), big.err.rfind("past GitLab"));
  }
}

TEST_F(HandoffTest, ExportShortcutFailures) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--export"},
                                               {"--export", "dotenv"},
                                               {"--export", "dotenv", "a", "b", "c"}}) {
    RunResult run = Bridge(args);
    EXPECT_EQ(run.code, 9);
    EXPECT_THAT(run.err, HasSubstr("invalid arguments provided for --export."));
  }
  RunResult format = Bridge({"--export", "yaml", "out.yml"});
  EXPECT_EQ(format.code, 9);
  EXPECT_EQ(format.err, "unknown export format yaml: use dotenv or github\n");
  RunResult missing = Bridge({"--export", "dotenv", "out.env", "none.json"});
  EXPECT_EQ(missing.code, 9);
  EXPECT_THAT(missing.err, HasSubstr("Error loading state file: "));
  EXPECT_FALSE(Exists("out.env"));
  EXPECT_TRUE(NothingWritten());
}

TEST_F(HandoffTest, ExportAtTheEndOfARun) {
  Script("make.sh",
         "printf '{\"app\":{\"name\":\"demo\",\"key\":\"k1\",\"tags\":[\"x\"]}}' > \"$1\"\n");
  Write("adapters.json",
        "[" +
            ScriptAdapter("make", "build", "make.sh", {"app.name", "app.key", "app.tags"}, {},
                          R"({"app.name":{"type":"string"},)"
                          R"("app.key":{"type":"string","isSensitive":true},)"
                          R"("app.tags":{"type":"[]string"}})") +
            "]");
  RunResult run = Bridge({"--adapters", "adapters.json", "--stage", "build", "--export", "dotenv",
                          "vars.env", "--export", "github", "gh.txt"});
  EXPECT_EQ(run.code, 0) << run.out;
  EXPECT_EQ(Read("vars.env"), "APP_NAME=demo\nAPP_TAGS=[\"x\"]\n");
  EXPECT_EQ(Read("gh.txt"), "APP_NAME=demo\nAPP_TAGS=[\"x\"]\n");
  EXPECT_TRUE(HasLine(Log(),
                      "[Bridge] WARNING: 1 sensitive value(s) left out of the export to "
                      "vars.env"));

  RunResult some = Bridge({"--adapters", "adapters.json", "--stage", "build", "--export", "dotenv",
                           "vars.env", "--export-keys", "app.tags"});
  EXPECT_EQ(some.code, 0) << some.out;
  EXPECT_EQ(Read("vars.env"), "APP_TAGS=[\"x\"]\n");

  RunResult bad = Bridge({"--stage", "build", "--export", "xml", "vars.xml"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_THAT(bad.out, HasSubstr("--export must be followed by a format, dotenv or github"));
}

TEST_F(HandoffTest, ToolsCalledDirectlyGetTheExchangeFileInAVariable) {
  auto direct = [](const std::string& name, const std::vector<std::string>& command,
                   const std::string& variable, const std::string& extra = "") {
    json::Document config = {{"command", command}, {"exchangeVariable", variable}};
    if (!extra.empty()) config.update(json::Document::parse(extra));
    return json::Document{
        {"name", name}, {"type", "ConfiguredExecutable"}, {"stage", "build"}, {"config", config}}
        .dump();
  };
  // The tool sees no extra argument; the path is in TOOL_DATA, and what it writes there is read.
  Write(
      "adapters.json",
      "[" + direct("passes", {"true"}, "TOOL_DATA") + "," +
          direct("reports", {"sh", "-c", R"(printf '{"tool":{"args":"%s"}}' "$#" > "$TOOL_DATA")"},
                 "TOOL_DATA", R"({"produce":["tool.args"]})") +
          "]");
  Write("model.json", SchemaDocument(R"({"tool.args":{"type":"string"}})"));
  RunResult ok =
      Bridge({"--model", "model.json", "--adapters", "adapters.json", "--stage", "build"});
  EXPECT_EQ(ok.code, 0) << ok.out;
  EXPECT_EQ(StatusOf("passes"), "done");
  EXPECT_EQ(ReadJson("bridge_state.json")["data"]["tool"]["args"], "0");

  // The exit code decides.
  Write("adapters.json", "[" + direct("fails", {"false"}, "TOOL_DATA") + "]");
  RunResult failed = Bridge({"--adapters", "adapters.json", "--stage", "build"});
  EXPECT_EQ(failed.code, 2) << failed.out;
  EXPECT_EQ(StatusOf("fails"), "failed");
  EXPECT_TRUE(HasLine(Log(), "[fails] ERROR: Adapter failed: exit status 1")) << Read("bridge.log");

  // A variable a bridge started by the tool would read as a resource is refused.
  Write("adapters.json", "[" + direct("refused", {"true"}, "bridge_data") + "]");
  RunResult refused = Bridge({"--adapters", "adapters.json", "--stage", "build"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_THAT(refused.out, HasSubstr("exchangeVariable"));
  EXPECT_THAT(refused.out, HasSubstr("must not begin with BRIDGE_"));
}

// Each tool records its start, waits until its partner of the round has started too, and
// records its end, so a limit of 2 shows as pairs; a limit of 1 would make the first tool wait
// in vain (it gives up after 30 s and fails).
constexpr const char* kPairScript = R"sh(log=rounds.log
echo "start $1" >> $log
# Its own place among the starts, whatever was appended since.
n=$(sed -n "1,/^start $1\$/p" $log | grep -c '^start')
want=$(( (n + 1) / 2 * 2 ))
i=0
while [ "$(grep -c '^start' $log)" -lt $want ]; do
  i=$((i + 1)); [ $i -gt 600 ] && exit 3
  sleep 0.05
done
echo "end $1" >> $log
)sh";

TEST_F(HandoffTest, JobsCapsHowManyToolsRunAtOnce) {
  Script("pair.sh", kPairScript);
  std::string adapters = "[";
  for (int i = 0; i < 10; ++i) {
    json::Document adapter = {
        {"name", "t" + std::to_string(i)},
        {"type", "ConfiguredExecutable"},
        {"stage", "build"},
        {"config", {{"command", {"sh", "pair.sh", "t" + std::to_string(i)}}}}};
    adapters += (i ? "," : "") + adapter.dump();
  }
  Write("adapters.json", adapters + "]");
  RunResult run = Bridge({"--adapters", "adapters.json", "--stage", "build", "--jobs", "2"});
  EXPECT_EQ(run.code, 0) << run.out << Read("rounds.log");

  int running = 0;
  int most = 0;
  int starts = 0;
  for (const std::string& line : EventLines(Read("rounds.log"))) {
    if (line.starts_with("start ")) {
      ++starts;
      most = std::max(most, ++running);
    } else {
      --running;
    }
    EXPECT_LE(running, 2) << Read("rounds.log");
  }
  EXPECT_EQ(starts, 10);
  EXPECT_EQ(most, 2) << "ten tools, two at a time: five rounds";
}

TEST_F(HandoffTest, AToolWaitingForAValueHoldsNoSlot) {
  // With one slot, `late` (registered second) must run while `early` waits for its value.
  Script("early.sh", "test \"$(cat \"$1\")\" != '{}' || exit 4\n");
  Script("late.sh", "printf '{\"late\":{\"value\":\"v\"}}' > \"$1\"\n");
  Write("adapters.json", "[" + ScriptAdapter("early", "build", "early.sh", {}, {"late.value"}) +
                             "," +
                             ScriptAdapter("late", "build", "late.sh", {"late.value"}, {},
                                           R"({"late.value":{"type":"string"}})") +
                             "]");
  RunResult run = Bridge({"--adapters", "adapters.json", "--stage", "build", "--jobs", "1"});
  EXPECT_EQ(run.code, 0) << run.out;
  EXPECT_EQ(StatusOf("early"), "done");
  EXPECT_EQ(StatusOf("late"), "done");

  for (const char* word : {"0", "x", "-2", "3x"}) {
    RunResult bad = Bridge({"--jobs", word});
    EXPECT_EQ(bad.code, 1) << word;
    EXPECT_THAT(bad.out, HasSubstr("--jobs must be followed by the number of tools"));
  }
}

// True once process `pid` has ended (gone, or a zombie nobody has reaped yet); waits up to 30 s,
// only as a guard against a hang.
bool ProcessEnds(const std::string& pid) {
  for (int i = 0; i < 3000; ++i) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    if (!stat || !std::getline(stat, line)) return true;
    const std::size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z')
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(HandoffTest, ATimeoutEndsTheToolAndWhatItStarted) {
  // The tool starts a process of its own, then both would sleep far past the limit.
  Script("slow.sh", "sleep 600 &\necho $! > child.pid\nsleep 600\n");
  json::Document adapter = {{"name", "slow"},
                            {"type", "ConfiguredExecutable"},
                            {"stage", "build"},
                            {"config", {{"command", {"sh", "slow.sh"}}, {"timeout", 2}}}};
  Write("adapters.json", "[" + adapter.dump() + "]");
  RunResult run = Bridge({"--adapters", "adapters.json", "--stage", "build"});
  EXPECT_EQ(run.code, 2) << run.out;
  EXPECT_EQ(StatusOf("slow"), "failed");
  EXPECT_TRUE(HasLine(Log(), "[slow] ERROR: Adapter failed: timed out after 2 s"))
      << Read("bridge.log");
  // A machine too slow to start the tool's own process within the limit leaves nothing to check.
  std::string pid = Read("child.pid");
  while (!pid.empty() && pid.back() == '\n') pid.pop_back();
  if (!pid.empty()) {
    EXPECT_TRUE(ProcessEnds(pid)) << "the process the tool started still runs";
  }
}

}  // namespace
}  // namespace e2e
