#include "platform/file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include "platform/unicode_win32.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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
#ifdef _WIN32
  std::string path(const std::string& name) const {
    return dir_.Path() + "\\" + name;
  }
  static bool readOnly(const std::string& p) {
    const DWORD attributes = ::GetFileAttributesW(Widen(p).c_str());
    EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES) << p;
    return (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  }
  static void setReadOnly(const std::string& p, bool on) {
    ASSERT_TRUE(::SetFileAttributesW(Widen(p).c_str(),
                                     on ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL));
  }
#else
  std::string path(const std::string& name) const {
    return dir_.Path() + "/" + name;
  }
  static unsigned bits(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return static_cast<unsigned>(st.st_mode) & 0777u;
  }
#endif
  static void put(const std::string& p, const std::string& text) {
    std::ofstream(fs::path(std::u8string(p.begin(), p.end())), std::ios::binary) << text;
  }

  TempDir dir_;
};

TEST_F(FileTest, WritesAfterCloseFailInsteadOfTouchingAnotherFile) {
  auto file = OpenForWriting(path("out"), 0666);
  ASSERT_TRUE(file.has_value()) << file.error().Text();
  ASSERT_TRUE(file->Close().has_value());
  ASSERT_TRUE(file->Close().has_value());
  auto written = file->Write("x");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().Text(), "write " + path("out") + ": Bad file descriptor");
#ifdef _WIN32
  // Devices are written through.
  auto nul = OpenForWriting("NUL", 0666);
  ASSERT_TRUE(nul.has_value()) << nul.error().Text();
  EXPECT_TRUE(nul->Write("discarded").has_value());
  EXPECT_TRUE(nul->Sync().has_value());
  EXPECT_TRUE(nul->Close().has_value());
#endif
}

TEST_F(FileTest, OpenForWritingTruncatesAndTakesUtf8Names) {
  const std::string name = path("\xc3\xa9t\xc3\xa9.json");
  put(name, "a long old content");
  auto file = OpenForWriting(name, 0666);
  ASSERT_TRUE(file.has_value()) << file.error().Text();
  ASSERT_TRUE(file->Write("new").has_value());
  ASSERT_TRUE(file->Close().has_value());
  EXPECT_EQ(ReadFile(name).value_or("?"), "new");
#ifdef _WIN32
  // The name on disk is the one given in UTF-8, not its bytes read in another code page.
  EXPECT_NE(::GetFileAttributesW((Widen(dir_.Path()) + L"\\\u00e9t\u00e9.json").c_str()),
            INVALID_FILE_ATTRIBUTES);
#endif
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

#ifdef _WIN32
  // A read-only file goes too, as a file without write permission does on POSIX.
  put(path("locked"), "L");
  setReadOnly(path("locked"), true);
  ASSERT_TRUE(RemoveFile(path("locked")).has_value());
  EXPECT_FALSE(fs::exists(path("locked")));
#endif
}

TEST_F(FileTest, ReadFileGivesTheWholeContentOrTheReason) {
  std::string big(200000, 'x');
  big[123456] = '\0';
  big[150000] = '\x1a';  // the end-of-file mark of text mode means nothing here
  big[150001] = '\r';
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

TEST_F(FileTest, MakeDirectoriesMakesTheMissingOnesAndKeepsExistingOnes) {
  const std::string deep = path("a/\xc3\xa9/c");
  auto made = MakeDirectories(deep, 0755);
  ASSERT_TRUE(made.has_value()) << made.error().Text();
  EXPECT_TRUE(IsDirectory(deep));
  EXPECT_TRUE(MakeDirectories(deep, 0755).has_value());

  put(path("file"), "x");
  auto blocked = MakeDirectories(path("file/sub"), 0755);
  ASSERT_FALSE(blocked.has_value());
#ifndef _WIN32
  EXPECT_EQ(blocked.error().Text(), "mkdir " + path("file") + ": File exists");
#endif
  EXPECT_TRUE(blocked.error().Text().starts_with("mkdir ")) << blocked.error().Text();
  EXPECT_NE(blocked.error().Text().find("file"), std::string::npos) << blocked.error().Text();
  EXPECT_FALSE(IsDirectory(path("file/sub")));
}

#ifdef _WIN32

TEST_F(FileTest, InspectPathTellsWhatToReplace) {
  const std::string file = path("state.json");
  put(file, "{}");
  const std::string locked = path("locked.json");
  put(locked, "{}");
  setReadOnly(locked, true);

  auto missing = InspectPath(path("absent.json"));
  ASSERT_TRUE(missing.has_value()) << missing.error().Text();
  EXPECT_EQ(missing->kind, PathKind::Missing);
  EXPECT_EQ(missing->resolved, path("absent.json"));
  auto missingParent = InspectPath(path("absent\\state.json"));
  ASSERT_TRUE(missingParent.has_value()) << missingParent.error().Text();
  EXPECT_EQ(missingParent->kind, PathKind::Missing);

  auto regular = InspectPath(file);
  ASSERT_TRUE(regular.has_value()) << regular.error().Text();
  EXPECT_EQ(regular->kind, PathKind::Regular);
  EXPECT_EQ(regular->permissions, 0666u);
  EXPECT_EQ(regular->resolved, file);

  auto readOnlyFile = InspectPath(locked);
  ASSERT_TRUE(readOnlyFile.has_value());
  EXPECT_EQ(readOnlyFile->kind, PathKind::Regular);
  EXPECT_EQ(readOnlyFile->permissions, 0444u);
  setReadOnly(locked, false);

  for (const std::string& other : {std::string("NUL"), std::string("nul"), dir_.Path()}) {
    SCOPED_TRACE(other);
    auto info = InspectPath(other);
    ASSERT_TRUE(info.has_value()) << info.error().Text();
    EXPECT_EQ(info->kind, PathKind::Other);
  }
}

TEST_F(FileTest, CreateUniqueFileIsExclusiveAndKeepsReadOnly) {
  auto a = CreateUniqueFile(dir_.Path(), ".doc.", 0666, "doc");
  auto b = CreateUniqueFile(dir_.Path() + "\\", ".doc.", 0666, "doc");
  ASSERT_TRUE(a.has_value()) << a.error().Text();
  ASSERT_TRUE(b.has_value()) << b.error().Text();
  EXPECT_NE(a->Path(), b->Path());
  EXPECT_EQ(fs::path(a->Path()).parent_path(), fs::path(dir_.Path()));
  EXPECT_TRUE(fs::path(a->Path()).filename().string().starts_with(".doc."));
  EXPECT_TRUE(a->Path().ends_with(".tmp"));
  EXPECT_FALSE(readOnly(a->Path()));

  ASSERT_TRUE(a->Write("hello\n").has_value());
  ASSERT_TRUE(a->SetPermissions(0444).has_value());
  ASSERT_TRUE(a->Sync().has_value());
  ASSERT_TRUE(a->Close().has_value());
  EXPECT_TRUE(readOnly(a->Path()));
  auto content = ReadFile(a->Path());
  ASSERT_TRUE(content.has_value()) << content.error().Text();
  EXPECT_EQ(*content, "hello\n");  // binary: no carriage return added

  ASSERT_TRUE(b->SetPermissions(0444).has_value());
  ASSERT_TRUE(b->SetPermissions(0644).has_value());
  ASSERT_TRUE(b->Close().has_value());
  EXPECT_FALSE(readOnly(b->Path()));

  auto none = CreateUniqueFile(path("no-such-dir"), ".doc.", 0666, "report.json");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Text(), "open report.json: No such file or directory");
}

#else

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

TEST_F(FileTest, MakeDirectoriesGivesTheModeLessTheUmask) {
  const mode_t old = ::umask(022);
  const std::string deep = path("a/b/c");
  auto made = MakeDirectories(deep, 0777);
  auto again = MakeDirectories(deep, 0700);
  auto private_ = MakeDirectories(path("a/p"), 0750);
  ::umask(old);
  ASSERT_TRUE(made.has_value()) << made.error().Text();
  ASSERT_TRUE(again.has_value()) << again.error().Text();
  ASSERT_TRUE(private_.has_value()) << private_.error().Text();
  EXPECT_EQ(bits(path("a")), 0755u);
  EXPECT_EQ(bits(deep), 0755u);  // left as it was by the second call
  EXPECT_EQ(bits(path("a/p")), 0750u);
}

#endif

#ifndef _WIN32
// Files and folders bridge keeps for itself are made new, never through a link or a second
// name that someone planted.
TEST(OwnFilesTest, NewFilesAndOwnDirectoriesNeverGoThroughALink) {
  namespace fs = std::filesystem;
  auto dir = MakeTempDir("ownFiles");
  ASSERT_TRUE(dir.has_value()) << dir.error().Text();
  const fs::path root = dir->Path();
  std::ofstream(root / "victim") << "keep";
  fs::create_symlink(root / "victim", root / "link");
  fs::create_symlink(root / "nowhere", root / "dangling");
  fs::create_hard_link(root / "victim", root / "second");
  for (const char* name : {"link", "dangling", "second", "victim"}) {
    SCOPED_TRACE(name);
    auto file = CreateNewFile((root / name).string(), 0666);
    ASSERT_TRUE(file.has_value()) << file.error().Text();
    EXPECT_FALSE(file->has_value()) << "the taken name was opened";
  }
  EXPECT_FALSE(fs::exists(root / "nowhere"));
  auto fresh = CreateNewFile((root / "fresh").string(), 0666);
  ASSERT_TRUE(fresh.has_value() && fresh->has_value());
  EXPECT_TRUE((*fresh)->Write("new").has_value());
  EXPECT_TRUE((*fresh)->Close().has_value());
  auto missingParent = CreateNewFile((root / "no" / "file").string(), 0666);
  EXPECT_FALSE(missingParent.has_value());

  fs::create_directory(root / "victimdir");
  std::ofstream(root / "victimdir" / "keep") << "keep";
  fs::create_directory_symlink(root / "victimdir", root / "folder");
  auto replaced = MakeOwnDirectory((root / "folder").string(), 0750);
  ASSERT_TRUE(replaced.has_value()) << replaced.error().Text();
  EXPECT_TRUE(*replaced);
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(root / "folder")));
  EXPECT_TRUE(fs::is_regular_file(root / "victimdir" / "keep"));
  auto again = MakeOwnDirectory((root / "folder").string(), 0750);
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(*again);
  auto made = MakeOwnDirectory((root / "made").string(), 0750);
  ASSERT_TRUE(made.has_value());
  EXPECT_FALSE(*made);
  EXPECT_TRUE(fs::is_directory(root / "made"));
  EXPECT_FALSE(MakeOwnDirectory((root / "victim").string(), 0750).has_value())
      << "a file in the folder's place is no link to replace";
  EXPECT_EQ(ReadFile((root / "victim").string()).value_or(""), "keep");

  struct Kind {
    const char* name;
    PathKind kind;
    unsigned links;
  };
  for (const Kind& k : {Kind{"link", PathKind::Missing, 0}, Kind{"dangling", PathKind::Missing, 0},
                        Kind{"second", PathKind::Regular, 2}, Kind{"fresh", PathKind::Regular, 1},
                        Kind{"made", PathKind::Other, 0}, Kind{"absent", PathKind::Missing, 0}}) {
    SCOPED_TRACE(k.name);
    auto info = InspectPathItself((root / k.name).string());
    ASSERT_TRUE(info.has_value()) << info.error().Text();
    EXPECT_EQ(info->kind, k.kind);
    EXPECT_EQ(info->links, k.links);
  }
}
#endif

}  // namespace
}  // namespace platform
