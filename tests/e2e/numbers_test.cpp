// Numbers stored into integer resources: never changed without a word.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "e2e_support.h"

namespace e2e {
namespace {

using testing::HasSubstr;

class NumbersTest : public E2ETest {
 protected:
  void SetUp() override {
    E2ETest::SetUp();
    Write("model.json", SchemaDocument(R"({"build.count":{"type":"int"},)"
                                       R"("build.total":{"type":"int"}})"));
  }
};

// A tool's result, a default adapter's value and a state document: a fraction cut off or a
// truth value read as a number is stored as before but warned about, and fails under --strict;
// a number outside the integer range is refused with the resource and the value named.
TEST_F(NumbersTest, ConversionsThatChangeANumberAreWarnedOrRefused) {
  struct Case {
    std::string written;  // the tool's value for build.count
    std::string stored;   // in the state document, "" when refused
    std::string message;  // in the log
  };
  const std::vector<Case> cases = {
      {"5.5", "5",
       "WARNING: the value 5.5 for the int resource 'build.count' was stored as 5: the fraction "
       "was cut off"},
      {"true", "1",
       "WARNING: the truth value true for the int resource 'build.count' was stored as the "
       "number 1"},
      {"1e20", "",
       "the value 100000000000000000000 for the resource 'build.count' lies outside the range of "
       "its type 'int' "
       "(-9223372036854775808 to 9223372036854775807)"},
      {"7", "7", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    Script("count.sh", "printf '{\"build\":{\"count\":" + c.written + "}}' > \"$1\"\n");
    Write("adapters.json",
          "[" + ScriptAdapter("count", "build", "count.sh", {"build.count"}) + "]");
    for (bool strict : {false, true}) {
      std::vector<std::string> args = {"--model",       "model.json", "--adapters",
                                       "adapters.json", "--stage",    "build"};
      if (strict) args.push_back("--strict");
      RunResult run = Bridge(args);
      const bool refused = c.stored.empty();
      const bool warned = !c.message.empty() && !refused;
      EXPECT_EQ(run.code, refused || (warned && strict) ? 2 : 0) << strict << run.out;
      if (!c.message.empty()) {
        EXPECT_THAT(Read("bridge.log"), HasSubstr(c.message));
      } else {
        EXPECT_EQ(Read("bridge.log").find("WARNING"), std::string::npos) << Read("bridge.log");
      }
      const json::Document data = ReadJson("bridge_state.json")["data"];
      if (refused) {
        EXPECT_FALSE(data.contains("build")) << data.dump();
      } else {
        EXPECT_EQ(data["build"]["count"].dump(), c.stored);
      }
    }
  }
}

TEST_F(NumbersTest, DefaultAdaptersAndStateDocumentsAreCheckedToo) {
  Script("use.sh", "exit 0\n");
  Write("adapters.json", "[" + ScriptAdapter("use", "build", "use.sh", {}, {"build.total"}) +
                             R"(,{"name":"total-default","type":"default","stage":"build",)"
                             R"("config":{"set":{"key":"build.total","value":2.75}}})"
                             "]");
  RunResult run =
      Bridge({"--model", "model.json", "--adapters", "adapters.json", "--stage", "build"});
  EXPECT_EQ(run.code, 0) << run.out;
  EXPECT_THAT(run.out, HasSubstr("WARNING: the value 2.75 for the int resource 'build.total' was "
                                 "stored as 2: the fraction was cut off"));
  EXPECT_EQ(ReadJson("bridge_state.json")["data"]["build"]["total"], 2);
  RunResult strict = Bridge(
      {"--model", "model.json", "--adapters", "adapters.json", "--stage", "build", "--strict"});
  EXPECT_EQ(strict.code, 2) << strict.out;
  EXPECT_EQ(StatusOf("total-default"), "failed");

  Write("state.json", R"({"data":{"build":{"count":9.5}},"adapters":null})");
  RunResult state = Bridge({"--model", "model.json", "--state", "state.json", "--out", "o.json"});
  EXPECT_EQ(state.code, 0) << state.out;
  EXPECT_THAT(state.out, HasSubstr("the value 9.5 for the int resource 'build.count' was stored "
                                   "as 9: the fraction was cut off"));
  EXPECT_EQ(
      Bridge({"--model", "model.json", "--state", "state.json", "--out", "o.json", "--strict"})
          .code,
      1);
  Write("state.json", R"({"data":{"build":{"count":-1e19}},"adapters":null})");
  RunResult range = Bridge({"--model", "model.json", "--state", "state.json", "--out", "o.json"});
  EXPECT_EQ(range.code, 9);
  EXPECT_THAT(
      range.out,
      HasSubstr("the value -10000000000000000000 for the resource 'build.count' lies outside "
                "the range of its type 'int'"));
}

}  // namespace
}  // namespace e2e
