// Mistakes in a pipeline's definitions end the run red and say how to fix them: refused
// cycles fail the run, and an adapter listed twice runs once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace e2e {
namespace {

using testing::HasSubstr;
using testing::Not;

class MistakesTest : public E2ETest {
 protected:
  /// How many times the adapter `name` started, by the log.
  int Starts(const std::string& name) {
    const auto log = Log();
    return static_cast<int>(
        std::count(log.begin(), log.end(), "[" + name + "] INFO: Starting Adapter"));
  }
};

TEST_F(MistakesTest, ARefusedCycleFailsTheRun) {
  // b uses what a makes and a uses what b makes; both only optionally, so nothing else fails.
  Write("model.json", SchemaDocument(R"({"k.a":{"type":"int"},"k.b":{"type":"int"}})"));
  Script("ok.sh", "exit 0\n");
  Write("adapters.json", R"([
    {"name":"a","type":"ConfiguredExecutable","stage":"build",
     "config":{"command":["sh","ok.sh"],"produce":["k.a"],"optional":["k.b"]}},
    {"name":"b","type":"ConfiguredExecutable","stage":"build",
     "config":{"command":["sh","ok.sh"],"produce":["k.b"],"optional":["k.a"]}}])");
  RunResult run =
      Bridge({"--model", "model.json", "--adapters", "adapters.json", "--stage", "build"});
  EXPECT_EQ(run.code, 2) << run.out;
  EXPECT_TRUE(HasLine(EventLines(run.out),
                      "[Bridge] ERROR: Found adapter dependency cycle: b already in [b a]"))
      << run.out;
  EXPECT_EQ(StatusOf("a"), "failed");
}

TEST_F(MistakesTest, AnAdapterListedTwiceRunsOnce) {
  Script("ok.sh", "exit 0\n");
  const std::string once = ScriptAdapter("once", "build", "ok.sh");
  Write("adapters.json", "[" + once + "]");
  // As an earlier job leaves them: adapters of another stage still "loaded".
  auto saved = [](std::string adapter) {
    return R"({"data":{},"adapters":[)" + adapter.insert(1, R"("status":"loaded",)") + "]}";
  };
  Write("same.json", saved(once));
  Write("other.json", saved(ScriptAdapter("once", "test", "ok.sh")));
  const std::string warning =
      "[Bridge] WARNING: an adapter named once already exists. Adapter name must be unique";
  struct Case {
    std::vector<std::string> args;
    bool warned;
  };
  const std::vector<Case> cases = {
      {{"--state", "same.json", "--adapters", "adapters.json"}, false},
      {{"--adapters", "adapters.json", "--state", "same.json"}, false},
      {{"--adapters", "adapters.json", "--adapters", "adapters.json"}, false},
      {{"--adapters", "adapters.json", "--state", "other.json"}, true},
      {{"--state", "other.json", "--state", "same.json", "--stage", "test"}, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--stage", "build"});
    RunResult run = Bridge(args);
    const std::string what = testing::PrintToString(c.args);
    EXPECT_EQ(run.code, 0) << what << run.out;
    EXPECT_EQ(Starts("once"), 1) << what << Read("bridge.log");
    EXPECT_EQ(HasLine(EventLines(run.out), warning), c.warned) << what << run.out;
  }
}

}  // namespace
}  // namespace e2e
