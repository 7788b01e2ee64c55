// Every message a user acts on is true and its advice works when followed: --check finds what a
// run would trip on, --graph keeps every node, option mistakes are answered with the form that
// works, and the summary says what happened.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e_support.h"

namespace e2e {
namespace {

using testing::AllOf;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

// The pipeline of a trial run with one of each mistake --check must catch: a misspelt key, a
// pattern in require, a required key declared by no schema although a produce pattern covers it,
// a default adapter keyed D_TWO for d.two, a type typo, and a second adapters file that does not
// decode.
class BrokenPipelineTest : public E2ETest {
 protected:
  void SetUp() override {
    E2ETest::SetUp();
    Write("schema.json", SchemaDocument(R"({"project.name":{"type":"string"},
                                            "tests.passed":{"type":"integer"},
                                            "d.two":{"type":"int"}})"));
    Write("adapters.json", R"([
      {"name":"info","type":"ConfiguredExecutable","stage":"build",
       "config":{"command":["true"],"produce":["project.name","tests.*"]}},
      {"name":"use","type":"ConfiguredExecutable","stage":"build",
       "config":{"command":["true"],
                 "require":["project.nmae","tests.failed","cy.*","d.two"]}},
      {"name":"two","type":"default","stage":"build","config":{"set":{"key":"D_TWO","value":2}}}
    ])");
    Write("more.json", R"([{"name": "x", )");
  }

  const std::vector<std::string> args = {"--model",       "schema.json", "--adapters",
                                         "adapters.json", "--adapters",  "more.json",
                                         "--stage",       "build",       "--check"};
};

TEST_F(BrokenPipelineTest, CheckGivesEveryFindingAndNothingElseSortedAndStable) {
  RunResult run = Bridge(args);
  EXPECT_EQ(run.code, 9) << run.err;
  EXPECT_THAT(
      EventLines(run.out),
      ElementsAre(
          "adapters file more.json does not decode: parse error at line 1, column 16: syntax "
          "error while parsing object key - unexpected end of input; expected string literal",
          "default adapter two is keyed D_TWO, which serves no consumer: default adapters are "
          "matched by the key as written; write it as d.two",
          "required key cy.* of adapter use is a pattern; require takes no patterns: list it "
          "under optional",
          "required key d.two of adapter use is produced by no adapter of the requested stages "
          "and served by no default adapter; add a producer or a default adapter, or set it with "
          "d.two=VALUE",
          "required key project.nmae of adapter use is declared by no schema; did you mean "
          "project.name?; declare it in a schema (--model)",
          "required key tests.failed of adapter use is declared by no schema; did you mean "
          "tests.passed?; declare it in a schema (--model)",
          "schema file schema.json: the type 'integer' of tests.passed is not a type; the types "
          "are int, float, string, bool, []string, []int, []bool, []float"))
      << run.out;
  EXPECT_THAT(run.err, HasSubstr("[Bridge] ERROR: --check: 7 findings"));
  // The lines the start-up logs stay; the findings are only on standard output.
  EXPECT_THAT(run.err, HasSubstr("ERROR: Unable to load adapters from more.json: "));
  EXPECT_TRUE(NothingWritten());
  for (int again = 0; again < 3; ++again) EXPECT_EQ(Bridge(args).out, run.out);
}

// The same pipeline as the Windows build checks it (tests/e2e/broken): the same findings.
TEST_F(E2ETest, CheckOfTheSharedBrokenPipelineGivesItsFindingsFile) {
  const std::filesystem::path from(BROKEN_PIPELINE_DIR);
  for (const char* name : {"schema.json", "adapters.json"}) {
    std::filesystem::copy(from / name, Path(name));
  }
  MakeDir("defs");
  std::filesystem::copy(from / "more.json", Path("defs/more.json"));
  RunResult run = Bridge({"--model", "schema.json", "--adapters", "adapters.json", "--adapters",
                          "defs/more.json", "--stage", "build", "--check"});
  EXPECT_EQ(run.code, 9) << run.err;
  std::ifstream expected(from / "check.txt", std::ios::binary);
  EXPECT_EQ(run.out, std::string(std::istreambuf_iterator<char>(expected), {}));
}

TEST_F(BrokenPipelineTest, ARunStopsAtTheTypeTypoAndNamesTheTypes) {
  RunResult run = Bridge({"--model", "schema.json", "--stage", "build"});
  EXPECT_EQ(run.code, 1) << run.out;
  const std::vector<std::string> lines = EventLines(run.out);
  const int refused =
      LineIndex(lines,
                "[Bridge] ERROR: the type 'integer' is not supported for resource namespace "
                "'tests.passed'");
  ASSERT_GE(refused, 0) << run.out;
  EXPECT_EQ(LineIndex(lines,
                      "[Bridge] ERROR: the type 'integer' of tests.passed is not a type; the types "
                      "are int, float, string, bool, []string, []int, []bool, []float"),
            refused + 1)
      << run.out;
}

// One mistake at a time: --check names it (exit 9); the definitions written as its advice says
// pass the check and run green.
struct AdviceCase {
  const char* what;
  const char* schema;    // declarations besides a.in and c.out
  const char* adapters;  // the adapters of the stage build
  const char* finding;   // a part of the finding
  int findings;          // how many there are in all
  const char* fixedSchema;
  const char* fixedAdapters;
};

void PrintTo(const AdviceCase& c, std::ostream* out) {
  *out << c.what;
}

const char* const kProducer =
    R"({"name":"p","type":"ConfiguredExecutable","stage":"build",
        "config":{"command":["sh","p.sh"],"produce":["a.in"]}})";

class AdviceTest : public E2ETest, public testing::WithParamInterface<AdviceCase> {
 protected:
  void Pipeline(const std::string& schema, const std::string& adapters) {
    Write("schema.json",
          SchemaDocument(std::string(R"({"a.in":{"type":"int"},"c.out":{"type":"int"})") + schema +
                         "}"));
    Write("adapters.json", "[" + std::string(kProducer) + "," + adapters + "]");
    Script("p.sh", R"(printf '{"a":{"in":1}}' > "$1")");
    Script("c.sh", R"(printf '{"c":{"out":2}}' > "$1")");
  }
  std::vector<std::string> Args(bool check) {
    std::vector<std::string> args = {"--model",       "schema.json", "--adapters",
                                     "adapters.json", "--stage",     "build"};
    if (check) args.push_back("--check");
    return args;
  }
};

TEST_P(AdviceTest, TheFindingIsMadeAndItsAdviceWorks) {
  const AdviceCase& c = GetParam();
  Pipeline(c.schema, c.adapters);
  RunResult broken = Bridge(Args(true));
  EXPECT_EQ(broken.code, 9) << broken.err;
  EXPECT_THAT(broken.out, HasSubstr(c.finding));
  EXPECT_EQ(std::count(broken.out.begin(), broken.out.end(), '\n'), c.findings) << broken.out;

  Pipeline(c.fixedSchema, c.fixedAdapters);
  RunResult fixed = Bridge(Args(true));
  EXPECT_EQ(fixed.code, 0) << fixed.out << fixed.err;
  EXPECT_EQ(fixed.out, "");
  RunResult run = Bridge(Args(false));
  EXPECT_EQ(run.code, 0) << run.err;
}

#define CONSUMER(config)                                                                                                       \
  R"({"name":"c","type":"ConfiguredExecutable","stage":"build","config":{"command":["sh","c.sh"],"produce":["c.out"],)" config \
  "}}"

INSTANTIATE_TEST_SUITE_P(
    Check, AdviceTest,
    testing::Values(
        AdviceCase{"misspelt key", "", CONSUMER(R"("require":["a.ni"])"),
                   "required key a.ni of adapter c is declared by no schema; did you mean a.in?; "
                   "declare it in a schema (--model)",
                   1, "", CONSUMER(R"("require":["a.in"])")},
        AdviceCase{"undeclared key under a produce pattern", "",
                   CONSUMER(R"("require":["a.in","a.more"])") R"(,
                   {"name":"q","type":"ConfiguredExecutable","stage":"build",
                    "config":{"command":["sh","q.sh"],"produce":["a.*"]}})",
                   "required key a.more of adapter c is declared by no schema", 1,
                   R"(,"a.more":{"type":"int"})", CONSUMER(R"("require":["a.in","a.more"])") R"(,
                   {"name":"q","type":"ConfiguredExecutable","stage":"build",
                    "config":{"command":["sh","-c","printf '{\"a\":{\"more\":3}}' > \"$0\""],
                              "produce":["a.*"]}})"},
        AdviceCase{"pattern in require", "", CONSUMER(R"("require":["a.*"])"),
                   "required key a.* of adapter c is a pattern; require takes no patterns: list "
                   "it under optional",
                   1, "", CONSUMER(R"("optional":["a.*"])")},
        AdviceCase{"default adapter keyed as an environment name", R"(,"d.two":{"type":"int"})",
                   CONSUMER(R"("require":["d.two"])") R"(,
                   {"name":"two","type":"default","stage":"build",
                    "config":{"set":{"key":"D_TWO","value":2}}})",
                   "default adapter two is keyed D_TWO, which serves no consumer: default "
                   "adapters are matched by the key as written; write it as d.two",
                   2, R"(,"d.two":{"type":"int"})", CONSUMER(R"("require":["d.two"])") R"(,
                   {"name":"two","type":"default","stage":"build",
                    "config":{"set":{"key":"d.two","value":2}}})"},
        AdviceCase{"type typo", R"(,"d.two":{"type":"strng"})", CONSUMER(R"("optional":["d.two"])"),
                   "schema file schema.json: the type 'strng' of d.two is not a type; did you mean "
                   "'string'? the types are",
                   1, R"(,"d.two":{"type":"string"})", CONSUMER(R"("optional":["d.two"])")}),
    [](const testing::TestParamInfo<AdviceCase>& info) {
      std::string name;
      for (const char* c = info.param.what; *c != '\0'; ++c) {
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      }
      return name;
    });

// A definitions file that does not decode is a finding wherever it comes from, also under
// --strict, beside the other findings of the same check.
struct UndecodableCase {
  const char* what;
  std::vector<std::string> args;
  std::vector<std::string> env;
  const char* finding;
};

void PrintTo(const UndecodableCase& c, std::ostream* out) {
  *out << c.what;
}

class UndecodableTest : public E2ETest, public testing::WithParamInterface<UndecodableCase> {};

TEST_P(UndecodableTest, IsAFinding) {
  const UndecodableCase& c = GetParam();
  Write("good.json", R"([{"name":"a","type":"ConfiguredExecutable","stage":"build",
                         "config":{"command":["true"]}}])");
  Write("bad.json", "[{\"name\":");
  Write("ext/bad.json", "{\"adapters\": [");
  std::vector<std::string> env;
  for (const std::string& entry : c.env) {
    env.push_back(entry.ends_with("=ext") ? entry.substr(0, entry.size() - 3) + Path("ext")
                                          : entry);
  }
  std::vector<std::string> args = {"--adapters", "good.json", "--stage", "build", "--check"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  RunResult run = Bridge(args, env);
  EXPECT_EQ(run.code, 9) << run.err;
  EXPECT_THAT(run.out, HasSubstr(c.finding));
  EXPECT_THAT(run.err, Not(HasSubstr("no findings")));
  EXPECT_THAT(run.err, HasSubstr("ERROR: --check: 1 finding"));
}

INSTANTIATE_TEST_SUITE_P(
    Check, UndecodableTest,
    testing::Values(UndecodableCase{"second_adapters_file",
                                    {"--adapters", "bad.json"},
                                    {},
                                    "adapters file bad.json does not decode: "},
                    UndecodableCase{"second_adapters_file_strict",
                                    {"--strict", "--adapters", "bad.json"},
                                    {},
                                    "adapters file bad.json does not decode: "},
                    UndecodableCase{"environment_adapters_file",
                                    {},
                                    {"BRIDGE_ADAPTERS=bad.json"},
                                    "adapters file bad.json does not decode: "},
                    UndecodableCase{"extension_file",
                                    {},
                                    {"BRIDGE_EXTENSIONS=ext"},
                                    "extensions cannot be loaded: "}),
    [](const testing::TestParamInfo<UndecodableCase>& info) { return info.param.what; });

// An adapter may have any name, also the one the graph gives the red node of an unserved key.
TEST_F(E2ETest, GraphKeepsAnAdapterNamedLikeAnUnservedKeyNode) {
  Write("schema.json", SchemaDocument(R"({"g.d":{"type":"int"}})"));
  Write("adapters.json", R"([{"name":"unserved g.d","type":"ConfiguredExecutable",
                              "stage":"build","config":{"command":["true"],"require":["g.d"]}}])");
  RunResult run = Bridge(
      {"--model", "schema.json", "--adapters", "adapters.json", "--stage", "build", "--graph"});
  EXPECT_EQ(run.code, 0) << run.err;
  std::vector<std::string> nodes;
  for (const std::string& line : EventLines(run.out)) {
    if (line.find(" [label=") != std::string::npos && line.find(" -> ") == std::string::npos) {
      nodes.push_back(line.substr(0, line.find(" [label=")));
    }
  }
  EXPECT_THAT(nodes, ElementsAre("  \"unserved g.d\"", "  \"unserved g.d'\"")) << run.out;
  EXPECT_THAT(run.out,
              AllOf(HasSubstr("\"unserved g.d\" [label=\"unserved g.d\\nConfiguredExecutable"),
                    HasSubstr("\"unserved g.d'\" -> \"unserved g.d\" [label=\"g.d\", color=red")))
      << run.out;
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// An option written in a form bridge does not take is answered with the form it takes, and the
// run ends at the start-up, before any tool runs.
struct OptionMistake {
  std::vector<std::string> words;
  int code;
  std::vector<std::string> lines;  // ERROR lines, in order, on the console
};

void PrintTo(const OptionMistake& c, std::ostream* out) {
  for (const std::string& word : c.words) *out << word << " ";
}

class OptionMistakeTest : public E2ETest, public testing::WithParamInterface<OptionMistake> {};

TEST_P(OptionMistakeTest, TeachesTheForm) {
  const OptionMistake& c = GetParam();
  Write("adapters.json", R"([{"name":"tool","type":"ConfiguredExecutable","stage":"build",
                             "config":{"command":["sh","-c","echo ran > ran.txt"]}}])");
  std::vector<std::string> args = {"--adapters", "adapters.json", "--stage", "build"};
  args.insert(args.end(), c.words.begin(), c.words.end());
  RunResult run = Bridge(args);
  EXPECT_EQ(run.code, c.code) << run.out;
  std::vector<std::string> errors;
  for (const std::string& line : EventLines(run.out)) {
    if (line.starts_with("[Bridge] ERROR: ")) errors.push_back(line.substr(16));
  }
  EXPECT_EQ(errors, c.lines) << run.out;
  EXPECT_FALSE(Exists("ran.txt"));
  EXPECT_FALSE(Exists("bridge_state.json"));
}

const std::string kKeyFormat =
    "' have invalid format, Keys should be alphanumeric and can contain . or _";
const std::string kProgressForm =
    "--progress takes its value after \"=\": --progress=auto, --progress=always or "
    "--progress=never";

INSTANTIATE_TEST_SUITE_P(
    Options, OptionMistakeTest,
    testing::Values(
        OptionMistake{{"--progress"}, 9, {"unknown option: --progress", kProgressForm}},
        OptionMistake{{"--progress", "always"},
                      9,
                      {"unknown option: --progress",
                       "--progress takes its value after \"=\": write --progress=always"}},
        OptionMistake{
            {"--progress=sometimes"}, 9, {"The keys '--progress" + kKeyFormat, kProgressForm}},
        OptionMistake{{"--no-summary=1"},
                      9,
                      {"The keys '--no-summary" + kKeyFormat,
                       "--no-summary takes no value: write --no-summary alone"}},
        OptionMistake{
            {"--strict=true"},
            9,
            {"The keys '--strict" + kKeyFormat, "--strict takes no value: write --strict alone"}},
        OptionMistake{{"--jobs=2"},
                      9,
                      {"The keys '--jobs" + kKeyFormat,
                       "options take their argument as the next word: write --jobs 2 instead of "
                       "--jobs=2"}},
        OptionMistake{{"-j", "2"}, 9, {"unknown option: -j", "did you mean --jobs 2?"}},
        OptionMistake{{"-j2"}, 9, {"unknown option: -j2", "did you mean --jobs 2?"}},
        OptionMistake{{"--progres=never"},
                      9,
                      {"The keys '--progres" + kKeyFormat,
                       "did you mean --progress=never? Run bridge --help for every option"}},
        OptionMistake{{"--export", "dotenv", ""},
                      1,
                      {"--export must be followed by a format, dotenv or github, and a filename to "
                       "write the resource values to"}},
        OptionMistake{{"--junit", ""},
                      1,
                      {"--junit must be followed by a filename for the JUnit XML report"}},
        OptionMistake{{"--trace", ""},
                      1,
                      {"--trace must be followed by a filename for the trace of the run"}},
        OptionMistake{
            {"--report", ""}, 1, {"--report must be followed by a filename for the HTML report"}}));

// A definition whose config block is refused is named with its file; the refusal comes before
// any tool runs.
struct ConfigMistake {
  const char* config;
  const char* error;
};

void PrintTo(const ConfigMistake& c, std::ostream* out) {
  *out << c.config;
}

class ConfigMistakeTest : public E2ETest, public testing::WithParamInterface<ConfigMistake> {};

TEST_P(ConfigMistakeTest, NamesTheAdapterAndTheFile) {
  const ConfigMistake& c = GetParam();
  Write("defs.json", std::string(R"([{"name":"first","type":"ConfiguredExecutable","stage":"build",
                                      "config":{"command":["sh","-c","echo ran > ran.txt"]}},
                                     {"name":"slow","type":"ConfiguredExecutable","stage":"build",
                                      "config":{"command":["true"],)") +
                         c.config + "}}]");
  RunResult run = Bridge({"--adapters", "defs.json", "--stage", "build"});
  EXPECT_EQ(run.code, 1) << run.out;
  const std::vector<std::string> lines = EventLines(run.out);
  const int error = LineIndex(lines, std::string("[Bridge] ERROR: ") + c.error);
  ASSERT_GE(error, 0) << run.out;
  EXPECT_EQ(LineIndex(lines,
                      "[Bridge] ERROR: the definition of adapter \"slow\" in defs.json is "
                      "refused"),
            error + 1)
      << run.out;
  EXPECT_FALSE(Exists("ran.txt"));
}

// The same definition in an extensions file: the line of the failed loading stays as it is, the
// line after it names the definition and its file.
TEST_P(ConfigMistakeTest, NamesTheAdapterAndTheExtensionsFile) {
  const ConfigMistake& c = GetParam();
  Write("ext/defs.json",
        std::string(R"({"adapters":[{"name":"first","type":"ConfiguredExecutable","stage":"build",
                                      "config":{"command":["sh","-c","echo ran > ran.txt"]}},
                                     {"name":"slow","type":"ConfiguredExecutable","stage":"build",
                                      "config":{"command":["true"],)") +
            c.config + "}}]}");
  RunResult run = Bridge({"--stage", "build"}, {"BRIDGE_EXTENSIONS=ext"});
  EXPECT_EQ(run.code, 9) << run.out;
  const std::vector<std::string> lines = EventLines(run.out);
  const int error =
      LineIndex(lines, std::string("[Bridge] ERROR: Error loading extensions ") + c.error);
  ASSERT_GE(error, 0) << run.out;
  EXPECT_EQ(LineIndex(lines,
                      "[Bridge] ERROR: the definition of adapter \"slow\" in ext/defs.json is "
                      "refused"),
            error + 1)
      << run.out;
  EXPECT_FALSE(Exists("ran.txt"));
  // --check names both in its finding.
  RunResult check = Bridge({"--stage", "build", "--check"}, {"BRIDGE_EXTENSIONS=ext"});
  EXPECT_EQ(check.code, 9) << check.err;
  EXPECT_EQ(check.out, std::string("extensions cannot be loaded: ") + c.error +
                           "; the definition of adapter \"slow\" in ext/defs.json is refused\n");
}

const std::string kTimeout =
    "the member \"timeout\" of the config block must be a number of seconds above 0, at most 86400";

std::string unusable(const std::string& name, const std::string& needed) {
  return "the member \"exchangeVariable\" of the config block is not a usable variable name: \"" +
         name + "\" (the command needs " + needed +
         " to run; name a variable of its own, such as TOOL_DATA)";
}

const std::string kPath = unusable("PATH", "PATH");
const std::string kPreload = unusable("LD_PRELOAD", "LD_PRELOAD");
const std::string kSystemRoot = unusable("systemroot", "SystemRoot");
const std::string kHome = unusable("HOME", "HOME");

INSTANTIATE_TEST_SUITE_P(
    Definitions, ConfigMistakeTest,
    testing::Values(ConfigMistake{R"("timeout": -1)", kTimeout.c_str()},
                    ConfigMistake{R"("timeout": 86401)", kTimeout.c_str()},
                    ConfigMistake{R"("timeout": "10")", kTimeout.c_str()},
                    ConfigMistake{R"("exchangeVariable": "")",
                                  "the member \"exchangeVariable\" of the config block is empty: "
                                  "name a variable, such as TOOL_DATA, or leave the member out to "
                                  "hand the path as the last argument"},
                    ConfigMistake{R"("exchangeVariable": "PATH")", kPath.c_str()},
                    ConfigMistake{R"("exchangeVariable": "LD_PRELOAD")", kPreload.c_str()},
                    ConfigMistake{R"("exchangeVariable": "systemroot")", kSystemRoot.c_str()},
                    ConfigMistake{R"("exchangeVariable": "HOME")", kHome.c_str()}));

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// With --jobs 1 the tools start in registration order among the adapters ready to run, whichever
// task asks first: every run of the same pipeline gives the same order, also for an adapter
// whose inputs are given.
TEST_F(E2ETest, JobsOneStartsToolsInRegistrationOrderEveryRun) {
  Write("schema.json", SchemaDocument(R"({"x.y":{"type":"int"},"given.value":{"type":"string"}})"));
  std::string adapters = "[";
  auto add = [&](const std::string& name, const std::string& config) {
    if (adapters.size() > 1) adapters += ",";
    adapters += R"({"name":")" + name + R"(","type":"ConfiguredExecutable","stage":"build",
                   "config":{"command":["sh","tool.sh",")" +
                name + "\"]" + config + "}}";
  };
  add("t1", "");
  add("t2", "");
  add("t3", R"(,"require":["given.value"])");
  add("t4", R"(,"produce":["x.y"])");
  for (const char* name : {"t5", "t6", "t7", "t8"}) add(name, "");
  adapters += "]";
  Write("adapters.json", adapters);
  // $1 is the name, $2 the exchange file; t4 sets x.y.
  Script("tool.sh", R"(echo "$1" >> order.txt
if [ "$1" = t4 ]; then printf '{"x":{"y":1}}' > "$2"; fi
)");
  for (int run = 0; run < 8; ++run) {
    std::filesystem::remove(Path("order.txt"));
    RunResult result = Bridge({"--model", "schema.json", "--adapters", "adapters.json", "--stage",
                               "build", "--jobs", "1", "given.value=v", "--no-summary"});
    ASSERT_EQ(result.code, 0) << result.out << result.err;
    EXPECT_EQ(Read("order.txt"), "t1\nt2\nt3\nt4\nt5\nt6\nt7\nt8\n") << "run " << run;
  }
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// The time a tool waits for a slot of --jobs is in the summary's "waited": the second tool
// waits at least as long as the first one holds the only slot once the second has asked for it
// (the first sees the ask in bridge.log, so no start order of the two threads can shorten it).
TEST_F(E2ETest, SummaryCountsTheWaitForAToolSlot) {
  Write("adapters.json", R"([
    {"name":"first","type":"ConfiguredExecutable","stage":"build",
     "config":{"command":["sh","-c","i=0; until grep -q 'free tool slot' bridge.log || [ $i -ge 600 ]; do sleep 0.05; i=$((i+1)); done; sleep 0.3"]}},
    {"name":"second","type":"ConfiguredExecutable","stage":"build","config":{"command":["true"]}}])");
  RunResult run = Bridge({"--adapters", "adapters.json", "--stage", "build", "--jobs", "1"});
  ASSERT_EQ(run.code, 0) << run.err;
  double waited = -1;
  for (const std::string& line : EventLines(run.err)) {
    std::istringstream row(line);
    std::string name, time, unit, wait;
    if (row >> name >> time >> unit >> wait && name == "second") waited = std::stod(wait);
  }
  EXPECT_GE(waited, 0.3) << run.err;
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// The summary says what happened: the reason counts as the totals do, a refused cycle is the
// reason it names, a timed-out tool reads "timed out after N s", no failure text is said twice,
// and a code 3 names the file that could not be written.
struct SummaryCase {
  const char* what;
  const char* adapters;
  std::vector<std::string> more;  // further arguments
  int code;
  std::vector<std::string> has;  // parts of the summary
  std::vector<std::string> hasNot;
};

void PrintTo(const SummaryCase& c, std::ostream* out) {
  *out << c.what;
}

class SummaryTruthTest : public E2ETest, public testing::WithParamInterface<SummaryCase> {};

TEST_P(SummaryTruthTest, SaysWhatHappened) {
  const SummaryCase& c = GetParam();
  Write("schema.json", SchemaDocument(R"({"k.a":{"type":"int"},"k.b":{"type":"int"}})"));
  Write("adapters.json", c.adapters);
  MakeDir("taken");
  std::vector<std::string> args = {"--model",       "schema.json", "--adapters",
                                   "adapters.json", "--stage",     "build"};
  args.insert(args.end(), c.more.begin(), c.more.end());
  RunResult run = Bridge(args);
  EXPECT_EQ(run.code, c.code) << run.out << run.err;
  for (const std::string& part : c.has) EXPECT_THAT(run.err, HasSubstr(part));
  for (const std::string& part : c.hasNot) EXPECT_THAT(run.err, Not(HasSubstr(part)));
}

INSTANTIATE_TEST_SUITE_P(
    Summary, SummaryTruthTest,
    testing::Values(
        SummaryCase{"failed_and_skipped",
                    R"([{"name":"p","type":"ConfiguredExecutable","stage":"build",
                         "config":{"command":["sh","-c","exit 1"],"produce":["k.a"]}},
                        {"name":"c","type":"ConfiguredExecutable","stage":"build",
                         "config":{"command":["true"],"require":["k.a"]}}])",
                    {},
                    2,
                    {"  2 adapters: 0 done, 1 failed, 1 skipped; ",
                     "  exit code 2: 1 adapter failed, 1 skipped\n"},
                    {"2 adapters failed"}},
        SummaryCase{"timed_out_with_stderr",
                    R"([{"name":"slow","type":"ConfiguredExecutable","stage":"build",
                         "config":{"command":["sh","-c","echo oops >&2; sleep 30"],
                                   "timeout":2.5}}])",
                    {},
                    2,
                    {" timed out after 2.5 s\n", "| oops\n"},
                    {"timed out: ", "timed out, log"}},
        SummaryCase{"exit_status_once",
                    R"([{"name":"bad","type":"ConfiguredExecutable","stage":"build",
                         "config":{"command":["sh","-c","echo boom >&2; exit 3"]}}])",
                    {},
                    2,
                    {" exit status 3: boom\n"},
                    {"exit status 3, log"}},
        SummaryCase{"refused_cycle",
                    R"([{"name":"a","type":"ConfiguredExecutable","stage":"build",
                         "config":{"command":["true"],"produce":["k.a"],"require":["k.b"]}},
                        {"name":"b","type":"ConfiguredExecutable","stage":"build",
                         "config":{"command":["true"],"produce":["k.b"],"require":["k.a"]}}])",
                    {},
                    2,
                    {"  a           0.00 s     0.00 s  refused: dependency cycle through k.a\n",
                     "  2 adapters: 0 done, 1 skipped, 1 refused; ",
                     "  exit code 2: 1 skipped; a dependency cycle was refused\n"},
                    {"an adapter failed"}},
        // Optional inputs close a cycle too, and every adapter that ran is done.
        SummaryCase{"refused_cycle_the_others_done",
                    R"([{"name":"a","type":"ConfiguredExecutable","stage":"build",
                         "config":{"command":["true"],"produce":["k.a"],"optional":["k.b"]}},
                        {"name":"b","type":"ConfiguredExecutable","stage":"build",
                         "config":{"command":["true"],"produce":["k.b"],"optional":["k.a"]}}])",
                    {},
                    2,
                    {"refused: dependency cycle through k.a\n",
                     "Found adapter dependency cycle: b already in [b a]\n",
                     "  2 adapters: 1 done, 1 refused; ",
                     "  exit code 2: a dependency cycle was refused\n"},
                    {"an adapter failed"}},
        SummaryCase{"export_unwritten",
                    R"([{"name":"ok","type":"ConfiguredExecutable","stage":"build",
                         "config":{"command":["true"]}}])",
                    {"--export", "dotenv", "taken"},
                    3,
                    {"  exit code 3: the --export file taken could not be written\n"},
                    {"the state document or the schema file"}},
        // A report that cannot be written keeps the code, and the last line names it.
        SummaryCase{"junit_unwritten",
                    R"([{"name":"ok","type":"ConfiguredExecutable","stage":"build",
                         "config":{"command":["true"]}}])",
                    {"--junit", "taken"},
                    0,
                    {"  exit code 0: all adapters succeeded; the JUnit report taken could not be "
                     "written\n"},
                    {}},
        SummaryCase{"report_and_trace_unwritten_after_a_failure",
                    R"([{"name":"bad","type":"ConfiguredExecutable","stage":"build",
                         "config":{"command":["false"]}}])",
                    {"--report", "taken", "--trace", "taken/"},
                    2,
                    {"  exit code 2: 1 adapter failed; the trace taken/ could not be written; the "
                     "HTML report taken could not be written\n"},
                    {}},
        SummaryCase{"state_document_unwritten_after_a_failure",
                    R"([{"name":"bad","type":"ConfiguredExecutable","stage":"build",
                         "config":{"command":["false"]}}])",
                    {"--out", "taken"},
                    2,
                    {"  exit code 2: 1 adapter failed; the state document taken could not be "
                     "written\n"},
                    {}},
        SummaryCase{"export_and_junit_unwritten",
                    R"([{"name":"ok","type":"ConfiguredExecutable","stage":"build",
                         "config":{"command":["true"]}}])",
                    {"--export", "dotenv", "taken", "--junit", "taken"},
                    3,
                    {"  exit code 3: the --export file taken could not be written; the JUnit "
                     "report taken could not be written\n"},
                    {"the state document"}},
        SummaryCase{
            "no_adapter_ran", "[]", {"--junit", "junit.xml"}, 0, {}, {"all adapters succeeded"}}),
    [](const testing::TestParamInfo<SummaryCase>& info) { return info.param.what; });

// What the README promises about the ways a run can end.
TEST_F(E2ETest, ReportsAreWrittenWhenNoAdapterRan) {
  RunResult run = Bridge({"--stage", "build", "--junit", "junit.xml", "--report", "report.html",
                          "--trace", "trace.json"});
  EXPECT_EQ(run.code, 0) << run.out;
  EXPECT_THAT(Read("junit.xml"), HasSubstr("<testsuite"));
  EXPECT_THAT(Read("report.html"), HasSubstr("No adapter ran"));
  EXPECT_THAT(Read("report.html"), HasSubstr("exit code 0: no adapter ran"));
  EXPECT_TRUE(Exists("trace.json"));
}

struct EndCase {
  const char* what;
  std::vector<std::string> args;
  int code;
  const char* line;  // on the console (either stream)
};

void PrintTo(const EndCase& c, std::ostream* out) {
  *out << c.what;
}

class RunEndTest : public E2ETest, public testing::WithParamInterface<EndCase> {};

TEST_P(RunEndTest, EndsAsTheReadmeSays) {
  const EndCase& c = GetParam();
  Write("bridge_state.json", R"({"data":{"project":{"name":"x"}},"adapters":[]})");
  RunResult run = Bridge(c.args);
  EXPECT_EQ(run.code, c.code) << run.out << run.err;
  EXPECT_THAT(run.out + run.err, HasSubstr(c.line));
}

INSTANTIATE_TEST_SUITE_P(
    Readme, RunEndTest,
    testing::Values(
        EndCase{"check_with_break",
                {"--check", "bridge.break=true"},
                8,
                "Breaking the build as 'bridge.break' has been set to true"},
        EndCase{"graph_with_break", {"--graph", "bridge.break=true"}, 8, "digraph bridge {"},
        EndCase{"check_and_graph",
                {"--check", "--graph"},
                1,
                "--check and --graph cannot be given together: run bridge once with each"},
        EndCase{
            "export_shortcut_without_schema_file",
            {"--export", "dotenv", "out.env"},
            9,
            "out.env is not written: bridge_state.json holds values that nothing here declares"}),
    [](const testing::TestParamInfo<EndCase>& info) { return info.param.what; });

}  // namespace
}  // namespace e2e
