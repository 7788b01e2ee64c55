#include "wildcards/match.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

namespace wildcards {
namespace {

TEST(HasWildcard, OnlyAWholePartIsAWildcard) {
  const std::pair<std::string_view, bool> cases[] = {
      {"*", true},     {"*.name", true},       {"project.*", true},
      {"a.*.b", true}, {"project.na*", false}, {"*a.b", false},
      {"a.b*", false}, {"a.**.b", false},      {"project.name", false},
      {"", false},
  };
  for (auto [pattern, wildcard] : cases) EXPECT_EQ(HasWildcard(pattern), wildcard) << pattern;
}

TEST(MatchesPattern, WildcardIsOneWholePartOnEitherSide) {
  struct Case {
    const char* a;
    const char* b;
    bool want;
  };
  const Case cases[] = {
      {"Project.*", "project.name", true},
      {"project.name", "*.name", true},
      {"project.*", "project", false},
      {"*", "project.name", false},
      {"project.*", "project.name.short", false},
      {"PROJECT.NAME", "project.name", true},
      {"project.na*", "project.name", false},
      {"project.na*", "project.na*", true},
      {"*.*", "a.b", true},
      {"", "", true},
      {"a.", "a.b", false},
      {"a..b", "a.*.b", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchesPattern(c.a, c.b), c.want) << c.a << " vs " << c.b;
  }
}

TEST(MatchesPatternInList, AnyPatternMatches) {
  EXPECT_TRUE(MatchesPatternInList({"build.id", "scan.*"}, "scan.pull"));
  EXPECT_FALSE(MatchesPatternInList({"scan.*"}, "scan.pull.extra"));
  EXPECT_FALSE(MatchesPatternInList({}, "scan.pull"));
}

TEST(Contains, ExactForListsCaseInsensitiveForStringSlice) {
  std::vector<std::string> stages{"build"};
  EXPECT_TRUE(ContainsInStringSlice(stages, "Build"));
  EXPECT_FALSE(Contains(stages, std::string("Build")));
  EXPECT_TRUE(Contains(stages, std::string("build")));
  std::map<std::string, int> m{{"k", 1}};
  EXPECT_TRUE(Contains(m, std::string("k")));
  EXPECT_FALSE(Contains(m, std::string("K")));
}

}  // namespace
}  // namespace wildcards
