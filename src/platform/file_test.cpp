#include "platform/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/system.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = MakeTempDir("fileTest");
    ASSERT_TRUE(dir.has_value()) << dir.error().Text();
    dir_ = std::move(*dir);
  }
  std::string path(const std::string& name) const { return dir_.Path() + "/" + name; }
  static void put(const std::string& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  static unsigned bits(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return static_cast<unsigned>(st.st_mode) & 0777u;
  }

  TempDir dir_;
};

TEST_F(FileTest, InspectPathTellsWhatToReplace) {
  const std::string file = path("state.json");
  put(file, "{}");
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  fs::create_symlink(file, path("link.json"));
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);

  auto missing = InspectPath(path("absent.json"));
  ASSERT_TRUE(missing.has_value()) << missing.error().Text();
  EXPECT_EQ(missing->kind, PathKind::Missing);
  EXPECT_EQ(missing->resolved, path("absent.json"));

  auto regular = InspectPath(file);
  ASSERT_TRUE(regular.has_value());
  EXPECT_EQ(regular->kind, PathKind::Regular);
  EXPECT_EQ(regular->permissions, 0640u);
  EXPECT_EQ(regular->resolved, file);

  auto link = InspectPath(path("link.json"));
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->kind, PathKind::Regular);
  EXPECT_EQ(fs::path(link->resolved), fs::canonical(file));

  for (const std::string& other : {path("fifo"), std::string("/dev/null"), dir_.Path()}) {
    SCOPED_TRACE(other);
    auto info = InspectPath(other);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->kind, PathKind::Other);
  }
  // /proc/self/fd/N leads to a regular file here, yet must be written through.
  const int fd = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  auto proc = InspectPath("/proc/self/fd/" + std::to_string(fd));
  ::close(fd);
  ASSERT_TRUE(proc.has_value());
  EXPECT_EQ(proc->kind, PathKind::Other);

  auto below = InspectPath(file + "/child");
  ASSERT_FALSE(below.has_value());
  EXPECT_EQ(below.error().Text(), "stat " + file + "/child: Not a directory");
}

TEST_F(FileTest, CreateUniqueFileIsExclusiveAndHonoursTheUmask) {
  const mode_t old = ::umask(027);
  auto a = CreateUniqueFile(dir_.Path(), ".doc.", 0666, "doc");
  auto b = CreateUniqueFile(dir_.Path(), ".doc.", 0666, "doc");
  ::umask(old);
  ASSERT_TRUE(a.has_value()) << a.error().Text();
  ASSERT_TRUE(b.has_value()) << b.error().Text();
  EXPECT_NE(a->Path(), b->Path());
  EXPECT_TRUE(fs::path(a->Path()).filename().string().starts_with(".doc."));
  EXPECT_TRUE(a->Path().ends_with(".tmp"));
  EXPECT_EQ(bits(a->Path()), 0640u);

  ASSERT_TRUE(a->Write("hello").has_value());
  ASSERT_TRUE(a->SetPermissions(0604).has_value());
  ASSERT_TRUE(a->Sync().has_value());
  ASSERT_TRUE(a->Close().has_value());
  EXPECT_EQ(bits(a->Path()), 0604u);
  auto content = ReadFile(a->Path());
  ASSERT_TRUE(content.has_value());
  EXPECT_EQ(*content, "hello");

  auto none = CreateUniqueFile(path("no-such-dir"), ".doc.", 0666, "report.json");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Text(), "open report.json: No such file or directory");
}

TEST_F(FileTest, WritesAfterCloseFailInsteadOfTouchingAnotherFile) {
  auto file = OpenForWriting(path("out"), 0666);
  ASSERT_TRUE(file.has_value()) << file.error().Text();
  ASSERT_TRUE(file->Close().has_value());
  ASSERT_TRUE(file->Close().has_value());
  auto written = file->Write("x");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().Text(), "write " + path("out") + ": Bad file descriptor");
}

TEST_F(FileTest, OpenForWritingTruncates) {
  put(path("out"), "a long old content");
  auto file = OpenForWriting(path("out"), 0666);
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(file->Write("new").has_value());
  ASSERT_TRUE(file->Close().has_value());
  EXPECT_EQ(ReadFile(path("out")).value_or("?"), "new");
}

TEST_F(FileTest, RenameReplacesAndRemoveDeletes) {
  put(path("a"), "A");
  put(path("b"), "B");
  ASSERT_TRUE(RenameFile(path("a"), path("b")).has_value());
  EXPECT_FALSE(fs::exists(path("a")));
  EXPECT_EQ(ReadFile(path("b")).value_or("?"), "A");

  auto missing = RenameFile(path("a"), path("c"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(), "rename " + path("c") + ": No such file or directory");

  ASSERT_TRUE(RemoveFile(path("b")).has_value());
  EXPECT_FALSE(fs::exists(path("b")));
  auto again = RemoveFile(path("b"));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Text(), "remove " + path("b") + ": No such file or directory");
}

TEST_F(FileTest, ReadFileGivesTheWholeContentOrTheReason) {
  std::string big(200000, 'x');
  big[123456] = '\0';
  put(path("big"), big);
  EXPECT_EQ(ReadFile(path("big")).value_or("?"), big);
  put(path("empty"), "");
  EXPECT_EQ(ReadFile(path("empty")).value_or("?"), "");

  auto missing = ReadFile(path("none.json"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(), "open " + path("none.json") + ": No such file or directory");
  auto directory = ReadFile(dir_.Path());
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().Text(), "read " + dir_.Path() + ": Is a directory");
}

TEST_F(FileTest, MakeDirectoriesMakesTheMissingOnesWithTheModeLessTheUmask) {
  const mode_t old = ::umask(022);
  const std::string deep = path("a/b/c");
  auto made = MakeDirectories(deep, 0777);
  auto again = MakeDirectories(deep, 0700);
  auto private_ = MakeDirectories(path("a/p"), 0750);
  ::umask(old);
  ASSERT_TRUE(made.has_value()) << made.error().Text();
  ASSERT_TRUE(again.has_value()) << again.error().Text();
  ASSERT_TRUE(private_.has_value()) << private_.error().Text();
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_EQ(bits(path("a")), 0755u);
  EXPECT_EQ(bits(deep), 0755u);  // left as it was by the second call
  EXPECT_EQ(bits(path("a/p")), 0750u);

  put(path("file"), "x");
  auto blocked = MakeDirectories(path("file/sub"), 0755);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().Text(), "mkdir " + path("file") + ": File exists");
}

}  // namespace
}  // namespace platform
