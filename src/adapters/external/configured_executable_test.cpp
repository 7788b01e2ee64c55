#include "adapters/external/configured_executable.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "adapters/external/configured_executable_internal.h"
#include "adapters/external/test_support.h"
#include "base/quote.h"
#include "common/adapters.h"
#include "common/value.h"
#include "json/json.h"

namespace external {
namespace {

using testing::Entries;
using testing::ReadAll;
namespace fs = std::filesystem;

class ConfiguredExecutableTest : public testing::ManagerTest,
                                 public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    Declare({{"lint.name", {"", "string", false}},
             {"lint.count", {"", "int", false}},
             {"lint.flag", {"", "bool", false}},
             {"lint.findings", {"", "[]string", false}},
             {"lint.missing", {"", "string", false}},
             {"other.value", {"", "string", false}}});
  }

  /// An adapter of the parameter's type ("ConfiguredExecutable" or "json") running `command`,
  /// with further members of its "config" block.
  common::AdapterPtr Adapter(const std::string& name, const std::vector<std::string>& command,
                             const std::string& configMembers = "") {
    json::Document list = command;
    std::string config = R"({"command": )" + list.dump();
    if (!configMembers.empty()) config += ", " + configMembers;
    config += "}";
    auto adapter = Build(R"({"name": )" + json::Document(name).dump() + R"(, "type": ")" +
                         GetParam() + R"(", "stage": "build", "config": )" + config + "}");
    EXPECT_TRUE(adapter.has_value()) << adapter.error().Text();
    return adapter ? *adapter : nullptr;
  }

  /// The messages of the "OUTPUT" events, each checked to be a "Message" of `reporter`.
  std::vector<std::string> OutputMessages(const std::string& reporter) const {
    std::vector<std::string> lines;
    for (const auditing::AuditEvent& e : Events()) {
      if (e.Level != auditing::kLevelOutput) continue;
      EXPECT_EQ(e.Reporter, reporter);
      EXPECT_EQ(e.EventType, auditing::kEventMessage);
      lines.push_back(e.Message);
    }
    return lines;
  }
};

INSTANTIATE_TEST_SUITE_P(BothTypeNames, ConfiguredExecutableTest,
                         ::testing::Values("ConfiguredExecutable", "json"));

TEST_P(ConfiguredExecutableTest, ExchangeFileIsTheLastArgumentAndHoldsTheInputs) {
  Provide("lint.name", "demo");
  Provide("lint.count", int64_t{4});
  Provide("other.value", "not asked for");
  const std::string seen = (Work() / "seen").string();
  const std::string script =
      Script("tool", "printf '%s\\n' \"$@\" > " + seen + ".args\ncp \"$2\" " + seen + ".json\n");
  auto adapter =
      Adapter("lint", {script, "--fast"}, R"("require": ["lint.name"], "optional": ["lint.*"])");
  ASSERT_NE(adapter, nullptr);

  ASSERT_TRUE(Execute(adapter).has_value());

  const std::string args = ReadAll(seen + ".args");
  ASSERT_TRUE(args.starts_with("--fast\n")) << args;
  const std::string path = args.substr(7, args.size() - 8);
  EXPECT_EQ(args, "--fast\n" + path + "\n");  // exactly two arguments
  EXPECT_EQ(fs::path(path).filename(), "data.json");
  EXPECT_EQ(fs::path(path).parent_path().parent_path(), Tmp());
  EXPECT_TRUE(fs::path(path).parent_path().filename().string().starts_with("tempDir"));
  // Only the resources asked for that have a value, nested by the words of their names.
  EXPECT_EQ(ReadAll(seen + ".json"),
            "{\n  \"lint\": {\n    \"count\": 4,\n    \"name\": \"demo\"\n  }\n}\n");
  EXPECT_TRUE(Entries(Tmp()).empty()) << "the exchange directory is removed";
}

TEST_P(ConfiguredExecutableTest, LogFilesBeginWithTheCommandLineThenTheOutput) {
  const std::string script =
      Script("tool", "echo out one\necho err one >&2\necho out two\nprintf 'err two' >&2\n");
  auto adapter = Adapter("lint", {script, "a b"});
  ASSERT_NE(adapter, nullptr);
  ASSERT_TRUE(Execute(adapter).has_value());

  const fs::path logDir = Work() / ".bridge" / "lint";
  const std::vector<std::string> names = Entries(logDir);
  ASSERT_EQ(names.size(), 2u);
  ASSERT_TRUE(names[0].ends_with("-stderr"));
  ASSERT_TRUE(names[1].ends_with("-stdout"));
  const std::string out = ReadAll(logDir / names[1]);
  const std::string err = ReadAll(logDir / names[0]);
  const std::string firstLine = out.substr(0, out.find('\n') + 1);
  // The program, its arguments and the exchange file, joined by single blanks.
  ASSERT_TRUE(firstLine.starts_with(script + " a b " + Tmp().string() + "/tempDir")) << firstLine;
  EXPECT_TRUE(firstLine.ends_with("/data.json\n")) << firstLine;
  EXPECT_EQ(out, firstLine + "out one\nout two\n");
  EXPECT_EQ(err, firstLine + "err one\nerr two");
}

TEST_P(ConfiguredExecutableTest, StandardOutputLinesBecomeOutputEventsInOrder) {
  auto adapter =
      Adapter("lint", {Script("tool", "echo first\necho\necho '100% done %s %d'\nprintf last\n")});
  ASSERT_NE(adapter, nullptr);
  ASSERT_TRUE(Execute(adapter).has_value());
  EXPECT_EQ(OutputMessages("lint"), (std::vector<std::string>{"first", "100% done %s %d", "last"}));
}

// An output too long to keep in memory (about 9 MB) still becomes one event a line, whole and
// in order, beside its log file.
TEST_P(ConfiguredExecutableTest, LongOutputBecomesEventsAsAShortOneDoes) {
  auto adapter =
      Adapter("lint", {Script("tool",
                              "awk 'BEGIN { for (i = 0; i < 9000; i++) printf \"%04d %01000d\\n\", "
                              "i, 0; printf \"last\" }'\n")});
  ASSERT_NE(adapter, nullptr);
  ASSERT_TRUE(Execute(adapter).has_value());
  const std::vector<std::string> lines = OutputMessages("lint");
  ASSERT_EQ(lines.size(), 9001u);
  const std::string zeros(1000, '0');
  std::string expected;
  for (int i = 0; i < 9000; ++i) {
    const std::string line = fmt::format("{:04} {}", i, zeros);
    ASSERT_EQ(lines[i], line);
    expected += line + "\n";
  }
  EXPECT_EQ(lines.back(), "last");
  const std::vector<std::string> names = Entries(Work() / ".bridge" / "lint");
  ASSERT_EQ(names.size(), 2u);
  const std::string out = ReadAll(Work() / ".bridge" / "lint" / names[1]);
  EXPECT_EQ(out.substr(out.find('\n') + 1), expected + "last");
}

TEST_P(ConfiguredExecutableTest, FailedRunsAndTheirErrorTexts) {
  struct Case {
    std::string name;
    std::string body;
    std::string error;
    std::vector<std::string> output;
  };
  const std::vector<Case> cases = {
      {"stderr",
       "echo partial\necho 'bad thing' >&2\nexit 3\n",
       "bad thing\n: exit status 3",
       {"partial"}},
      {"quiet", "exit 3\n", "exit status 3", {}},
      {"signal", "echo before\nkill -9 $$\n", "signal: Killed", {"before"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto adapter = Adapter(c.name, {Script(c.name, c.body)});
    ASSERT_NE(adapter, nullptr);
    common::Status run = Execute(adapter);
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().Text(), c.error);
    std::vector<std::string> output;
    for (const auditing::AuditEvent& e : Events()) {
      if (e.Level == auditing::kLevelOutput && e.Reporter == c.name) output.push_back(e.Message);
    }
    EXPECT_EQ(output, c.output);
    EXPECT_TRUE(Entries(Tmp()).empty()) << "the exchange directory is removed";
  }
}

TEST_P(ConfiguredExecutableTest, MissingProgramFailsWithoutLeavingTheExchangeDirectory) {
  auto adapter = Adapter("lint", {"no-such-program-anywhere"});
  ASSERT_NE(adapter, nullptr);
  common::Status run = Execute(adapter);
  ASSERT_FALSE(run.has_value());
  EXPECT_NE(run.error().Text().find("no-such-program-anywhere"), std::string::npos)
      << run.error().Text();
  EXPECT_TRUE(Entries(Tmp()).empty());
  // The log files are made before the start is tried.
  EXPECT_EQ(Entries(Work() / ".bridge" / "lint").size(), 2u);
}

TEST_P(ConfiguredExecutableTest, ProducedValuesAreReadBackAndSet) {
  Provide("lint.name", "before");
  Provide("other.value", "kept");
  const std::string script = Script("tool", R"(cat > "$1" <<'END'
{"lint": {"count": 3, "flag": true, "findings": ["a", "b"], "name": "after"},
 "other": {"value": "changed"}}
END
)");
  auto adapter = Adapter("lint", {script}, R"("produce": ["lint.*"])");
  ASSERT_NE(adapter, nullptr);
  ASSERT_TRUE(Execute(adapter).has_value());

  EXPECT_EQ(Value("lint.count"), common::Value(int64_t{3}));
  EXPECT_EQ(Value("lint.flag"), common::Value(true));
  EXPECT_EQ(Value("lint.findings"), common::Value(std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Value("lint.name"), common::Value("after"));
  EXPECT_EQ(Value("other.value"), common::Value("kept")) << "not a produced resource";
  EXPECT_FALSE(Value("lint.missing").has_value());
  const std::vector<std::string> sets = EventLines(auditing::kEventResourceSet);
  for (const std::string key : {"lint.count", "lint.flag", "lint.findings"}) {
    EXPECT_NE(std::find(sets.begin(), sets.end(),
                        "lint|ResourceSet|INFO|Provided value for resource '" + key + "'"),
              sets.end())
        << key;
  }
}

TEST_P(ConfiguredExecutableTest, CommandThatWritesNothingBackSucceeds) {
  Provide("lint.name", "demo");
  auto adapter = Adapter("lint", {Script("tool", "exit 0\n")},
                         R"("require": ["lint.name"], "produce": ["lint.name", "lint.count"])");
  ASSERT_NE(adapter, nullptr);
  ASSERT_TRUE(Execute(adapter).has_value());
  EXPECT_EQ(Value("lint.name"), common::Value("demo"));
  EXPECT_FALSE(Value("lint.count").has_value());
}

TEST_P(ConfiguredExecutableTest, StoreRejectingAProducedValueFailsTheRun) {
  auto adapter =
      Adapter("lint", {Script("tool", "echo '{\"lint\": {\"count\": \"many\"}}' > \"$1\"\n")},
              R"("produce": ["lint.count"])");
  ASSERT_NE(adapter, nullptr);
  common::Status run = Execute(adapter);
  ASSERT_FALSE(run.has_value());
  EXPECT_NE(run.error().Text().find("lint.count"), std::string::npos) << run.error().Text();
  EXPECT_FALSE(Value("lint.count").has_value());
  EXPECT_TRUE(Entries(Tmp()).empty());
}

TEST_P(ConfiguredExecutableTest, NewAdaptersFromTheResultFileAreAdded) {
  const std::string script = Script("tool", R"(cat > "$1" <<'END'
{"adapters": [
  {"name": "second", "type": "json", "stage": "build", "config": {"command": ["true"]}},
  {"name": "third", "type": "ConfiguredExecutable", "stage": "test",
   "config": {"command": ["true"]}}
]}
END
)");
  auto adapter = Adapter("first", {script});
  ASSERT_NE(adapter, nullptr);
  std::unique_ptr<resources::State> state = resources::NewAdapterState(manager_, adapter);
  ASSERT_TRUE(adapter->Execute(*state).has_value());
  EXPECT_TRUE(state->CheckForAdapter("second"));
  EXPECT_TRUE(state->CheckForAdapter("third"));
  EXPECT_EQ(EventLines(auditing::kEventNewAdapterAdded),
            (std::vector<std::string>{"Bridge|NewAdapterAdded|INFO|New adapter loaded: second",
                                      "Bridge|NewAdapterAdded|INFO|New adapter loaded: third"}));
}

TEST_P(ConfiguredExecutableTest, AdapterNameTakenByTheResultFileFailsTheRun) {
  auto existing = Adapter("taken", {"true"});
  ASSERT_NE(existing, nullptr);
  ASSERT_TRUE(manager_->AddAdapter(existing).added);
  const std::string script = Script("tool", R"(cat > "$1" <<'END'
{"adapters": [{"name": "fresh", "type": "json", "config": {"command": ["true"]}},
              {"name": "taken", "type": "json", "config": {"command": ["true"]}},
              {"name": "never", "type": "json", "config": {"command": ["true"]}}]}
END
)");
  auto adapter = Adapter("first", {script});
  ASSERT_NE(adapter, nullptr);
  std::unique_ptr<resources::State> state = resources::NewAdapterState(manager_, adapter);
  common::Status run = adapter->Execute(*state);
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().Text(),
            "an adapter named taken already exists. Adapter name must be unique");
  EXPECT_TRUE(state->CheckForAdapter("fresh")) << "added before the failure, stays added";
  EXPECT_FALSE(state->CheckForAdapter("never"));
}

TEST_P(ConfiguredExecutableTest, MalformedResultFile) {
  struct Case {
    std::string name;
    std::string body;
    std::string prefix;  // the error begins with it
    std::string suffix;  // and ends with it
  };
  const std::vector<Case> cases = {
      {"broken", "echo '{not json' > \"$1\"\n", "error loading resources from state file: ", ""},
      {"broken-and-failed", "echo '{not json' > \"$1\"\nexit 2\n",
       "error loading resources from state file: ", ": exit status 2"},
      // The values are read first, then the whole file again as an adapters document.
      {"bad-schema",
       "echo '{\"schema\": {\"lint.name\": 5}, \"lint\": {\"name\": \"set\"}}' > \"$1\"\n", "", ""},
      {"bad-adapters", "echo '{\"adapters\": 5}' > \"$1\"\n", "", ""},
      {"removed", "rm \"$1\"\n", "error loading resources from state file: ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto adapter = Adapter(c.name, {Script(c.name, c.body)}, R"("produce": ["lint.name"])");
    ASSERT_NE(adapter, nullptr);
    common::Status run = Execute(adapter);
    ASSERT_FALSE(run.has_value());
    const std::string text = run.error().Text();
    EXPECT_TRUE(text.starts_with(c.prefix)) << text;
    EXPECT_TRUE(text.ends_with(c.suffix)) << text;
    EXPECT_GT(text.size(), c.prefix.size() + c.suffix.size()) << text;
    EXPECT_TRUE(Entries(Tmp()).empty());
  }
  EXPECT_EQ(Value("lint.name"), common::Value("set")) << "values set before the failure stay";
}

TEST_P(ConfiguredExecutableTest, RequiredResourceWithoutValueFailsBeforeTheCommand) {
  const std::string marker = (Work() / "ran").string();
  auto adapter =
      Adapter("lint", {Script("tool", "touch " + marker + "\n")}, R"("require": ["lint.name"])");
  ASSERT_NE(adapter, nullptr);
  common::Status run = Execute(adapter);
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().Text(),
            "error occurred when loading required resources: no value available for lint.name");
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_TRUE(Entries(Tmp()).empty());
}

// Names that are no plain file name, or name one of bridge's own files, still run, each with
// a log folder of its own under .bridge.
TEST_P(ConfiguredExecutableTest, EveryNameGetsALogFolderOfItsOwnInsideBridge) {
  struct Case {
    std::string name;
    std::string folder;
  };
  const std::vector<Case> cases = {{"../escaped", "..%2Fescaped"},
                                   {"..", ".%2E"},
                                   {".", "%2E"},
                                   {"a/b", "a%2Fb"},
                                   {"/tmp/abs", "%2Ftmp%2Fabs"},
                                   {"..\\up", "..%5Cup"},
                                   {"schema.json", "schem%61.json"},
                                   {"con", "co%6E"}};
  std::vector<std::string> folders;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto adapter = Adapter(c.name, {Script("tool", "echo ran\n")});
    ASSERT_NE(adapter, nullptr);
    common::Status run = Execute(adapter);
    ASSERT_TRUE(run.has_value()) << run.error().Text();
    EXPECT_EQ(Entries(Work() / ".bridge" / c.folder).size(), 2u);
    folders.push_back(c.folder);
  }
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(Entries(Work() / ".bridge"), folders);
  EXPECT_EQ(Entries(Work()), std::vector<std::string>{".bridge"});
  EXPECT_FALSE(fs::exists(Work().parent_path() / "escaped"));
}

TEST_P(ConfiguredExecutableTest, AnEmptyNameIsRefusedBeforeTheCommandStarts) {
  const std::string marker = (Work() / "ran").string();
  auto adapter = Adapter("", {Script("tool", "touch " + marker + "\n")});
  ASSERT_NE(adapter, nullptr);
  common::Status run = Execute(adapter);
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().Text(), "invalid adapter name \"\": it must not be empty");
  EXPECT_FALSE(fs::exists(marker)) << "the command is not started";
  EXPECT_TRUE(Entries(Tmp()).empty());
  EXPECT_EQ(Entries(Work()), std::vector<std::string>{}) << "nothing was made, not even .bridge";
}

TEST_P(ConfiguredExecutableTest, ChildFillingStandardErrorFirstDoesNotBlock) {
  auto adapter = Adapter(
      "chatty", {Script("tool", "head -c 1048576 /dev/zero | tr '\\0' x >&2\necho done\n")});
  ASSERT_NE(adapter, nullptr);
  ASSERT_TRUE(Execute(adapter).has_value());
  EXPECT_EQ(OutputMessages("chatty"), std::vector<std::string>{"done"});
  const std::vector<std::string> names = Entries(Work() / ".bridge" / "chatty");
  ASSERT_EQ(names.size(), 2u);
  const std::string err = ReadAll(Work() / ".bridge" / "chatty" / names[0]);
  EXPECT_EQ(err.size() - (err.find('\n') + 1), 1048576u);
}

TEST_P(ConfiguredExecutableTest, ListsAndConfigurationErrors) {
  auto adapter = Adapter("lint", {"tool"},
                         R"("optional": ["o.a", "o.b"], "require": ["r.a"], "produce": ["p.*"])");
  ASSERT_NE(adapter, nullptr);
  EXPECT_EQ(adapter->Consumes(), (std::vector<std::string>{"o.a", "o.b", "r.a"}));
  EXPECT_EQ(adapter->Produces(), std::vector<std::string>{"p.*"});

  auto noConfig = Build(R"({"name": "lint", "type": ")" + GetParam() + R"("})");
  ASSERT_FALSE(noConfig.has_value());
  EXPECT_EQ(noConfig.error().Text(), json::Parse("").error().Text());

  auto wrongKind =
      Build(R"({"name": "lint", "type": ")" + GetParam() + R"(", "config": {"command": "x"}})");
  ASSERT_FALSE(wrongKind.has_value());
}

// A run and its read-back that both failed make one error: its text reads the read error, then
// the run error, and a caller that branches on a kind finds the kinds of both.
TEST(CombineErrors, KeepsTheTextsAndTheKindsOfBoth) {
  using common::ErrorKind;
  const common::Error timedOut("exit status 143", ErrorKind::Timeout);
  const common::Error missing =
      common::Error::NotFound("app.version").Wrap("reading the results", ErrorKind::NotInitialized);
  auto both = combineErrors(common::Fail(timedOut), common::Fail(missing));
  ASSERT_FALSE(both.has_value());
  EXPECT_EQ(both.error().Text(),
            "reading the results: no resource named app.version: exit status 143");
  for (ErrorKind kind : {ErrorKind::Timeout, ErrorKind::NotFound, ErrorKind::NotInitialized}) {
    EXPECT_TRUE(both.error().Is(kind)) << static_cast<int>(kind);
  }
  EXPECT_EQ(both.error().Kind(), ErrorKind::NotInitialized) << "the outer error is the read's";

  auto runOnly = combineErrors(common::Fail(timedOut), {});
  ASSERT_FALSE(runOnly.has_value());
  EXPECT_EQ(runOnly.error().Text(), "exit status 143");
  auto readOnly = combineErrors({}, common::Fail(missing));
  ASSERT_FALSE(readOnly.has_value());
  EXPECT_TRUE(readOnly.error().Is(ErrorKind::NotFound));
  EXPECT_TRUE(combineErrors({}, {}).has_value());
}

}  // namespace
}  // namespace external
