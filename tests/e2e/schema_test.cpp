// --model and --schema.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace e2e {
namespace {

using testing::HasSubstr;
using testing::Not;

constexpr std::string_view kVersionError =
    "[Bridge] ERROR: the schema version is different than the current version '0.0.1' supported";

class SchemaTest : public E2ETest {
 protected:
  static std::string OneKey(const std::string& key, const std::string& version = "0.0.1") {
    return SchemaDocument(
        R"({")" + key + R"(":{"type":"string","description":"About )" + key + R"("}})", version);
  }
};

TEST_F(SchemaTest, TheDefaultSchemaListsOneResource) {
  RunResult run = Bridge({"--schema"});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out,
            "bridge.break\n  (bool) Resource that will be used to break the build(non-zero exit "
            "code from Norvane Bridge)\n");
  EXPECT_TRUE(NothingWritten());
}

TEST_F(SchemaTest, KeysArePaddedToTheLongest) {
  Write("model.json", SchemaDocument(R"({"longer.key":{"type":"int","description":"L"},)"
                                     R"("a.b":{"type":"[]string"}})"));
  RunResult run = Bridge({"--schema", "--model", "model.json", "ignored=word"});
  EXPECT_EQ(run.code, 0) << run.out;
  EXPECT_EQ(run.out,
            "a.b         \n  ([]string) \n"
            "bridge.break\n  (bool) Resource that will be used to break the build(non-zero exit "
            "code from Norvane Bridge)\n"
            "longer.key  \n  (int) L\n");
  EXPECT_TRUE(NothingWritten());
}

TEST_F(SchemaTest, TheListingShowsWhatIsDeclaredWhenItRuns) {
  Write("before.json",
        "[" + ScriptAdapter("b", "none", "x.sh", {}, {}, R"({"before.key":{"type":"string"}})") +
            "]");
  Write(
      "after.json",
      "[" + ScriptAdapter("a", "none", "x.sh", {}, {}, R"({"after.key":{"type":"string"}})") + "]");
  Write("env.json",
        "[" + ScriptAdapter("e", "none", "x.sh", {}, {}, R"({"env.key":{"type":"string"}})") + "]");
  RunResult run = Bridge({"--adapters", "before.json", "--schema", "--adapters", "after.json"},
                         {"BRIDGE_ADAPTERS=env.json"});
  EXPECT_EQ(run.code, 0);
  EXPECT_THAT(run.out, HasSubstr("before.key"));
  EXPECT_THAT(run.out, testing::Not(HasSubstr("after.key")));
  EXPECT_THAT(run.out, testing::Not(HasSubstr("env.key")));
}

TEST_F(SchemaTest, ModelFileDeclaresResourcesForTheRun) {
  Write("model.json", OneKey("project.name"));
  RunResult run = Bridge({"--model", "model.json", "project.name=x"});
  EXPECT_EQ(run.code, 0) << run.out;
  EXPECT_EQ(ReadJson("bridge_state.json")["data"]["project"]["name"], "x");
  // The schema file keeps the declaration for later runs here.
  EXPECT_EQ(Bridge({"project.name=y"}).code, 0);
  EXPECT_EQ(ReadJson("bridge_state.json")["data"]["project"]["name"], "y");
}

TEST_F(SchemaTest, OnlyTheCurrentVersionIsAccepted) {
  for (const char* version : {"0.0.2", "0.0.1 "}) {
    Write("model.json", OneKey("project.name", version));
    RunResult run = Bridge({"--model", "model.json"});
    EXPECT_EQ(run.code, 1) << version;
    const auto lines = EventLines(run.out);
    const int index = LineIndex(lines, std::string(kVersionError));
    ASSERT_GE(index, 0) << run.out;
    EXPECT_EQ(lines[index + 1], "") << "the message ends with a line feed of its own";
    EXPECT_TRUE(NothingWritten());
  }
}

TEST_F(SchemaTest, ADirectoryIsReadInNameOrder) {
  Write("models/b.json", OneKey("second.key", "0.0.2"));
  Write("models/a.json", OneKey("first.key"));
  RunResult run = Bridge({"--model", "models", "--schema"});
  EXPECT_EQ(run.code, 1) << run.out;
  EXPECT_TRUE(HasLine(EventLines(run.out), std::string(kVersionError)));

  std::filesystem::remove(Path("models/b.json"));
  Write("models/c.json", OneKey("third.key"));
  RunResult fine = Bridge({"--model", "models", "--schema"});
  EXPECT_EQ(fine.code, 0) << fine.out;
  EXPECT_THAT(fine.out, HasSubstr("first.key"));
  EXPECT_THAT(fine.out, HasSubstr("third.key"));

  MakeDir("empty");
  EXPECT_EQ(Bridge({"--model", "empty"}).code, 0);
}

TEST_F(SchemaTest, EveryFailureEndsWithOne) {
  Write("readme/README", "not a schema\n");
  Write("nested/inner/a.json", OneKey("inner.key"));
  Write("broken.json", "{\"version\":");
  Write("default.json", SchemaDocument(R"({"bridge.break":{"type":"bool"}})"));
  Write("oneword.json", OneKey("project"));
  for (const char* path :
       {"missing.json", "readme", "nested", "broken.json", "default.json", "oneword.json"}) {
    RunResult run = Bridge({"--model", path});
    EXPECT_EQ(run.code, 1) << path;
    EXPECT_THAT(run.out, HasSubstr("[Bridge] ERROR: ")) << path;
    EXPECT_TRUE(NothingWritten()) << path;
  }
}

// .bridge/schema.json remembers what earlier runs declared. A new description replaces the
// remembered one without a word; another type is refused as before, and the line after names
// the file (where --work-dir puts it) and the way out, which works.
TEST_F(SchemaTest, ARememberedDeclarationNeverSurprises) {
  auto declaration = [](const std::string& type, const std::string& description) {
    return SchemaDocument(R"({"k.a":{"type":")" + type + R"(","description":")" + description +
                          R"("}})");
  };
  const std::string refusal =
      "[Bridge] ERROR: the resource namespace 'k.a' has different type/description/isSensitive "
      "attribute value from the original, cannot set it";
  for (const std::vector<std::string>& where :
       {std::vector<std::string>{}, std::vector<std::string>{"--work-dir", "w"}}) {
    SCOPED_TRACE(testing::PrintToString(where));
    const std::string file = where.empty() ? ".bridge/schema.json" : "w/.bridge/schema.json";
    auto run = [&](const std::string& model) {
      Write("model.json", model);
      std::vector<std::string> args = {"--model", "model.json"};
      args.insert(args.end(), where.begin(), where.end());
      return Bridge(args);
    };
    ASSERT_EQ(run(declaration("int", "first")).code, 0);

    RunResult described = run(declaration("int", "second"));
    EXPECT_EQ(described.code, 0) << described.out;
    EXPECT_THAT(described.out, Not(HasSubstr("ERROR")));
    EXPECT_EQ(ReadJson(file)["schema"]["k.a"]["description"], "second") << Read(file);

    RunResult retyped = run(declaration("string", "second"));
    EXPECT_EQ(retyped.code, 1) << retyped.out;
    const auto lines = EventLines(retyped.out);
    const int refused = LineIndex(lines, refusal);
    ASSERT_NE(refused, -1) << retyped.out;
    ASSERT_LT(refused + 1, static_cast<int>(lines.size()));
    EXPECT_EQ(
        lines[refused + 1],
        "[Bridge] ERROR: k.a is declared with type \"int\" by the schema file of earlier runs "
        "in this directory, " +
            file +
            ", and with type \"string\" now: remove that file to start afresh (a fresh "
            "checkout has none), or declare it as before");

    // The way out it names.
    std::filesystem::remove(Path(file));
    RunResult afresh = run(declaration("string", "second"));
    EXPECT_EQ(afresh.code, 0) << afresh.out;
    EXPECT_EQ(ReadJson(file)["schema"]["k.a"]["type"], "string");
  }
  // Within one run two declarations still have to agree, description included.
  std::filesystem::remove_all(Path(".bridge"));
  Write("one.json", declaration("int", "one"));
  Write("two.json", declaration("int", "two"));
  RunResult twice = Bridge({"--model", "one.json", "--model", "two.json"});
  EXPECT_EQ(twice.code, 1);
  const auto lines = EventLines(twice.out);
  ASSERT_EQ(lines.size(), 1U) << twice.out;
  EXPECT_EQ(lines[0], refusal);
}

// A key that an adapter uses and that only the schema file of earlier runs declares passes
// here but not in a fresh checkout: the run warns, --check reports it and --strict fails. A key
// whose value came with a --state file travels with it (its .bridge/ was handed on too).
TEST_F(SchemaTest, KeysOnlyAnEarlierRunDeclaredAreReported) {
  Script("make.sh", R"(printf '{"k":{"made":1}}' > "$1")"
                    "\n");
  Script("use.sh", "exit 0\n");
  Write("adapters.json", "[" + ScriptAdapter("make", "build", "make.sh", {"k.made"}) + "," +
                             ScriptAdapter("use", "report", "use.sh", {}, {"k.made"}) + "]");
  Write("with.json", SchemaDocument(R"({"k.made":{"type":"int"},"k.other":{"type":"int"}})"));
  Write("without.json", SchemaDocument(R"({"k.other":{"type":"int"}})"));
  auto args = [](const std::string& model, std::vector<std::string> extra) {
    std::vector<std::string> all = {"--model", model,   "--adapters", "adapters.json",
                                    "--stage", "build", "--stage",    "report"};
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  };
  ASSERT_EQ(Bridge(args("with.json", {"--strict"})).code, 0);

  const std::string tail =
      ", which only the schema file of earlier runs in this directory (.bridge/schema.json) "
      "declares: a fresh checkout will not declare it; declare it in a schema file given with "
      "--model";
  RunResult check = Bridge(args("without.json", {"--check"}));
  EXPECT_EQ(check.code, 9);
  EXPECT_EQ(check.out,
            "adapter make produces k.made" + tail + "\nadapter use requires k.made" + tail + "\n");
  RunResult plain = Bridge(args("without.json", {}));
  EXPECT_EQ(plain.code, 0) << plain.out;
  EXPECT_TRUE(
      HasLine(EventLines(plain.out), "[Bridge] WARNING: adapter use requires k.made" + tail))
      << plain.out;
  EXPECT_EQ(Bridge(args("without.json", {"--strict"})).code, 1);
  // A value given for it on the command line or in the environment is refused there.
  const std::string refused =
      " sets k.made, which only the schema file of earlier runs in this directory "
      "(.bridge/schema.json) declares: a fresh checkout will refuse it; declare it in a schema "
      "file given with --model\n";
  RunResult word = Bridge(args("without.json", {"--check", "k.made=5"}));
  EXPECT_EQ(word.code, 9);
  EXPECT_THAT(word.out, HasSubstr("\nthe word k.made=VALUE" + refused)) << word.out;
  RunResult variable = Bridge(args("without.json", {"--check"}), {"BRIDGE_K_MADE=5"});
  EXPECT_EQ(variable.code, 9);
  EXPECT_THAT(variable.out, HasSubstr("\nthe environment variable BRIDGE_K_MADE" + refused))
      << variable.out;
  // What a fresh checkout says.
  std::filesystem::remove_all(Path(".bridge"));
  RunResult fresh = Bridge(args("without.json", {"--check"}));
  EXPECT_EQ(fresh.code, 9);
  EXPECT_THAT(fresh.out, HasSubstr("required key k.made of adapter use is declared by no schema"));

  // Job 1 declares k.made and hands on its state and .bridge/; job 2 declares no k.made itself.
  ASSERT_EQ(
      Bridge({"--model", "with.json", "--adapters", "adapters.json", "--stage", "build"}).code, 0);
  RunResult job2 = Bridge({"--model", "without.json", "--state", "bridge_state.json", "--adapters",
                           "adapters.json", "--stage", "report", "--strict"});
  EXPECT_EQ(job2.code, 0) << job2.out;
  EXPECT_THAT(job2.out, Not(HasSubstr("fresh checkout")));
  EXPECT_EQ(StatusOf("use"), "done");
}

}  // namespace
}  // namespace e2e
