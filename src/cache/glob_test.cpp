#include "cache/glob.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/system.h"

namespace cache {
namespace {

TEST(MatchesPath, Patterns) {
  struct Case {
    std::string_view pattern, path;
    bool matches;
  };
  const Case cases[] = {
      {"a.c", "a.c", true},           {"*.c", "a.c", true},
      {"*.c", "src/a.c", false},      {"src/*.c", "src/a.c", true},
      {"src/?.c", "src/ab.c", false}, {"**/*.c", "a.c", true},
      {"**/*.c", "x/y/a.c", true},    {"src/**", "src/x/y", true},
      {"src/**/b", "src/b", true},    {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},     {"A.c", "a.c", false},
      {"./src/*.c", "src/a.c", true}, {"*", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesPath(c.pattern, c.path), c.matches) << c.pattern << " " << c.path;
  }
}

TEST(MatchFiles, OrderDuplicatesAndMissing) {
  auto dir = platform::MakeTempDir("globtest");
  ASSERT_TRUE(dir);
  const std::filesystem::path root = platform::ToPath(dir->Path());
  for (std::string_view file : {"b.c", "a.c", "src/z.c", "src/sub/y.c", "src/n.h", "Makefile"}) {
    std::filesystem::create_directories((root / file).parent_path());
    std::ofstream(root / file) << file;
  }
  auto files = MatchFiles(root.string(), {"Makefile", "**/*.c", "a.c", "none/*.c", "gone.txt"});
  ASSERT_TRUE(files) << files.error().Text();
  EXPECT_EQ(*files, (std::vector<std::string>{"Makefile", "a.c", "b.c", "src/sub/y.c", "src/z.c"}));
  // A directory named without wildcards is no file.
  EXPECT_TRUE(MatchFiles(root.string(), {"src"})->empty());
}

}  // namespace
}  // namespace cache
