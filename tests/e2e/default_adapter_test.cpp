// Default adapters: when they start, and what they give.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "e2e_support.h"

namespace e2e {
namespace {

using testing::HasSubstr;

class DefaultAdapterTest : public E2ETest {};

// `lint` has nothing to do with build.type, but ends only once `configure` has run; `configure`
// needs build.type, which only the default adapter gives. A default adapter that waited for
// every running tool to end would leave lint to give up.
TEST_F(DefaultAdapterTest, ADefaultAdapterServesAtOnceWhileUnrelatedToolsRun) {
  Write("model.json", SchemaDocument(R"({"build.type":{"type":"string"},)"
                                     R"("build.dir":{"type":"string"}})"));
  Script("lint.sh",
         "i=0\n"
         "until [ -f configured ]; do\n"
         "  i=$((i+1)); [ $i -gt 3000 ] && { echo 'gave up waiting'; exit 7; }; sleep 0.01\n"
         "done\n"
         "echo lint ran after configure\n");
  Script("configure.sh",
         "grep -q '\"Release\"' \"$1\" || exit 5\n"
         "touch configured\n"
         "printf '{\"build\":{\"dir\":\"out\"}}' > \"$1\"\n");
  Write("adapters.json",
        "[" + ScriptAdapter("lint", "build", "lint.sh") + "," +
            ScriptAdapter("configure", "build", "configure.sh", {"build.dir"}, {"build.type"}) +
            R"(,{"name":"build-type","type":"default","stage":"build",)"
            R"("config":{"set":{"key":"build.type","value":"Release"}}})"
            "]");
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{}, std::vector<std::string>{"--jobs", "2"}}) {
    std::vector<std::string> args = {"--model", "model.json", "--adapters", "adapters.json",
                                     "--stage", "build",      "--strict"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::filesystem::remove(Path("configured"));
    RunResult run = Bridge(args);
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr("lint ran after configure"));
    EXPECT_EQ(StatusOf("lint"), "done");
    EXPECT_EQ(StatusOf("configure"), "done");
    EXPECT_EQ(StatusOf("build-type"), "done");
    const auto log = Log();
    const int added = LineIndex(log, "[Bridge] INFO: New adapter loaded: build-type");
    const int lintEnded = LineIndex(log, "[lint] INFO: Adapter finished");
    EXPECT_LT(-1, added) << Read("bridge.log");
    EXPECT_LT(added, lintEnded) << Read("bridge.log");
  }
}

// The target form hands its tool the optional inputs; a tool that writes them back as they
// came and adds its target has produced only the target. One that changed an input is warned.
TEST_F(DefaultAdapterTest, TheTargetFormTakesInputsLeftAloneForNoResults) {
  Write("model.json", SchemaDocument(R"({"project.name":{"type":"string"},)"
                                     R"("lint.limit":{"type":"int"}})"));
  Script("info.sh", R"(printf '{"project":{"name":"demo"}}' > "$1")"
                    "\n");
  Script("report.sh", "grep -q '\"limit\": *5' \"$1\" || exit 4\n");
  Write("adapters.json",
        "[" + ScriptAdapter("info", "build", "info.sh", {"project.name"}) + "," +
            ScriptAdapter("report", "report", "report.sh", {}, {"lint.limit"}) +
            R"(,{"name":"limit","type":"default","stage":"report","config":)"
            R"({"command":["sh","limit.sh"],"target":"lint.limit","optional":["project.*"]}}])");
  struct Case {
    const char* what;
    const char* results;  // what limit.sh writes into its exchange file
    bool warned;
  };
  for (const Case& c : {
           Case{"inputs as they came", R"({"project":{"name":"demo"},"lint":{"limit":5}})", false},
           Case{"inputs rewritten in another layout",
                R"({ "lint": {"limit": 5}, "project": { "name": "demo" } })", false},
           Case{"an input changed", R"({"project":{"name":"other"},"lint":{"limit":5}})", true},
       }) {
    SCOPED_TRACE(c.what);
    Script("limit.sh",
           "grep -q '\"demo\"' \"$1\" || exit 3\n"
           "printf '%s' '" +
               std::string(c.results) + "' > \"$1\"\n");
    RunResult run = Bridge({"--model", "model.json", "--adapters", "adapters.json", "--stage",
                            "build", "--stage", "report", "--strict"});
    const std::string warning =
        R"([limit] WARNING: Dropped result member "project.name": project.name is not among )"
        R"(the adapter's produce patterns; add it to produce)";
    EXPECT_EQ(HasLine(EventLines(run.out), warning), c.warned) << run.out;
    EXPECT_THAT(run.out, testing::Not(HasSubstr("\"lint.limit\"")));
    EXPECT_EQ(run.code, c.warned ? 2 : 0) << run.out;
    EXPECT_EQ(StatusOf("limit"), c.warned ? "failed" : "done");
    if (!c.warned) {
      EXPECT_EQ(StatusOf("report"), "done");
    }
  }
}

}  // namespace
}  // namespace e2e
