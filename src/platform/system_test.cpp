#include "platform/system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(TempDirTest, UniquePrivateAndRemovedWithItsContent) {
  auto a = MakeTempDir("tempDir");
  auto b = MakeTempDir("tempDir");
  ASSERT_TRUE(a.has_value()) << a.error().Text();
  ASSERT_TRUE(b.has_value()) << b.error().Text();
  const std::string pathA = a->Path();
  const std::string pathB = b->Path();
  EXPECT_NE(pathA, pathB);

  auto tmp = SystemTempDirectory();
  ASSERT_TRUE(tmp.has_value());
  for (const std::string& p : {pathA, pathB}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(fs::path(p).parent_path(), fs::path(*tmp));
    const std::string name = fs::path(p).filename().string();
    EXPECT_TRUE(name.starts_with("tempDir"));
    EXPECT_GT(name.size(), std::string("tempDir").size());
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }

  fs::create_directories(pathA + "/sub/deeper");
  std::ofstream(pathA + "/sub/deeper/data.json") << "{}\n";
  std::ofstream(pathA + "/top") << "x";
  { TempDir moved = std::move(*a); }  // the new owner removes it; the old one owns nothing
  EXPECT_FALSE(fs::exists(pathA));
  EXPECT_EQ(a->Path(), "");

  ASSERT_TRUE(b->Remove().has_value());
  EXPECT_FALSE(fs::exists(pathB));
  EXPECT_TRUE(b->Remove().has_value());  // removing again is a no-op
}

TEST(TempDirTest, RemovedWhenOwnerIsReassigned) {
  auto a = MakeTempDir("tempDir");
  auto b = MakeTempDir("tempDir");
  ASSERT_TRUE(a && b);
  const std::string pathA = a->Path();
  const std::string pathB = b->Path();
  *a = std::move(*b);
  EXPECT_FALSE(fs::exists(pathA));
  EXPECT_TRUE(fs::exists(pathB));
  EXPECT_EQ(a->Path(), pathB);
}

TEST(TempDirTest, FailsInAMissingTemporaryDirectory) {
  const std::optional<std::string> old = LookupEnv("TMPDIR");
  ASSERT_TRUE(SetEnv("TMPDIR", "/nonexistent/for/sure"));
  auto dir = MakeTempDir("tempDir");
  ASSERT_TRUE(old ? SetEnv("TMPDIR", *old) : UnsetEnv("TMPDIR"));
  EXPECT_FALSE(dir.has_value());

  auto slash = MakeTempDir("a/b");
  EXPECT_FALSE(slash.has_value());
}

TEST(EnvironmentTest, SetLookupUnsetAndList) {
  const std::string name = "PLATFORM_TEST_VARIABLE";
  ASSERT_TRUE(UnsetEnv(name).has_value());
  EXPECT_EQ(LookupEnv(name), std::nullopt);
  EXPECT_EQ(GetEnv(name), "");

  ASSERT_TRUE(SetEnv(name, "").has_value());
  EXPECT_EQ(LookupEnv(name), std::optional<std::string>(""));

  ASSERT_TRUE(SetEnv(name, "a=b c").has_value());
  EXPECT_EQ(GetEnv(name), "a=b c");
  auto env = Environment();
  EXPECT_EQ(std::count(env.begin(), env.end(), name + "=a=b c"), 1);

  ASSERT_TRUE(UnsetEnv(name).has_value());
  EXPECT_EQ(LookupEnv(name), std::nullopt);
  env = Environment();
  EXPECT_TRUE(std::none_of(env.begin(), env.end(),
                           [&](const std::string& e) { return e.starts_with(name + "="); }));

  for (const std::string& bad : {std::string(""), std::string("A=B")}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(SetEnv(bad, "x").has_value());
    EXPECT_FALSE(UnsetEnv(bad).has_value());
  }
}

TEST(SystemTest, ExecutableAndWorkingDirectory) {
  auto exe = ExecutablePath();
  ASSERT_TRUE(exe.has_value()) << exe.error().Text();
  EXPECT_TRUE(fs::path(*exe).is_absolute());
  EXPECT_TRUE(IsRegularFile(*exe));
  EXPECT_EQ(fs::path(*exe).filename(), "platform_test");

  auto cwd = WorkingDirectory();
  ASSERT_TRUE(cwd.has_value()) << cwd.error().Text();
  EXPECT_TRUE(fs::path(*cwd).is_absolute());
  EXPECT_TRUE(fs::equivalent(*cwd, "."));
}

class DirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = MakeTempDir("dirTest");
    ASSERT_TRUE(dir.has_value());
    dir_ = std::move(*dir);
  }
  std::string At(const std::string& name) const { return dir_.Path() + "/" + name; }
  TempDir dir_;
};

TEST_F(DirectoryTest, ListingIsSortedByBytesAndTellsDirectories) {
  for (const char* file : {"b.json", "a.JSON", "c.txt", "B", "\xc3\xa9.json"}) {
    std::ofstream(At(file)) << "x";
  }
  fs::create_directory(At("d.json"));
  fs::create_directory(At("Extensions"));
  fs::create_directory_symlink(At("Extensions"), At("link-to-dir"));
  fs::create_symlink(At("c.txt"), At("link-to-file"));

  auto listing = ListDirectory(dir_.Path());
  ASSERT_TRUE(listing.has_value()) << listing.error().Text();
  ASSERT_TRUE(listing->has_value());
  std::vector<std::pair<std::string, bool>> got;
  for (const DirEntry& e : **listing) got.emplace_back(e.name, e.isDirectory);
  const std::vector<std::pair<std::string, bool>> want = {
      {"B", false},          {"Extensions", true},    {"a.JSON", false},
      {"b.json", false},     {"c.txt", false},        {"d.json", true},
      {"link-to-dir", true}, {"link-to-file", false}, {"\xc3\xa9.json", false},
  };
  EXPECT_EQ(got, want);

  EXPECT_TRUE(IsRegularFile(At("c.txt")));
  EXPECT_TRUE(IsRegularFile(At("link-to-file")));
  EXPECT_FALSE(IsRegularFile(At("d.json")));
  EXPECT_FALSE(IsRegularFile(At("missing")));
  EXPECT_TRUE(IsDirectory(At("link-to-dir")));
  EXPECT_FALSE(IsDirectory(At("c.txt")));
}

TEST_F(DirectoryTest, MissingDirectoryIsNotAnError) {
  for (const std::string& path : {At("missing"), At("missing/deeper")}) {
    auto listing = ListDirectory(path);
    ASSERT_TRUE(listing.has_value()) << listing.error().Text();
    EXPECT_FALSE(listing->has_value());
  }
  auto empty = ListDirectory(dir_.Path());
  ASSERT_TRUE(empty.has_value() && empty->has_value());
  EXPECT_TRUE((*empty)->empty());
}

TEST_F(DirectoryTest, UnreadableDirectoryIsAnError) {
  std::ofstream(At("file")) << "x";
  auto onFile = ListDirectory(At("file"));
  ASSERT_FALSE(onFile.has_value());
  EXPECT_EQ(onFile.error().Text(), "cannot list directory \"" + At("file") + "\": Not a directory");

  if (::geteuid() != 0) {  // root reads any directory
    fs::create_directory(At("locked"));
    fs::permissions(At("locked"), fs::perms::none);
    auto locked = ListDirectory(At("locked"));
    fs::permissions(At("locked"), fs::perms::owner_all);
    EXPECT_FALSE(locked.has_value());
  }
}

TEST(ExitNowTest, FlushesStreamsAndSkipsExitHandlers) {
  auto dir = MakeTempDir("exitTest");
  ASSERT_TRUE(dir.has_value());
  const std::string file = dir->Path() + "/out";
  EXPECT_EXIT(
      {
        std::FILE* f = std::fopen(file.c_str(), "w");
        std::setvbuf(f, nullptr, _IOFBF, 1 << 16);
        std::fputs("buffered", f);
        static std::FILE* handlerFile = f;
        std::atexit([] { std::fputs(" handler ran", handlerFile); });
        ExitNow(7);
      },
      ::testing::ExitedWithCode(7), "");
  std::ifstream in(file);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "buffered");
}

}  // namespace
}  // namespace platform
