#include "tooloutput/log_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/system.h"

namespace tooloutput {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Records the lines of standard output; those of standard error are left out.
class OutputRecorder final : public OutputView {
 public:
  std::vector<std::string> lines;
  std::shared_ptr<const common::Masker> masker = std::make_shared<const common::Masker>();

  std::shared_ptr<const common::Masker> Masks() override { return masker; }
  void LogOutputs(const std::vector<std::string_view>& messages) override {
    lines.insert(lines.end(), messages.begin(), messages.end());
  }
  void LogErrorOutputs(const std::vector<std::string_view>&) override {}
};

TEST(FormatTimeStampTest, YearMonthNameDayAndDottedClock) {
  ASSERT_TRUE(platform::SetEnv("TZ", "UTC").has_value());
  ::tzset();
  using namespace std::chrono;
  const sys_days day = year(2021) / August / 6;
  EXPECT_EQ(formatTimeStamp(day + hours(9) + minutes(5) + seconds(7) + milliseconds(999)),
            "2021_Aug_06_09.05.07");
  EXPECT_EQ(formatTimeStamp(sys_days(year(1999) / January / 31) + hours(23) + minutes(59)),
            "1999_Jan_31_23.59.00");
  EXPECT_EQ(formatTimeStamp(sys_days(year(2030) / December / 1)), "2030_Dec_01_00.00.00");
}

TEST(LogDirectoryTest, NameGoesUnderBridgeAsItsFolderName) {
  struct Case {
    std::string name;
    std::string folder;
  };
  for (const Case& c : std::vector<Case>{{"lint", "lint"},
                                         {"..lint", "..lint"},
                                         {"a.b", "a.b"},
                                         {"with blank", "with blank"},
                                         {"lint..", "lint.%2E"},
                                         {".", "%2E"},
                                         {"..", ".%2E"},
                                         {"../../etc", "..%2F..%2Fetc"},
                                         {"/tmp/evil", "%2Ftmp%2Fevil"},
                                         {"..\\up", "..%5Cup"},
                                         {"trailing/", "trailing%2F"},
                                         {"schema.json", "schem%61.json"}}) {
    auto dir = LogDirectory("/work/here", c.name);
    ASSERT_TRUE(dir.has_value()) << c.name << ": " << dir.error().Text();
#ifdef _WIN32
    EXPECT_EQ(*dir, "/work/here\\.bridge\\" + c.folder);  // joined with the platform's separator
#else
    EXPECT_EQ(*dir, "/work/here/.bridge/" + c.folder);
#endif
  }
}

TEST(LogDirectoryTest, EmptyNameIsRefused) {
  auto dir = LogDirectory("/work/here", "");
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error().Text(), "invalid adapter name \"\": it must not be empty");
}

class CreateStdLogFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::MakeTempDir("logs");
    ASSERT_TRUE(dir.has_value());
    root_ = std::move(*dir);
  }
  fs::path root() const { return root_.Path(); }

  platform::TempDir root_;
};

TEST_F(CreateStdLogFilesTest, MakesTheDirectoryAndBothFilesBeginningWithTheCommand) {
  const fs::path dir = root() / ".bridge" / "lint";
  auto files = CreateStdLogFiles("lint-tool /tmp/x/data.json\n", dir.string());
  ASSERT_TRUE(files.has_value()) << files.error().Text();
  ASSERT_TRUE(files->Stdout.Write("out line\n").has_value());
  ASSERT_TRUE(files->Stderr.Write("err line\n").has_value());
  ASSERT_TRUE(files->Stdout.Close().has_value());
  ASSERT_TRUE(files->Stderr.Close().has_value());

#ifndef _WIN32  // Windows keeps no permission bits
  for (const fs::path& made : {root() / ".bridge", dir}) {
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0027, 0u) << made;  // never more than 0750
    EXPECT_EQ(st.st_mode & 0700, 0700u) << made;
  }
#endif

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 2u);
  const std::string stamp = names[0].substr(0, names[0].size() - std::string("-stderr").size());
  EXPECT_EQ(names[0], stamp + "-stderr");
  EXPECT_EQ(names[1], stamp + "-stdout");
  // 2021_Aug_16_09.05.07
  EXPECT_EQ(stamp.size(), 20u) << stamp;
  EXPECT_EQ(readAll(dir / names[1]), "lint-tool /tmp/x/data.json\nout line\n");
  EXPECT_EQ(readAll(dir / names[0]), "lint-tool /tmp/x/data.json\nerr line\n");
}

TEST_F(CreateStdLogFilesTest, TakenNamesAreLeftAloneAndBothFilesGetAFreshOne) {
  const fs::path dir = root() / "logs";
  fs::create_directories(dir);
  std::ofstream(root() / "victim") << "keep";
  // Under every name the next seconds can give: an earlier run's file for standard output, a
  // link and a second name of someone else's file for standard error.
  const auto now = platform::Now();
  std::vector<fs::path> planted;
  for (int s = -1; s <= 5; ++s) {
    const std::string stamp = formatTimeStamp(now + std::chrono::seconds(s));
    std::ofstream(dir / (stamp + "-stdout")) << std::string(200, 'x');
    planted.push_back(dir / (stamp + "-stdout"));
#ifndef _WIN32
    fs::create_symlink(root() / "victim", dir / (stamp + "-stderr"));
    fs::create_hard_link(root() / "victim", dir / (stamp + "_2-stderr"));
#endif
  }
  auto files = CreateStdLogFiles("second\n", dir.string());
  ASSERT_TRUE(files.has_value()) << files.error().Text();
  ASSERT_TRUE(files->Stdout.Close().has_value());
  ASSERT_TRUE(files->Stderr.Close().has_value());
  EXPECT_FALSE(files->ReplacedLink);
  EXPECT_EQ(readAll(files->Stdout.Path()), "second\n");
  EXPECT_EQ(readAll(files->Stderr.Path()), "second\n");
  // Both take one fresh suffix.
  const std::string out = fs::path(files->Stdout.Path()).filename().string();
  const std::string err = fs::path(files->Stderr.Path()).filename().string();
  ASSERT_TRUE(out.ends_with("-stdout")) << out;
  EXPECT_EQ(out.substr(0, out.size() - 7) + "-stderr", err);
#ifndef _WIN32
  EXPECT_TRUE(out.find("_3-stdout") != std::string::npos) << out;
#else
  EXPECT_TRUE(out.find("_2-stdout") != std::string::npos) << out;
#endif
  for (const fs::path& earlier : planted) EXPECT_EQ(readAll(earlier), std::string(200, 'x'));
  EXPECT_EQ(readAll(root() / "victim"), "keep");
}

#ifndef _WIN32
TEST_F(CreateStdLogFilesTest, ALinkInTheFolderPlaceIsReplacedByAFolder) {
  fs::create_directories(root() / "elsewhere");
  fs::create_directories(root() / ".bridge");
  fs::create_directory_symlink(root() / "elsewhere", root() / ".bridge" / "lint");
  auto files = CreateStdLogFiles("cmd\n", (root() / ".bridge" / "lint").string());
  ASSERT_TRUE(files.has_value()) << files.error().Text();
  EXPECT_TRUE(files->ReplacedLink);
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(root() / ".bridge" / "lint")));
  EXPECT_TRUE(fs::is_empty(root() / "elsewhere"));
}
#endif

TEST_F(CreateStdLogFilesTest, DirectoryThatCannotBeMadeIsAnError) {
  std::ofstream(root() / "plain") << "a file where a directory should be";
  auto files = CreateStdLogFiles("cmd\n", (root() / "plain" / "lint").string());
  ASSERT_FALSE(files.has_value());
  EXPECT_NE(files.error().Text().find("plain"), std::string::npos) << files.error().Text();

  auto onFile = CreateStdLogFiles("cmd\n", (root() / "plain").string());
  ASSERT_FALSE(onFile.has_value());
}

TEST(LogToolStdoutTest, EveryNonEmptyLineInOrderAndUnchanged) {
  OutputRecorder state;
  LogToolStdout(state, "first\n\n100% done %s %d\r\n\nlast without line feed");
  EXPECT_EQ(state.lines,
            (std::vector<std::string>{"first", "100% done %s %d\r", "last without line feed"}));

  OutputRecorder quiet;
  LogToolStdout(quiet, "");
  LogToolStdout(quiet, "\n\n\n");
  EXPECT_TRUE(quiet.lines.empty());
}

TEST(LogToolStdoutTest, SensitiveValuesAreMaskedInEachLine) {
  OutputRecorder state;
  state.masker = std::make_shared<const common::Masker>(std::vector<std::string>{"s3cret"});
  LogToolStdout(state, "token s3cret\nplain\ns3crets3cret");
  EXPECT_EQ(state.lines, (std::vector<std::string>{"token [MASKED]", "plain", "[MASKED][MASKED]"}));
}

// Read back from a log file in blocks of any size, the lines are those of the captured text:
// lines across blocks, lines longer than a block, empty lines and a last line without a line
// feed, masked where the file is not masked yet.
TEST_F(CreateStdLogFilesTest, OutputReadBackFromItsLogFileInBlocksIsTheCapturedOutput) {
  const std::string header = "tool s3cret data.json\n";
  const std::string text = "first\n\n100% done\r\ntoken s3cret and s3cret\n" +
                           std::string(300, 'x') + "\n\n\nplain\nlast without line feed s3cr";
  const fs::path path = root() / "out";
  std::ofstream(path, std::ios::binary) << header << text;

  auto masker = std::make_shared<const common::Masker>(std::vector<std::string>{"s3cret"});
  OutputRecorder captured;
  captured.masker = masker;
  LogToolStdout(captured, text);
  ASSERT_EQ(captured.lines.size(), 6u);
  OutputRecorder asItStands;
  LogToolStdout(asItStands, text);

  for (const std::size_t block : {1, 2, 7, 64, 1 << 20}) {
    OutputRecorder state;
    state.masker = masker;
    ASSERT_TRUE(LogToolStdoutFile(state, path.string(), header.size(), false, block).has_value());
    EXPECT_EQ(state.lines, captured.lines) << block;
    OutputRecorder masked;
    masked.masker = masker;
    ASSERT_TRUE(LogToolStdoutFile(masked, path.string(), header.size(), true, block).has_value());
    EXPECT_EQ(masked.lines, asItStands.lines) << block;
  }

  OutputRecorder missing;
  EXPECT_FALSE(LogToolStdoutFile(missing, (root() / "none").string(), 0, false).has_value());
  EXPECT_TRUE(missing.lines.empty());
}

TEST_F(CreateStdLogFilesTest, RemaskedLogFileMatchesMaskingItWhole) {
  const std::string text =
      "tool data.json\nfirst s3cret\n" + std::string(300, 'y') + "s3cret\n\nlast s3cr\nend s3cret";
  const common::Masker masker(std::vector<std::string>{"s3cret"});
  const fs::path path = root() / "out";
  for (const std::size_t block : {1, 5, 64, 1 << 20}) {
    std::ofstream(path, std::ios::binary) << text;
    ASSERT_TRUE(RemaskLogFile(path.string(), masker, block).has_value()) << block;
    EXPECT_EQ(readAll(path), masker.Masked(text)) << block;
    // Nothing left to mask: the file stays, and no copy is left beside it.
    const auto before = fs::last_write_time(path);
    ASSERT_TRUE(RemaskLogFile(path.string(), masker, block).has_value());
    EXPECT_EQ(fs::last_write_time(path), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(root()), fs::directory_iterator()), 1);
  }
  EXPECT_FALSE(RemaskLogFile((root() / "none").string(), masker).has_value());
}

TEST_F(CreateStdLogFilesTest, LogWriterMasksLinesSplitAcrossChunks) {
  auto file = platform::OpenForWriting((root() / "log").string(), 0600);
  ASSERT_TRUE(file.has_value());
  OutputRecorder state;
  auto masker = [](std::vector<std::string> patterns) {
    return std::make_shared<const common::Masker>(std::move(patterns));
  };
  state.masker = masker({"s3cret"});
  MaskedLogWriter writer(*file, state);
  // Chunks that end inside a secret and inside lines.
  for (std::string_view chunk : {"a s3", "cret b\nline two\nc s3cr", "et d\n"}) {
    ASSERT_TRUE(writer.Write(chunk).has_value());
  }
  // A secret set while the command runs (by another adapter) is masked from then on.
  state.masker = masker({"s3cret", "late1234"});
  for (std::string_view chunk : {"x late", "1234 y\n", "last s3cr", "et"}) {
    ASSERT_TRUE(writer.Write(chunk).has_value());
  }
  // The last line has no line feed: it is held back until the end, then masked too.
  ASSERT_TRUE(writer.Finish().has_value());
  ASSERT_TRUE(file->Close().has_value());
  EXPECT_EQ(readAll(root() / "log"),
            "a [MASKED] b\nline two\nc [MASKED] d\nx [MASKED] y\nlast [MASKED]");
}

TEST_F(CreateStdLogFilesTest, LogWriterTellsWhatItMaskedOfTheStream) {
  auto file = platform::OpenForWriting((root() / "log").string(), 0600);
  ASSERT_TRUE(file.has_value());
  OutputRecorder state;
  auto first = std::make_shared<const common::Masker>(std::vector<std::string>{"s3cret"});
  auto second = std::make_shared<const common::Masker>(std::vector<std::string>{"s3cret", "abcd"});
  state.masker = first;
  MaskedLogWriter writer(*file, state);
  ASSERT_NE(writer.MaskedBy(second, 0), nullptr);  // nothing written yet
  const std::string stream = "clean line\nx s3cret y\nheld s3cret";
  ASSERT_TRUE(writer.Write(stream.substr(0, 15)).has_value());
  ASSERT_TRUE(writer.Write(stream.substr(15)).has_value());
  EXPECT_EQ(writer.MaskedBy(first, stream.size()), nullptr);  // a line is still held back
  ASSERT_TRUE(writer.Finish().has_value());
  const auto* masked = writer.MaskedBy(first, stream.size());
  ASSERT_NE(masked, nullptr);
  EXPECT_EQ(common::Masker::Apply(stream, *masked), "clean line\nx [MASKED] y\nheld [MASKED]");
  EXPECT_EQ(writer.MaskedBy(second, stream.size()), nullptr);     // a secret came after the lines
  EXPECT_EQ(writer.MaskedBy(first, stream.size() + 1), nullptr);  // not the stream it saw

  MaskedLogWriter mixed(*file, state);
  ASSERT_TRUE(mixed.Write("one\n").has_value());
  state.masker = second;
  ASSERT_TRUE(mixed.Write("two\n").has_value());
  EXPECT_EQ(mixed.MaskedBy(second, 8), nullptr);
}

}  // namespace
}  // namespace tooloutput
