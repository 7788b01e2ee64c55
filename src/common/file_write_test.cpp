#include "common/file_write.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#endif

#include "platform/system.h"

namespace common {
namespace {

namespace fs = std::filesystem;

class WriteFileReplacingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::MakeTempDir("fileWrite");
    ASSERT_TRUE(dir.has_value()) << dir.error().Text();
    dir_ = std::move(*dir);
  }
#ifdef _WIN32
  std::string path(const std::string& name) const {
    return dir_.Path() + "\\" + name;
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
  static std::string read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> entries() const {
    return entries(dir_.Path());
  }
  static std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  platform::TempDir dir_;
};

TEST_F(WriteFileReplacingTest, FailureToCreateNamesTheTarget) {
  const std::string p = path("missing-dir/state.json");
  auto written = WriteFileReplacing(p, "{}");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().Text(), "open " + p + ": No such file or directory");

  // A directory in the way is not replaced; Windows refuses to open one for writing.
#ifdef _WIN32
  constexpr const char* kDirectoryReason = "Permission denied";
#else
  constexpr const char* kDirectoryReason = "Is a directory";
#endif
  fs::create_directory(path("taken"));
  auto onDirectory = WriteFileReplacing(path("taken"), "{}");
  ASSERT_FALSE(onDirectory.has_value());
  EXPECT_EQ(onDirectory.error().Text(), "open " + path("taken") + ": " + kDirectoryReason);
  EXPECT_TRUE(fs::is_directory(path("taken")));
}

#ifdef _WIN32

TEST_F(WriteFileReplacingTest, ReplacesBesideTheTargetWhateverTheSeparators) {
  fs::create_directory(path("sub"));
  const std::vector<std::string> targets = {
      path("sub\\state.json"),
      dir_.Path() + "/sub/other.json",
  };
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    std::ofstream(target, std::ios::binary) << "old content that is longer";
    ASSERT_TRUE(WriteFileReplacing(target, "{}\n").has_value());
    EXPECT_EQ(read(target), "{}\n");
  }
  // Nothing is left behind, here or in the working directory.
  EXPECT_EQ(entries(path("sub")), (std::vector<std::string>{"other.json", "state.json"}));
}

TEST_F(WriteFileReplacingTest, DevicesAreWrittenThroughAndReadOnlyFilesKeepTheirMark) {
  EXPECT_TRUE(WriteFileReplacing("NUL", "{}\n").has_value());

  // Windows may refuse to replace a read-only file (Wine does not): either way the path holds a
  // whole document and the new file, read-only like the old one, does not stay behind.
  const std::string locked = path("locked.json");
  std::ofstream(locked, std::ios::binary) << "kept";
  ASSERT_TRUE(::SetFileAttributesW(fs::path(locked).c_str(), FILE_ATTRIBUTE_READONLY));
  const Status written = WriteFileReplacing(locked, "{}\n");
  EXPECT_EQ(read(locked), written ? "{}\n" : "kept");
  EXPECT_NE(::GetFileAttributesW(fs::path(locked).c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  ASSERT_TRUE(::SetFileAttributesW(fs::path(locked).c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(entries(dir_.Path()), (std::vector<std::string>{"locked.json"}));
}

#else  // umask, links, fifos and file-size limits

TEST_F(WriteFileReplacingTest, NewFileGetsTheBitsLessTheUmask) {
  const mode_t old = ::umask(027);
  auto written = WriteFileReplacing(path("state.json"), "{}\n");
  auto secret = WriteFileReplacing(path("secret.json"), "{}\n", 0600);
  ::umask(old);
  ASSERT_TRUE(written.has_value()) << written.error().Text();
  ASSERT_TRUE(secret.has_value()) << secret.error().Text();
  EXPECT_EQ(read(path("state.json")), "{}\n");
  EXPECT_EQ(bits(path("state.json")), 0640u);
  EXPECT_EQ(bits(path("secret.json")), 0600u);
  EXPECT_EQ(entries(), (std::vector<std::string>{"secret.json", "state.json"}));
}

TEST_F(WriteFileReplacingTest, ReplacedFileKeepsItsPermissionBits) {
  for (unsigned mode : {0600u, 0644u, 0640u, 0604u, 0755u}) {
    SCOPED_TRACE(mode);
    const std::string p = path("state.json");
    std::ofstream(p) << "a much longer earlier content than the new one";
    ASSERT_EQ(::chmod(p.c_str(), mode), 0);
    auto written = WriteFileReplacing(p, "new");
    ASSERT_TRUE(written.has_value()) << written.error().Text();
    EXPECT_EQ(read(p), "new");
    EXPECT_EQ(bits(p), mode);
    EXPECT_EQ(entries(), (std::vector<std::string>{"state.json"}));
  }
}

TEST_F(WriteFileReplacingTest, LinkStaysALinkAndItsFileIsReplaced) {
  fs::create_directory(path("real"));
  const std::string real = path("real/state.json");
  std::ofstream(real) << "old";
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  fs::create_symlink(real, path("link.json"));

  auto written = WriteFileReplacing(path("link.json"), "new");
  ASSERT_TRUE(written.has_value()) << written.error().Text();
  EXPECT_TRUE(fs::is_symlink(path("link.json")));
  EXPECT_EQ(read(real), "new");
  EXPECT_EQ(bits(real), 0640u);
  EXPECT_EQ(entries(), (std::vector<std::string>{"link.json", "real"}));
}

TEST_F(WriteFileReplacingTest, AFileWithSeveralNamesIsWrittenInPlace) {
  const std::string target = path("state.json");
  std::ofstream(target) << "old";
  fs::create_hard_link(target, path("other-name.json"));

  auto written = WriteFileReplacing(target, "new");
  ASSERT_TRUE(written.has_value()) << written.error().Text();
  EXPECT_EQ(read(target), "new");
  EXPECT_EQ(read(path("other-name.json")), "new") << "the names were parted";
  EXPECT_EQ(fs::hard_link_count(target), 2u);
  EXPECT_EQ(entries(), (std::vector<std::string>{"other-name.json", "state.json"}));
}

// A write that fails half-way (here: the file size limit) must leave the earlier file whole.
TEST_F(WriteFileReplacingTest, FailedWriteLeavesTheEarlierFile) {
  const std::string p = path("state.json");
  const std::string earlier(4096, 'o');
  std::ofstream(p) << earlier;
  ASSERT_EQ(::chmod(p.c_str(), 0640), 0);

  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
  struct rlimit small = old;
  small.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto written = WriteFileReplacing(p, std::string(100000, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::sigaction(SIGXFSZ, &previous, nullptr);

  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().Text(), "write " + p + ": File too large");
  EXPECT_EQ(read(p), earlier);
  EXPECT_EQ(bits(p), 0640u);
  EXPECT_EQ(entries(), (std::vector<std::string>{"state.json"}));
}

TEST_F(WriteFileReplacingTest, FifoIsWrittenThrough) {
  const std::string fifo = path("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] { received = read(fifo); });
  auto written = WriteFileReplacing(fifo, "{\"data\": null}\n");
  reader.join();
  ASSERT_TRUE(written.has_value()) << written.error().Text();
  EXPECT_EQ(received, "{\"data\": null}\n");
  struct stat st {};
  ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(entries(), (std::vector<std::string>{"pipe"}));
}

TEST_F(WriteFileReplacingTest, DevNullStaysADevice) {
  auto written = WriteFileReplacing("/dev/null", "{}\n");
  ASSERT_TRUE(written.has_value()) << written.error().Text();
  struct stat st {};
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// bridge's own files: a link, a second name or a pipe in the file's place is replaced by the new
// file; what they lead to keeps its content.
TEST_F(WriteFileReplacingTest, OwnFilesReplaceWhatIsPlantedInTheirPlace) {
  const std::string victim = path("victim.txt");
  std::ofstream(victim) << "keep";
  const std::string own = path("schema.json");
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  for (const Case& c : {Case{"symbolic link", [&] { fs::create_symlink(victim, own); }},
                        Case{"second name", [&] { fs::create_hard_link(victim, own); }},
                        Case{"fifo", [&] { ASSERT_EQ(::mkfifo(own.c_str(), 0600), 0); }},
                        Case{"link to a device", [&] { fs::create_symlink("/dev/null", own); }}}) {
    SCOPED_TRACE(c.name);
    fs::remove(own);
    c.plant();
    auto written =
        WriteFileReplacing(own, "new", 0644, FileReaders::AsBefore, LinksAtPath::Replace);
    ASSERT_TRUE(written.has_value()) << written.error().Text();
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(own)));
    EXPECT_EQ(read(own), "new");
    EXPECT_EQ(read(victim), "keep");
    EXPECT_EQ(fs::hard_link_count(victim), 1u);
  }
  // A file of its own is replaced as ever, keeping its bits.
  ASSERT_EQ(::chmod(own.c_str(), 0640), 0);
  ASSERT_TRUE(WriteFileReplacing(own, "newer", 0644, FileReaders::AsBefore, LinksAtPath::Replace)
                  .has_value());
  EXPECT_EQ(read(own), "newer");
  EXPECT_EQ(bits(own), 0640u);
  EXPECT_EQ(entries(), (std::vector<std::string>{"schema.json", "victim.txt"}));
}

#endif

}  // namespace
}  // namespace common
