// Values of sensitive resources never shown: not in events, console lines or files under
// .bridge, whichever way they reach the run, while the state document keeps them privately.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "e2e_support.h"

namespace e2e {
namespace {

using testing::HasSubstr;
using testing::Not;

// Each secret as given and as the exchange file's JSON writer escapes it.
struct Secret {
  std::string plain;
  std::string escaped;
};
const std::vector<Secret> kSecrets = {
    {"cli<Secret>&\"1", "cli\\u003cSecret\\u003e\\u0026\\\"1"},  // KEY=VALUE
    {"env\\Secret\\2", "env\\\\Secret\\\\2"},                    // a BRIDGE_ variable
    {"dflt-secret-3", "dflt-secret-3"},                          // a default adapter
    {"made-secret-4", "made-secret-4"},                          // another adapter's result
};
constexpr std::string_view kPlain = "plain-visible-5";

class SecretsTest : public E2ETest {
 protected:
  void SetUp() override {
    E2ETest::SetUp();
    Write("model.json", SchemaDocument(R"({"secret.cli":{"type":"string","isSensitive":true},)"
                                       R"("secret.env":{"type":"string","isSensitive":true},)"
                                       R"("secret.default":{"type":"string","isSensitive":true},)"
                                       R"("secret.produced":{"type":"string","isSensitive":true},)"
                                       R"("secret.short":{"type":"string","isSensitive":true},)"
                                       R"("plain.value":{"type":"string"}})"));
  }

  RunResult RunWithSecrets(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--model",
                                     "model.json",
                                     "--adapters",
                                     "adapters.json",
                                     "--stage",
                                     "build",
                                     "secret.cli=" + kSecrets[0].plain,
                                     "plain.value=" + std::string(kPlain)};
    args.insert(args.end(), extra.begin(), extra.end());
    return Bridge(args, {"BRIDGE_SECRET_ENV=" + kSecrets[1].plain});
  }

  // Every file under .bridge, with its content.
  std::vector<std::pair<std::string, std::string>> bridgeFiles() const {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Path(".bridge"))) {
      if (!entry.is_regular_file()) continue;
      const std::string name = std::filesystem::relative(entry.path(), Path("")).string();
      files.emplace_back(name, Read(name));
    }
    return files;
  }

  std::string onlyFile(const std::string& directory, const std::string& suffix) const {
    for (const auto& entry : std::filesystem::directory_iterator(Path(directory))) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(suffix)) return Read(directory + "/" + name);
    }
    return "(none)";
  }

  static unsigned modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 01000;
  }
};

TEST_F(SecretsTest, AToolThatPrintsSecretsShowsThemMasked) {
  // The tool prints every secret plainly and, by dumping its exchange file, JSON-escaped, on
  // both streams, splits one across two writes, ends its standard error without a line feed,
  // and fails, so that the failure text quotes its standard error.
  const std::string printAll =
      "printf '%s\\n' 'cli<Secret>&\"1 beside plain-visible-5'\n"
      "printf '%s\\n' \"$BRIDGE_SECRET_ENV\"\n"
      "printf '%s\\n' 'dflt-secret-3 made-secret-4'\n"
      "cat \"$1\"\n";
  Script("leaky.sh",
         "dirname \"$1\" > exchange-dir.txt\n"
         "stat -c %a \"$(dirname \"$1\")\" > exchange-mode.txt\n" +
             printAll +
             "printf 'split made-sec'; sleep 0.1; printf 'ret-4 end\\n'\n"
             "{\n" +
             printAll + "printf 'last made-secret-4'\n} >&2\nexit 3\n");
  Script("maker.sh", R"(printf '{"secret":{"produced":"made-secret-4"}}' > "$1")");
  json::Document leaky = json::Document::parse(ScriptAdapter(
      "leaky", "build", "leaky.sh", {},
      {"secret.cli", "secret.env", "secret.default", "secret.produced", "plain.value"}));
  Write("adapters.json",
        "[" + leaky.dump() + "," +
            ScriptAdapter("maker", "build", "maker.sh", {"secret.produced"}) +
            R"(,{"name":"fallback","type":"default","stage":"build",)"
            R"("config":{"set":{"key":"secret.default","value":"dflt-secret-3"}}}])");

  RunResult run = RunWithSecrets({"--debug"});
  ASSERT_EQ(run.code, 2) << run.out << run.err;

  std::vector<std::pair<std::string, std::string>> outputs = {
      {"console stdout", run.out}, {"console stderr", run.err}, {"bridge.log", Read("bridge.log")}};
  for (auto& file : bridgeFiles()) outputs.push_back(file);
  ASSERT_GE(outputs.size(), 7u);  // the schema file and two logs of each command
  for (const auto& [name, text] : outputs) {
    for (const Secret& secret : kSecrets) {
      EXPECT_THAT(text, Not(HasSubstr(secret.plain))) << name;
      EXPECT_THAT(text, Not(HasSubstr(secret.escaped))) << name;
    }
  }

  const auto log = Log();
  for (const std::string line :
       {"[leaky] [MASKED] beside plain-visible-5", "[leaky] [MASKED]", "[leaky] [MASKED] [MASKED]",
        "[leaky]     \"cli\": \"[MASKED]\",", "[leaky]     \"value\": \"plain-visible-5\"",
        "[leaky] split [MASKED] end"}) {
    EXPECT_TRUE(HasLine(log, line)) << line << "\n" << Read("bridge.log");
  }
  const std::string stdoutLog = onlyFile(".bridge/leaky", "-stdout");
  EXPECT_THAT(stdoutLog, HasSubstr("\n[MASKED] beside plain-visible-5\n[MASKED]\n"));
  EXPECT_THAT(stdoutLog, HasSubstr("\nsplit [MASKED] end\n"));
  const std::string stderrLog = onlyFile(".bridge/leaky", "-stderr");
  EXPECT_THAT(stderrLog, HasSubstr("\n[MASKED] beside plain-visible-5\n"));
  EXPECT_TRUE(stderrLog.ends_with("\nlast [MASKED]")) << stderrLog;
  bool failedQuotingStderr = false;
  for (const std::string& line : log) {
    if (line.starts_with("[leaky] ERROR: Adapter failed: ")) {
      failedQuotingStderr = line.find("[MASKED] beside plain-visible-5") != std::string::npos;
    }
  }
  EXPECT_TRUE(failedQuotingStderr) << Read("bridge.log");
  EXPECT_TRUE(HasLine(log, "last [MASKED]: exit status 3")) << Read("bridge.log");

  // The exchange directory was private while the command ran and is gone now.
  const std::string exchangeDir = Read("exchange-dir.txt");
  ASSERT_FALSE(exchangeDir.empty());
  EXPECT_EQ(Read("exchange-mode.txt"), "700\n");
  EXPECT_FALSE(std::filesystem::exists(exchangeDir.substr(0, exchangeDir.size() - 1)));
}

TEST_F(SecretsTest, AValueTooShortToMaskIsNamedOnceWithoutItsValue) {
  Script("quiet.sh", "exit 0\n");
  Write("adapters.json", "[" + ScriptAdapter("quiet", "build", "quiet.sh") + "]");
  RunResult run = RunWithSecrets({"secret.short=xyz", "secret_short=uvw"});
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  const std::string warning =
      "[Bridge] WARNING: The sensitive resource 'secret.short' has a value shorter than 4 bytes: "
      "it is not masked in the output of commands";
  const auto log = Log();
  EXPECT_EQ(std::count(log.begin(), log.end(), warning), 1) << Read("bridge.log");
  EXPECT_TRUE(HasLine(EventLines(run.out), warning)) << run.out;
  EXPECT_THAT(Read("bridge.log"), Not(HasSubstr("xyz")));
}

// A tool that writes a secret into its results and prints it, plainly, in base64 at every
// alignment and URL-encoded, on both streams, and fails quoting it: the secret is known only once
// its results are read back, yet it shows nowhere. The long form prints 9 MB first, so that its
// output is read back from its log file.
TEST_F(SecretsTest, ASecretAToolProducesIsMaskedInItsOwnOutput) {
  const std::string secret = "own/s3cret value+9";
  // Each form as printed; the test checks the part of it that the secret alone decides.
  Script("own.sh",
         "s='" + secret +
             "'\n"
             "printf '{\"secret\":{\"produced\":\"%s\"}}' \"$s\" > \"$1\"\n"
             "forms() {\n"
             "  printf 'plain %s\\n' \"$s\"\n"
             "  for pad in '' x xy; do printf 'b64 %s\\n' \"$(printf '%s%s' \"$pad\" \"$s\" | "
             "base64 -w0)\"; done\n"
             "  printf 'url own%%2Fs3cret%%20value%%2B9\\n'\n"
             "}\n"
             "[ \"$LONG\" = 1 ] && awk 'BEGIN { for (i = 0; i < 9000; i++) printf \"%01000d\\n\", "
             "0 }'\n"
             "forms | tee forms.txt\nforms >&2\nexit 5\n");
  Write("adapters.json", "[" + ScriptAdapter("own", "build", "own.sh", {"secret.produced"}) + "]");
  for (const char* longOutput : {"0", "1"}) {
    SCOPED_TRACE(longOutput);
    std::filesystem::remove_all(Path(".bridge"));
    RunResult run = Bridge(
        {"--model", "model.json", "--adapters", "adapters.json", "--stage", "build", "--debug"},
        {std::string("LONG=") + longOutput});
    ASSERT_EQ(run.code, 2) << run.err;
    // What the tool printed, each form without the digits it shares with its neighbours.
    std::vector<std::string> printed;
    std::istringstream lines(Read("forms.txt"));
    for (std::string line; std::getline(lines, line);) {
      const std::string form = line.substr(line.find(' ') + 1);
      printed.push_back(line.starts_with("b64 ") ? form.substr(3, form.size() - 6) : form);
    }
    ASSERT_EQ(printed.size(), 5u) << Read("forms.txt");
    EXPECT_EQ(printed[0], secret);

    std::vector<std::pair<std::string, std::string>> outputs = {{"console stdout", run.out},
                                                                {"console stderr", run.err},
                                                                {"bridge.log", Read("bridge.log")}};
    for (auto& file : bridgeFiles()) outputs.push_back(file);
    ASSERT_GE(outputs.size(), 5u);
    for (const auto& [name, text] : outputs) {
      for (const std::string& form : printed) EXPECT_THAT(text, Not(HasSubstr(form))) << name;
    }
    const auto log = Log();
    EXPECT_TRUE(HasLine(log, "[own] plain [MASKED]")) << Read("bridge.log").substr(0, 4000);
    EXPECT_TRUE(HasLine(log, "[own] url [MASKED]"));
    EXPECT_THAT(onlyFile(".bridge/own", "-stdout"), HasSubstr("\nplain [MASKED]\n"));
    EXPECT_THAT(onlyFile(".bridge/own", "-stderr"), HasSubstr("\nplain [MASKED]\n"));
  }
}

// A tool that copies its inputs into a value that is no secret itself (a report of everything
// it was given) makes that value hold the secret: the lines and the summary that show such a
// value show the secret masked, on the console, in bridge.log and in the run record.
TEST_F(SecretsTest, ASecretInsideAPlainValueIsMaskedWhereTheValueIsShown) {
  Script("token.sh", R"(printf '{"secret":{"produced":"tok-3xample-value"}}' > "$1")"
                     "\n");
  Script(
      "report.sh",
      R"sh(d=$(tr -d ' \n' < "$1" | sed 's/"/\\"/g'); printf '{"plain":{"value":"got %s"}}' "$d" > "$1")sh"
      "\n");
  Write("adapters.json",
        "[" + ScriptAdapter("token", "build", "token.sh", {"secret.produced"}) + "," +
            ScriptAdapter("report", "build", "report.sh", {"plain.value"}, {"secret.produced"}) +
            "]");
  RunResult run = Bridge(
      {"--model", "model.json", "--adapters", "adapters.json", "--stage", "build", "--debug"});
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  // The value itself holds the secret: the tool put it there.
  EXPECT_THAT(ReadJson("bridge_state.json")["data"]["plain"]["value"].get<std::string>(),
              HasSubstr("tok-3xample-value"));
  std::vector<std::pair<std::string, std::string>> outputs = {
      {"console stdout", run.out}, {"console stderr", run.err}, {"bridge.log", Read("bridge.log")}};
  for (auto& file : bridgeFiles()) outputs.push_back(file);
  for (const auto& [name, text] : outputs) {
    EXPECT_THAT(text, Not(HasSubstr("tok-3xample"))) << name << "\n" << text;
  }
  EXPECT_TRUE(HasLine(Log(), R"([report] DEBUG: Provided value 'got {"secret":{"produced":)"
                             R"("[MASKED]"}}' for resource 'plain.value')"))
      << Read("bridge.log");
  EXPECT_THAT(run.err, HasSubstr(R"(plain.value=got {"secret":{"produced":"[MASKED]"}})"));
}

TEST_F(SecretsTest, TheStateDocumentIsPrivateWhileItHoldsASecret) {
  Script("quiet.sh", "exit 0\n");
  Write("adapters.json", "[" + ScriptAdapter("quiet", "build", "quiet.sh") + "]");
  const std::string warning =
      "[Bridge] WARNING: The state document \"bridge_state.json\" holds values of sensitive "
      "resources: only its owner may read it";
  // Under the common umask, as a CI job runs.
  auto bridgeUnderUmask = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"-c", "umask 022 && exec \"$0\" \"$@\"", BRIDGE_PATH});
    return Run("/bin/sh", args);
  };

  RunResult plain = bridgeUnderUmask({"--model", "model.json", "plain.value=x"});
  ASSERT_EQ(plain.code, 0) << plain.out;
  EXPECT_EQ(modeOf(Path("bridge_state.json")), 0644u);
  EXPECT_FALSE(HasLine(Log(), warning));

  // The same file, replaced while a secret is in it, loses its old bits; a new one never has
  // them.
  for (bool replacing : {true, false}) {
    if (!replacing) std::filesystem::remove(Path("bridge_state.json"));
    RunResult secret = bridgeUnderUmask({"--model", "model.json", "secret.cli=abcdef"});
    ASSERT_EQ(secret.code, 0) << secret.out;
    EXPECT_EQ(modeOf(Path("bridge_state.json")), 0600u) << replacing;
    EXPECT_THAT(Read("bridge_state.json"), HasSubstr("abcdef"));
    const auto log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), warning), 1) << Read("bridge.log");
  }

  RunResult again = bridgeUnderUmask({"--model", "model.json", "plain.value=x"});
  ASSERT_EQ(again.code, 0) << again.out;
  EXPECT_EQ(modeOf(Path("bridge_state.json")), 0600u);  // a replaced file keeps its bits
}

}  // namespace
}  // namespace e2e
