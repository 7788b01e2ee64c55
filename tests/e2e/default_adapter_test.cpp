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

}  // namespace
}  // namespace e2e
