// --only: one job runs some adapters of the stages and takes the others' values from their
// jobs' state files; what it cannot get that way fails at once, naming the state to pass.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace e2e {
namespace {

using testing::HasSubstr;
using testing::Not;

class OnlyTest : public E2ETest {
 protected:
  void SetUp() override {
    E2ETest::SetUp();
    Write("model.json",
          SchemaDocument(R"({"a.value":{"type":"string"},"b.value":{"type":"string"},)"
                         R"("c.value":{"type":"string"},"x.limit":{"type":"int"},)"
                         R"("d.one":{"type":"int"},"d.two":{"type":"int"},)"
                         R"("e.seen":{"type":"string"}})"));
    Script("gen.sh", R"(echo '{"a":{"value":"from gen"}}' > "$1")");
    Script("use.sh", R"sh(v=$(sed -n 's/.*"value": *"\([^"]*\)".*/\1/p' "$1"); )sh"
                     R"sh(echo "{\"b\":{\"value\":\"use saw $v\"}}" > "$1")sh");
    Script("d1.sh", R"(echo '{"d":{"one":1}}' > "$1")");
    Script("d2.sh", R"(echo '{"d":{"two":2}}' > "$1")");
    Script("limit.sh", R"(grep -q '"limit": 5' "$1" && echo '{"e":{"seen":"limit 5"}}' > "$1")");
    Script("opt.sh", R"(grep -q value "$1" && seen=some || seen=none; )"
                     R"(echo "{\"e\":{\"seen\":\"$seen\"}}" > "$1")");
    Write("adapters.json",
          "[" + ScriptAdapter("gen", "build", "gen.sh", {"a.value"}) + "," +
              ScriptAdapter("use", "build", "use.sh", {"b.value"}, {"a.value"}) + "," +
              ScriptAdapter("d-1", "build", "d1.sh", {"d.one"}) + "," +
              ScriptAdapter("d-2", "build", "d2.sh", {"d.two"}) + "," +
              ScriptAdapter("limited", "check", "limit.sh", {"e.seen"}, {"x.limit"}) + "," +
              R"({"name":"lim","type":"default","stage":"check",)"
              R"("config":{"set":{"key":"x.limit","value":5}}},)"
              R"({"name":"opt","type":"ConfiguredExecutable","stage":"late",)"
              R"("config":{"command":["sh","opt.sh"],"optional":["a.*"],"produce":["e.seen"]}})"
              "]");
  }

  std::vector<std::string> Args(std::vector<std::string> more) const {
    std::vector<std::string> args = {"--model", "model.json", "--adapters", "adapters.json",
                                     "--no-summary"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
};

TEST_F(OnlyTest, AMissingProducersStateFailsTheConsumerAtOnce) {
  RunResult run = Bridge(Args({"--stage", "build", "--only", "use"}));
  EXPECT_EQ(run.code, 2) << run.err;
  EXPECT_THAT(run.out, HasSubstr("needs a.value from adapter gen, which this job does not run: "
                                 "pass gen's state with --state"));
  // The get is refused as it is made, with this answer: a deadlock check releasing it later
  // would answer "no value available".
  EXPECT_THAT(Read("bridge.log"), HasSubstr(" s: needs a.value from adapter gen, which this job "
                                            "does not run: pass gen's state with --state"));
  EXPECT_EQ(StatusOf("use"), "failed");
  // The others are registered and written with their status, never run.
  for (const char* name : {"gen", "d-1", "d-2"}) EXPECT_EQ(StatusOf(name), "loaded") << name;
}

TEST_F(OnlyTest, TheProducersStateHandsTheValueOn) {
  RunResult first = Bridge(Args({"--stage", "build", "--only", "gen", "--out", "gen.json"}));
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(StatusOf("gen", "gen.json"), "done");
  EXPECT_EQ(StatusOf("use", "gen.json"), "loaded");

  RunResult second =
      Bridge({"--state", "gen.json", "--model", "model.json", "--adapters", "adapters.json",
              "--no-summary", "--stage", "build", "--only", "use", "--out", "use.json"});
  ASSERT_EQ(second.code, 0) << second.err << second.out;
  EXPECT_EQ(ReadJson("use.json")["data"]["b"]["value"], "use saw from gen");
  EXPECT_EQ(StatusOf("gen", "use.json"), "done");
  EXPECT_EQ(StatusOf("use", "use.json"), "done");
  EXPECT_EQ(StatusOf("d-1", "use.json"), "loaded");
}

TEST_F(OnlyTest, PatternsDefaultAdaptersAndOptionalInputs) {
  // A pattern selects by name; a word given twice selects as once.
  RunResult pattern = Bridge(Args({"--stage", "build", "--only", "d-*", "--only", "d-1"}));
  EXPECT_EQ(pattern.code, 0) << pattern.err;
  EXPECT_EQ(StatusOf("d-1"), "done");
  EXPECT_EQ(StatusOf("d-2"), "done");
  EXPECT_EQ(StatusOf("gen"), "loaded");

  // A default adapter runs where it is needed, in the job that needs it.
  RunResult withDefault = Bridge(Args({"--stage", "check", "--only", "limited"}));
  EXPECT_EQ(withDefault.code, 0) << withDefault.err << withDefault.out;
  EXPECT_EQ(ReadJson("bridge_state.json")["data"]["e"]["seen"], "limit 5");

  // An input it only may use, whose producer this job leaves out, is simply not there.
  RunResult optional = Bridge(Args({"--stage", "build", "--stage", "late", "--only", "opt"}));
  EXPECT_EQ(optional.code, 0) << optional.err << optional.out;
  EXPECT_EQ(ReadJson("bridge_state.json")["data"]["e"]["seen"], "none");
  EXPECT_EQ(StatusOf("gen"), "loaded");
}

TEST_F(OnlyTest, CheckAndGraphSeeTheJobAsItRuns) {
  RunResult missing = Bridge(Args({"--stage", "build", "--only", "use", "--check"}));
  EXPECT_EQ(missing.code, 9) << missing.err;
  EXPECT_EQ(missing.out,
            "adapter use needs a.value from adapter gen, which this job does not run: pass gen's "
            "state with --state\n");

  RunResult typo = Bridge(Args({"--stage", "build", "--only", "uze*", "--check"}));
  EXPECT_EQ(typo.code, 9) << typo.err;
  EXPECT_EQ(typo.out, "--only uze* matches no adapter of the requested stages\n");

  ASSERT_EQ(Bridge(Args({"--stage", "build", "--only", "gen", "--out", "gen.json"})).code, 0);
  RunResult given = Bridge({"--state", "gen.json", "--model", "model.json", "--adapters",
                            "adapters.json", "--stage", "build", "--only", "use", "--check"});
  EXPECT_EQ(given.code, 0) << given.out << given.err;
  EXPECT_EQ(given.out, "");

  RunResult graph = Bridge(Args({"--stage", "build", "--only", "use", "--graph"}));
  EXPECT_EQ(graph.code, 0) << graph.err;
  EXPECT_THAT(graph.out, HasSubstr("\"use\" [label="));
  EXPECT_THAT(graph.out, Not(HasSubstr("\"gen\" [label=")));
  EXPECT_THAT(graph.out, HasSubstr("\"unserved a.value\" -> \"use\""));
}

TEST_F(OnlyTest, AnEmptyWordIsRefused) {
  RunResult run = Bridge(Args({"--stage", "build", "--only", ""}));
  EXPECT_EQ(run.code, 1);
  EXPECT_THAT(run.out, HasSubstr("--only must be followed by an adapter name or a pattern"));
}

}  // namespace
}  // namespace e2e
