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

// "_" joins words as "." does: a member whose name holds one is told the nested form, and a
// produce entry spelled with "_" covers the key it names.
TEST(DroppedMemberWarnings, AnUnderscoreInAMemberNameGetsTheNestedForm) {
  common::Storage taken;
  auto declared = [](std::string_view) { return true; };
  struct Case {
    std::string what;
    std::string back;
    std::vector<std::string> produce;
    std::string warning;
  };
  const std::string nested =
      " joins words as \".\" does, and a results file holds each word as "
      "an object of its own; this nested form would have been taken: ";
  const std::vector<Case> cases = {
      {"nested member with _",
       R"({"build":{"warning_kinds":["a"]}})",
       {"build.warning_kinds"},
       R"(Dropped result member "build.warning_kinds": "_" in the member "warning_kinds")" +
           nested + R"({"build":{"warning":{"kinds":"..."}}})"},
      {"produce by a pattern",
       R"({"build":{"warnings_max":3}})",
       {"build.*.max"},
       R"(Dropped result member "build.warnings_max": "_" in the member "warnings_max")" + nested +
           R"({"build":{"warnings":{"max":3}}})"},
      {"not produced",
       R"({"build":{"warnings_max":3}})",
       {"lint.count"},
       R"(Dropped result member "build.warnings_max": "_" in the member "warnings_max")" + nested +
           R"({"build":{"warnings":{"max":3}}}; build.warnings.max is not among the adapter's )"
           R"(produce patterns; add it to produce)"},
      {"at the top it is written flat",
       R"({"build_max":3})",
       {"build_max"},
       R"(Dropped result member "build_max": written flat; write nested objects: )"
       R"({"build":{"max":3}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto warnings =
        DroppedMemberWarnings(json::Document::parse(c.back), taken, c.produce, declared);
    EXPECT_EQ(warnings, std::vector<std::string>{c.warning});
  }
}

}  // namespace
}  // namespace external
