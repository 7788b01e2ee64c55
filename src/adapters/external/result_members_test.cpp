#include "adapters/external/result_members.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "json/json.h"

namespace external {
namespace {

// What went to the tool decides which members are inputs it left alone: only a member standing
// unchanged under the same names is one.
TEST(DroppedMemberWarnings, InputsLeftAloneAreNoResults) {
  common::Storage taken;  // the read-back took nothing
  const std::vector<std::string> produce = {"lint.count"};
  auto declared = [](std::string_view key) { return key != "lint.other"; };
  const json::Document written =
      json::Document::parse(R"({"app": {"version": "1.2", "jobs": 4, "tags": ["a", "b"]}})");
  struct Case {
    std::string what;
    std::string back;
    std::vector<std::string> warned;  // member names, as the warnings quote them
  };
  const std::vector<Case> cases = {
      {"all left alone", R"({"app":{"tags":["a","b"],"version":"1.2","jobs":4}})", {}},
      {"a number written as a fraction", R"({"app":{"version":"1.2","jobs":4.0}})", {}},
      {"a value changed", R"({"app":{"version":"1.3","jobs":4}})", {"app.version"}},
      {"a list changed", R"({"app":{"tags":["b","a"]}})", {"app.tags"}},
      {"a member added", R"({"app":{"version":"1.2","extra":1}})", {"app.extra"}},
      {"the same value elsewhere", R"({"lint":{"version":"1.2"}})", {"lint.version"}},
      {"the same value flat", R"({"app.version":"1.2"})", {"app.version"}},
      {"letter case changed", R"({"APP":{"version":"1.2"}})", {"APP.version"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const json::Document back = json::Document::parse(c.back);
    const auto warnings = DroppedMemberWarnings(back, taken, produce, declared, &written);
    ASSERT_EQ(warnings.size(), c.warned.size()) << testing::PrintToString(warnings);
    for (std::size_t i = 0; i < warnings.size(); ++i) {
      EXPECT_THAT(warnings[i],
                  testing::StartsWith("Dropped result member \"" + c.warned[i] + "\""));
    }
    // Without what was written every member is reported.
    EXPECT_FALSE(DroppedMemberWarnings(back, taken, produce, declared).empty());
  }
}

}  // namespace
}  // namespace external
