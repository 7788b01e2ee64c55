#include "tooloutput/folder_name.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/system.h"

namespace tooloutput {
namespace {

struct NameCase {
  std::string name;
  std::string folder;
};

// Names that every platform takes as they stand, and what the others become.
const std::vector<NameCase>& nameCases() {
  static const std::vector<NameCase> cases = {
      // safe already: their own folder
      {"lint", "lint"},
      {"..lint", "..lint"},
      {"a.b", "a.b"},
      {"with blank", "with blank"},
      {" leading", " leading"},
      {"100%", "100%"},
      {"50% off", "50% off"},
      {"%g1", "%g1"},
      {"console", "console"},
      {"com10", "com10"},
      {"lpt", "lpt"},
      {"nul_", "nul_"},
      {"my.con", "my.con"},
      {"schema", "schema"},
      {"schema.json.bak", "schema.json.bak"},
      {"Grüße", "Grüße"},
      {"日本", "日本"},
      // what a platform forbids
      {"a*b", "a%2Ab"},
      {"q\"t", "q%22t"},
      {"a?b", "a%3Fb"},
      {"<tag>", "%3Ctag%3E"},
      {"a|b", "a%7Cb"},
      {"c:d", "c%3Ad"},
      {"a/b", "a%2Fb"},
      {"..\\up", "..%5Cup"},
      {"../../etc", "..%2F..%2Fetc"},
      {"tab\there", "tab%09here"},
      {"line\nfeed", "line%0Afeed"},
      {std::string("nul\0byte", 8), "nul%00byte"},
      {"bad\xFF", "bad%FF"},
      {"\xC0\xAF", "%C0%AF"},  // an overlong "/"
      {"trailing ", "trailing%20"},
      {"trailing.", "trailing%2E"},
      {"dots..", "dots.%2E"},
      {".", "%2E"},
      {"..", ".%2E"},
      // a "%" that could be read as an escape
      {"a%2Ab", "a%252Ab"},
      {"%41", "%2541"},
      // Windows devices, with extensions, any letter case
      {"con", "co%6E"},
      {"CON", "CO%4E"},
      {"nul", "nu%6C"},
      {"aux.txt", "au%78.txt"},
      {"prn.tar.gz", "pr%6E.tar.gz"},
      {"con .txt", "co%6E .txt"},
      {"com1", "com%31"},
      {"LPT9.log", "LPT%39.log"},
      {"com0", "com%30"},
      {"com\xC2\xB9", "com%C2%B9"},
      {"conin$", "conin%24"},
      {"CONOUT$.x", "CONOUT%24.x"},
      {"nul.", "nu%6C%2E"},
      // bridge's own files
      {"schema.json", "schem%61.json"},
      {"Schema.JSON", "Schem%61.JSON"},
      {"runs", "run%73"},
      {"Jobs", "Job%73"},
      {"runs.x", "runs.x"},
      // the empty name names no folder
      {"", ""},
  };
  return cases;
}

TEST(LogFolderNameTest, SafeNamesStayAndOthersAreEscaped) {
  for (const NameCase& c : nameCases()) {
    EXPECT_EQ(LogFolderName(c.name), c.folder) << "name: " << c.name;
  }
}

TEST(LogFolderNameTest, OverlongNamesAreCutWithAHashOfTheWholeName) {
  const std::string longName(300, 'a');
  const std::string folder = LogFolderName(longName);
  EXPECT_EQ(folder.size(), 255u);
  EXPECT_EQ(folder.substr(0, 238), std::string(238, 'a'));
  EXPECT_EQ(folder[238], '~');
  // Names that differ only past the cut keep folders of their own.
  EXPECT_NE(LogFolderName(longName + "b"), folder);
  // 255 bytes fit as they are.
  EXPECT_EQ(LogFolderName(std::string(255, 'a')), std::string(255, 'a'));
  // The cut never splits a character or an escape.
  const std::string wide = std::string(237, 'a') + "\xC3\xA9" + std::string(40, 'b');
  EXPECT_EQ(LogFolderName(wide).substr(0, 238), std::string(237, 'a') + "~");
  const std::string escaped = std::string(236, 'a') + "*" + std::string(40, 'b');
  EXPECT_EQ(LogFolderName(escaped).substr(0, 237), std::string(236, 'a') + "~");
  const std::string escapedFolder = LogFolderName(escaped);
  EXPECT_LE(escapedFolder.size(), 255u);
}

// Every name of the table and some long ones get a folder of their own, which the platform
// this runs on can make and write a file in.
TEST(LogFolderNameTest, EveryFolderCanBeMadeAndNoTwoNamesShareOne) {
  auto root = platform::MakeTempDir("folders");
  ASSERT_TRUE(root.has_value()) << root.error().Text();
  std::vector<std::string> names;
  for (const NameCase& c : nameCases()) {
    if (!c.name.empty()) names.push_back(c.name);
  }
  names.push_back(std::string(300, 'x'));
  names.push_back(std::string(300, 'x') + "y");
  names.push_back(std::string(100, '*'));
  names.push_back(std::string(90, 'a') + "\xE6\x97\xA5" + std::string(100, 'b'));
  std::set<std::string> folders;
  // Windows compares names without letter case: names that differ in it alone share a folder
  // there, as they would with any mapping that keeps names.
  std::set<std::string> onDisk;
  for (const std::string& name : names) {
    const std::string folder = LogFolderName(name);
    EXPECT_TRUE(folders.insert(folder).second) << "shared folder " << folder;
    std::string folded = folder;
#ifdef _WIN32
    for (char& ch : folded) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
#endif
    onDisk.insert(folded);
    EXPECT_LE(folder.size(), 255u) << name;
    const std::string path = (platform::ToPath(root->Path()) / platform::ToPath(folder)).string();
    ASSERT_TRUE(platform::MakeDirectories(path, 0750).has_value()) << "name: " << name;
    EXPECT_TRUE(platform::IsDirectory(path)) << "name: " << name;
    auto listed = platform::ListDirectory(root->Path());
    ASSERT_TRUE(listed.has_value() && listed->has_value());
    bool found = false;
    for (const platform::DirEntry& entry : **listed) found = found || entry.name == folder;
#ifndef _WIN32  // where names differ in letter case alone, the first one's spelling is listed
    EXPECT_TRUE(found) << "the folder of " << name << " is listed under another name";
#else
    (void)found;
#endif
    auto file = platform::OpenForWriting(
        (platform::ToPath(path) / "2021_Aug_16_09.05.07-stdout").string(), 0666);
    ASSERT_TRUE(file.has_value()) << "name: " << name << ": " << file.error().Text();
    EXPECT_TRUE(file->Close().has_value());
  }
  // The device names are folders, not devices: each holds the file written into it.
  auto listed = platform::ListDirectory(root->Path());
  ASSERT_TRUE(listed.has_value() && listed->has_value());
  EXPECT_EQ((*listed)->size(), onDisk.size());
}

}  // namespace
}  // namespace tooloutput
