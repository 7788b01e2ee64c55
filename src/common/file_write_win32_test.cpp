#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/file_write.h"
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
  std::string path(const std::string& name) const { return dir_.Path() + "\\" + name; }
  static std::string read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> entries(const std::string& dir) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  platform::TempDir dir_;
};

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

}  // namespace
}  // namespace common
