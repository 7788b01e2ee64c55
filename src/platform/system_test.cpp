#include "platform/system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "base/quote.h"
#include "platform/unicode_win32.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr const char* kSeparator = "\\";
#else
constexpr const char* kSeparator = "/";
#endif

// A path from UTF-8 text, whatever the narrow encoding of the platform.
fs::path u8(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

TEST(RandomTokenTest, HexDigitsTwoAByteAndNeverTheSameTwice) {
  for (const std::size_t bytes : {std::size_t{1}, std::size_t{16}, std::size_t{100}}) {
    const std::string token = RandomToken(bytes);
    ASSERT_EQ(token.size(), 2 * bytes);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
  }
  EXPECT_NE(RandomToken(), RandomToken());
}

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
#ifdef _WIN32
  EXPECT_FALSE(tmp->ends_with("\\")) << *tmp;
#endif
  for (const std::string& p : {pathA, pathB}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(fs::path(p).parent_path(), fs::path(*tmp));
    const std::string name = fs::path(p).filename().string();
    EXPECT_TRUE(name.starts_with("tempDir"));
    EXPECT_GT(name.size(), std::string("tempDir").size());
    EXPECT_TRUE(IsDirectory(p));
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
#endif
  }

  const std::string sep = kSeparator;
  fs::create_directories(pathA + sep + "sub" + sep + "deeper");
  std::ofstream(pathA + sep + "sub" + sep + "deeper" + sep + "data.json") << "{}\n";
  std::ofstream(pathA + sep + "top") << "x";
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

#ifdef _WIN32
TEST(TempDirTest, FailsInAMissingTemporaryDirectoryOrWithASeparatorInThePrefix) {
  const std::optional<std::string> old = LookupEnv("TMP");
  ASSERT_TRUE(SetEnv("TMP", "C:\\nonexistent\\for\\sure"));
  auto dir = MakeTempDir("tempDir");
  ASSERT_TRUE(old ? SetEnv("TMP", *old) : UnsetEnv("TMP"));
  EXPECT_FALSE(dir.has_value());

  for (const char* prefix : {"a/b", "a\\b", "c:d"}) {
    SCOPED_TRACE(prefix);
    EXPECT_FALSE(MakeTempDir(prefix).has_value());
  }
}
#else
TEST(TempDirTest, FailsInAMissingTemporaryDirectory) {
  const std::optional<std::string> old = LookupEnv("TMPDIR");
  ASSERT_TRUE(SetEnv("TMPDIR", "/nonexistent/for/sure"));
  auto dir = MakeTempDir("tempDir");
  ASSERT_TRUE(old ? SetEnv("TMPDIR", *old) : UnsetEnv("TMPDIR"));
  EXPECT_FALSE(dir.has_value());

  auto slash = MakeTempDir("a/b");
  EXPECT_FALSE(slash.has_value());
}

// Each directory is made where TMPDIR points at that moment, and one that has gone since the
// last call fails in the words of the lookup, as on a first call.
TEST(TempDirTest, FollowsTmpdirFromCallToCall) {
  const std::optional<std::string> old = LookupEnv("TMPDIR");
  auto first = MakeTempDir("tmpdirA");
  auto second = MakeTempDir("tmpdirB");
  ASSERT_TRUE(first && second);
  std::vector<std::string> made;
  std::string goneError;
  std::string missingError;
  for (const TempDir* base : {&*first, &*second, &*first}) {
    ASSERT_TRUE(SetEnv("TMPDIR", base->Path()));
    auto dir = MakeTempDir("inner");
    ASSERT_TRUE(dir.has_value()) << dir.error().Text();
    made.push_back(fs::path(dir->Path()).parent_path().string());
  }
  ASSERT_TRUE(SetEnv("TMPDIR", second->Path()));
  ASSERT_TRUE(MakeTempDir("inner").has_value());
  const std::string secondPath = second->Path();
  ASSERT_TRUE(second->Remove());
  auto gone = MakeTempDir("inner");
  ASSERT_TRUE(SetEnv("TMPDIR", secondPath + "-never"));
  auto missing = MakeTempDir("inner");
  ASSERT_TRUE(old ? SetEnv("TMPDIR", *old) : UnsetEnv("TMPDIR"));

  EXPECT_EQ(made, (std::vector<std::string>{first->Path(), secondPath, first->Path()}));
  ASSERT_FALSE(gone.has_value());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(gone.error().Text().substr(0, 38), "cannot find the temporary directory: N");
  EXPECT_EQ(gone.error().Text(), missing.error().Text());
}

TEST(TempDirTest, RemovingATreeAlreadyGoneSucceeds) {
  auto dir = MakeTempDir("tempDir");
  ASSERT_TRUE(dir.has_value());
  fs::remove(dir->Path());
  EXPECT_TRUE(dir->Remove().has_value());
}
#endif

TEST(EnvironmentTest, SetLookupUnsetAndList) {
  const std::string name = "PLATFORM_TEST_VARIABLE";
  ASSERT_TRUE(UnsetEnv(name).has_value());
  EXPECT_EQ(LookupEnv(name), std::nullopt);
  EXPECT_EQ(GetEnv(name), "");

  ASSERT_TRUE(SetEnv(name, "").has_value());
  EXPECT_EQ(LookupEnv(name), std::optional<std::string>(""));

  ASSERT_TRUE(SetEnv(name, "a=b c \xc3\xa9").has_value());
  EXPECT_EQ(GetEnv(name), "a=b c \xc3\xa9");
#ifdef _WIN32
  // Names are the same in any letter case.
  EXPECT_EQ(GetEnv("platform_test_variable"), "a=b c \xc3\xa9");
#endif
  // The C runtime's copy follows.
  ASSERT_NE(std::getenv(name.c_str()), nullptr);
  EXPECT_STREQ(std::getenv(name.c_str()), "a=b c \xc3\xa9");
  auto env = Environment();
  EXPECT_EQ(std::count(env.begin(), env.end(), name + "=a=b c \xc3\xa9"), 1);
  EXPECT_TRUE(std::none_of(env.begin(), env.end(),
                           [](const std::string& e) { return e.starts_with("="); }));

  ASSERT_TRUE(UnsetEnv(name).has_value());
  EXPECT_EQ(LookupEnv(name), std::nullopt);
  EXPECT_EQ(std::getenv(name.c_str()), nullptr);
  env = Environment();
  EXPECT_TRUE(std::none_of(env.begin(), env.end(),
                           [&](const std::string& e) { return e.starts_with(name + "="); }));
  EXPECT_TRUE(UnsetEnv(name).has_value());  // unsetting an unset variable succeeds

  for (const std::string& bad : {std::string(""), std::string("A=B")}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(SetEnv(bad, "x").has_value());
    EXPECT_FALSE(UnsetEnv(bad).has_value());
  }
}

#ifdef _WIN32
TEST(SystemTest, PathsKeepEveryCharacter) {
  const std::string text = "C:\\Users\\Jos\xc3\xa9\\\xe6\x97\xa5\xe6\x9c\xac";
  const fs::path path = ToPath(text);
  EXPECT_EQ(path.native(), L"C:\\Users\\Jos\u00e9\\\u65e5\u672c");
  EXPECT_EQ(path.string(), text);
  EXPECT_EQ((path / ToPath("\xc3\xa9.json")).string(), text + "\\\xc3\xa9.json");
}
#endif

TEST(SystemTest, ExecutableAndWorkingDirectory) {
  auto exe = ExecutablePath();
  ASSERT_TRUE(exe.has_value()) << exe.error().Text();
  EXPECT_TRUE(fs::path(*exe).is_absolute()) << *exe;
  EXPECT_TRUE(IsRegularFile(*exe));
#ifdef _WIN32
  EXPECT_EQ(fs::path(*exe).filename(), "platform_test.exe");
#else
  EXPECT_EQ(fs::path(*exe).filename(), "platform_test");
#endif

  auto cwd = WorkingDirectory();
  ASSERT_TRUE(cwd.has_value()) << cwd.error().Text();
  EXPECT_TRUE(fs::path(*cwd).is_absolute());
  EXPECT_TRUE(fs::equivalent(*cwd, "."));
#ifdef _WIN32
  EXPECT_EQ(kPathListSeparator, ';');
#endif
}

class DirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = MakeTempDir("dirTest");
    ASSERT_TRUE(dir.has_value());
    dir_ = std::move(*dir);
  }
  std::string At(const std::string& name) const { return dir_.Path() + kSeparator + name; }
  TempDir dir_;
};

TEST_F(DirectoryTest, ListingIsSortedByBytesAndTellsDirectories) {
  for (const char* file : {"b.json", "a.JSON", "c.txt", "B1", "\xc3\xa9.json"}) {
    std::ofstream(u8(At(file))) << "x";
  }
  fs::create_directory(At("d.json"));
  fs::create_directory(u8(At("Extensions \xc3\xa9")));
  std::vector<std::pair<std::string, bool>> want = {
      {"B1", false},
      {"Extensions \xc3\xa9", true},
      {"a.JSON", false},
      {"b.json", false},
      {"c.txt", false},
      {"d.json", true},
      {"\xc3\xa9.json", false},
  };
#ifndef _WIN32
  // Links tell what they lead to.
  fs::create_directory_symlink(u8(At("Extensions \xc3\xa9")), At("link-to-dir"));
  fs::create_symlink(At("c.txt"), At("link-to-file"));
  want.insert(want.begin() + 6, {{"link-to-dir", true}, {"link-to-file", false}});
#endif

  auto listing = ListDirectory(dir_.Path());
  ASSERT_TRUE(listing.has_value()) << listing.error().Text();
  ASSERT_TRUE(listing->has_value());
  std::vector<std::pair<std::string, bool>> got;
  for (const DirEntry& e : **listing) got.emplace_back(e.name, e.isDirectory);
  EXPECT_EQ(got, want);

  EXPECT_TRUE(IsRegularFile(At("c.txt")));
  EXPECT_TRUE(IsRegularFile(At("\xc3\xa9.json")));
  EXPECT_TRUE(IsDirectory(At("Extensions \xc3\xa9")));
  EXPECT_FALSE(IsRegularFile(At("d.json")));
  EXPECT_FALSE(IsRegularFile(At("missing")));
  EXPECT_FALSE(IsDirectory(At("c.txt")));
#ifndef _WIN32
  EXPECT_TRUE(IsRegularFile(At("link-to-file")));
  EXPECT_TRUE(IsDirectory(At("link-to-dir")));
#endif
}

TEST_F(DirectoryTest, MissingDirectoryIsNotAnErrorAFileIs) {
  for (const std::string& path :
       {At("missing"), At(std::string("missing") + kSeparator + "deeper")}) {
    auto listing = ListDirectory(path);
    ASSERT_TRUE(listing.has_value()) << listing.error().Text();
    EXPECT_FALSE(listing->has_value());
  }
  auto empty = ListDirectory(dir_.Path());
  ASSERT_TRUE(empty.has_value() && empty->has_value());
  EXPECT_TRUE((*empty)->empty());

  std::ofstream(At("file")) << "x";
  auto onFile = ListDirectory(At("file"));
  ASSERT_FALSE(onFile.has_value());
#ifdef _WIN32
  EXPECT_TRUE(onFile.error().Text().starts_with("cannot list directory " +
                                                base::QuoteMessage(At("file")) + ": "))
      << onFile.error().Text();
#else
  EXPECT_EQ(onFile.error().Text(), "cannot list directory \"" + At("file") + "\": Not a directory");

  if (::geteuid() != 0) {  // root reads any directory
    fs::create_directory(At("locked"));
    fs::permissions(At("locked"), fs::perms::none);
    auto locked = ListDirectory(At("locked"));
    fs::permissions(At("locked"), fs::perms::owner_all);
    EXPECT_FALSE(locked.has_value());
  }
#endif
}

TEST(ExitNowTest, FlushesStreamsAndSkipsExitHandlers) {
  // The statement runs in a new run of this program, which runs the test from its start again:
  // the file's path reaches it through the environment, which the new run inherits.
  const std::string variable = "PLATFORM_EXIT_TEST_FILE";
  std::optional<TempDir> dir;
  if (!LookupEnv(variable)) {
    auto made = MakeTempDir("exitTest");
    ASSERT_TRUE(made.has_value());
    dir = std::move(*made);
    ASSERT_TRUE(SetEnv(variable, dir->Path() + kSeparator + "out").has_value());
  }
  const std::string file = GetEnv(variable);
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
  ASSERT_TRUE(UnsetEnv(variable).has_value());
  std::ifstream in(file);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "buffered");
}

#ifndef _WIN32
// Links that a tool leaves in its exchange directory, or puts in the directory's own place, are
// removed themselves; what they point to stays, also when that is the temporary directory.
TEST(TempDirTest, LinksAreRemovedNeverFollowed) {
  namespace fs = std::filesystem;
  auto sandbox = MakeTempDir("sandbox");
  ASSERT_TRUE(sandbox.has_value()) << sandbox.error().Text();
  const fs::path root = sandbox->Path();
  const fs::path victim = root / "victim";
  fs::create_directories(victim / "sub");
  std::ofstream(victim / "keep.txt") << "keep";
  std::ofstream(victim / "sub" / "keep.txt") << "keep";
  const std::optional<std::string> oldTmpdir = LookupEnv("TMPDIR");
  ASSERT_TRUE(SetEnv("TMPDIR", root.string()).has_value());
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
    TempDir::Removed removed;
  };
  const std::vector<Case> cases = {
      {"links inside",
       [&](const fs::path& dir) {
         fs::create_directory_symlink(victim, dir / "dirlink");
         fs::create_symlink(victim / "keep.txt", dir / "filelink");
         fs::create_directories(dir / "nested");
         std::ofstream(dir / "nested" / "own.txt") << "own";
         fs::create_directory_symlink(victim / "sub", dir / "nested" / "deeper");
       },
       TempDir::Removed::Directory},
      {"a link to another directory in its place",
       [&](const fs::path& dir) {
         fs::remove_all(dir);
         fs::create_directory_symlink(victim, dir);
       },
       TempDir::Removed::Link},
      {"a link to the temporary directory in its place",
       [&](const fs::path& dir) {
         fs::remove_all(dir);
         fs::create_directory_symlink(root, dir);
       },
       TempDir::Removed::Link},
      {"a dangling link in its place",
       [&](const fs::path& dir) {
         fs::remove_all(dir);
         fs::create_directory_symlink(root / "nowhere", dir);
       },
       TempDir::Removed::Link},
      {"gone", [&](const fs::path& dir) { fs::remove_all(dir); }, TempDir::Removed::Nothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto dir = MakeTempDir("tempDir");
    ASSERT_TRUE(dir.has_value()) << dir.error().Text();
    const fs::path path = dir->Path();
    ASSERT_EQ(path.parent_path(), root);
    c.plant(path);
    auto removed = dir->Remove();
    ASSERT_TRUE(removed.has_value()) << removed.error().Text();
    EXPECT_EQ(*removed, c.removed);
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    EXPECT_TRUE(fs::is_regular_file(victim / "keep.txt"));
    EXPECT_TRUE(fs::is_regular_file(victim / "sub" / "keep.txt"));
    EXPECT_TRUE(fs::is_directory(root));
  }
  if (oldTmpdir) {
    EXPECT_TRUE(SetEnv("TMPDIR", *oldTmpdir).has_value());
  } else {
    EXPECT_TRUE(UnsetEnv("TMPDIR").has_value());
  }
}
#endif

}  // namespace
}  // namespace platform
