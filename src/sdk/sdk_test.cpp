#include "sdk/sdk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace sdk {
namespace {

namespace fs = std::filesystem;

struct Leaf {
  std::string Text;
  bool Flag = false;
  void WriteJson(json::Writer& w) const {
    w.BeginObject();
    w.Key("text");
    w.String(Text);
    w.Key("flag");
    w.Bool(Flag);
    w.EndObject();
  }
};

struct Outer {
  Leaf Child;
  int64_t Count = 0;
  void WriteJson(json::Writer& w) const {
    w.BeginObject();
    w.Key("inner");
    Child.WriteJson(w);
    w.Key("count");
    w.Int(Count);
    w.EndObject();
  }
};

struct Broken {
  void WriteJson(json::Writer& w) const { w.Double(std::nan("")); }
};

class SaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    // No mkdtemp: a name from the clock, made only if it is new.
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    for (int i = 0; dir_.empty(); ++i) {
      const fs::path candidate = fs::temp_directory_path() /
                                 ("sdk_test." + std::to_string(stamp) + "." + std::to_string(i));
      if (fs::create_directory(candidate)) dir_ = candidate;
    }
#else
    std::string pattern = (fs::temp_directory_path() / "sdk_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
#endif
  }
  void TearDown() override {
    SetArguments({});
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  fs::path dir_;
};

TEST_F(SaveTest, WritesIndentedDocumentWithEscapesAndFinalLineFeed) {
  const fs::path target = dir_ / "data.json";
  SetArguments({"prog", target.string()});
  ASSERT_TRUE(Save(Outer{{"a<b>&c", true}, 7}));
  EXPECT_EQ(read(target),
            "{\n"
            "  \"inner\": {\n"
            "    \"text\": \"a\\u003cb\\u003e\\u0026c\",\n"
            "    \"flag\": true\n"
            "  },\n"
            "  \"count\": 7\n"
            "}\n");
}

TEST_F(SaveTest, AcceptsAWriterCallback) {
  const fs::path target = dir_ / "data.json";
  SetArguments({"prog", target.string()});
  ASSERT_TRUE(Save([](json::Writer& w) {
    w.BeginArray();
    w.Int(1);
    w.Null();
    w.EndArray();
  }));
  EXPECT_EQ(read(target), "[\n  1,\n  null\n]\n");
}

TEST_F(SaveTest, TargetIsTheLastArgumentOnly) {
  const fs::path target = dir_ / "data.json";
  SetArguments({"prog", (dir_ / "first").string(), (dir_ / "second").string(), target.string()});
  ASSERT_TRUE(Save(Leaf{"x", false}));
  EXPECT_EQ(read(target), "{\n  \"text\": \"x\",\n  \"flag\": false\n}\n");
  EXPECT_FALSE(fs::exists(dir_ / "first"));
  EXPECT_FALSE(fs::exists(dir_ / "second"));
}

TEST_F(SaveTest, ReplacesEarlierContentEntirely) {
  const fs::path target = dir_ / "data.json";
  write(target, std::string(4096, 'z') + "\n{\"old\": [1, 2, 3]}\n");
  SetArguments({"prog", target.string()});
  ASSERT_TRUE(Save(Leaf{"", true}));
  EXPECT_EQ(read(target), "{\n  \"text\": \"\",\n  \"flag\": true\n}\n");
}

TEST_F(SaveTest, NoArgumentIsAnErrorAndWritesNothing) {
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"prog"}}) {
    SetArguments(args);
    Status status = Save(Leaf{});
    ASSERT_FALSE(status);
    EXPECT_FALSE(status.error().Text().empty());
  }
  EXPECT_TRUE(fs::is_empty(dir_));
}

#ifndef _WIN32  // Windows keeps no permission bits
TEST_F(SaveTest, CreatesWithPermissionBits0666LessTheUmask) {
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    const fs::path target = dir_ / ("mode" + std::to_string(mask));
    SetArguments({"prog", target.string()});
    const mode_t old = umask(mask);
    Status status = Save(Leaf{});
    umask(old);
    ASSERT_TRUE(status) << status.error().Text();
    struct stat info {};
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask) << "umask " << mask;
  }
}
#endif

TEST_F(SaveTest, MissingDirectoryReportsTheOpenError) {
  const std::string target = (dir_ / "missing" / "data.json").string();
  SetArguments({"prog", target});
  Status status = Save(Leaf{});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().Text(), "open " + target + ": No such file or directory");
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(SaveTest, FailedWriteIsReportedNotLostAtClose) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  SetArguments({"prog", "/dev/full"});
  Status status = Save(Leaf{});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().Text(), "write /dev/full: No space left on device");
}

TEST_F(SaveTest, EncodingErrorIsReturned) {
  const fs::path target = dir_ / "data.json";
  write(target, "old");
  SetArguments({"prog", target.string()});
  Status status = Save(Broken{});
  ASSERT_FALSE(status);
  EXPECT_FALSE(status.error().Text().empty());
  EXPECT_EQ(read(target), "");
}

}  // namespace
}  // namespace sdk
