// Tools and definitions that bridge did not write: adapter names that are no plain file names,
// and tools that plant links where bridge removes or writes files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

class CarelessToolsTest : public E2ETest {
 protected:
  /// The names of the entries of the directory `name`, sorted.
  std::vector<std::string> Entries(const std::string& name) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(Path(name), ec)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Adapter names that Windows forbids as file names, that name bridge's own schema file, or that
// are longer than a file name may be: each runs with a log folder of its own.
TEST_F(CarelessToolsTest, EveryAdapterNameRunsWithALogFolderOfItsOwn) {
  struct Case {
    std::string name;
    std::string folder;
  };
  const std::string longName(300, 'n');
  const std::vector<Case> cases = {{"schema.json", "schem%61.json"},
                                   {"con", "co%6E"},
                                   {"aux.txt", "au%78.txt"},
                                   {"a*b", "a%2Ab"},
                                   {"q\"t", "q%22t"},
                                   {"trailing ", "trailing%20"},
                                   {"lint", "lint"},
                                   {longName, ""}};
  Script("hello.sh", "echo hello\n");
  std::string adapters = "[";
  for (const Case& c : cases) {
    if (adapters.size() > 1) adapters += ",";
    adapters += ScriptAdapter(c.name, "build", "hello.sh");
  }
  Write("adapters.json", adapters + "]");
  for (const char* round : {"first", "second"}) {
    SCOPED_TRACE(round);
    RunResult check = Bridge({"--adapters", "adapters.json", "--stage", "build", "--check"});
    EXPECT_EQ(check.code, 0) << check.out << check.err;
    RunResult run = Bridge({"--adapters", "adapters.json", "--stage", "build"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    for (const Case& c : cases) EXPECT_EQ(StatusOf(c.name), "done") << c.name;
    // The schema file is still the schema file that later runs read.
    EXPECT_TRUE(ReadJson(".bridge/schema.json").contains("schema"));
  }
  const std::vector<std::string> folders = Entries(".bridge");
  for (const Case& c : cases) {
    if (c.folder.empty()) continue;
    EXPECT_TRUE(std::find(folders.begin(), folders.end(), c.folder) != folders.end())
        << c.folder << " among " << testing::PrintToString(folders);
    EXPECT_EQ(Entries(".bridge/" + c.folder).size(), 4u) << c.folder;  // two runs, two files each
  }
  // The long name's folder: its start, cut to fit.
  const auto longFolder = std::find_if(folders.begin(), folders.end(),
                                       [](const std::string& f) { return f.starts_with("nnnn"); });
  ASSERT_NE(longFolder, folders.end());
  EXPECT_LE(longFolder->size(), 255u);
  // One folder per adapter, the schema file and the run records, nothing else.
  EXPECT_EQ(folders.size(), cases.size() + 2);
  EXPECT_TRUE(std::find(folders.begin(), folders.end(), "runs") != folders.end());
}

// A careless clean-up: the tool replaces its exchange directory with a link elsewhere. The link
// goes; the files where it points stay, whether the path came as an argument or in a variable,
// and also when the link points to the temporary directory itself.
TEST_F(CarelessToolsTest, AToolThatReplacesItsExchangeDirectoryWithALinkLosesNothingThere) {
  // Each holds a data.json too: the results are read through the link, as they always were.
  MakeDir("tmp");
  Write("tmp/keep.txt", "keep");
  Write("tmp/data.json", "{}");
  MakeDir("victim");
  Write("victim/keep.txt", "keep");
  Write("victim/data.json", "{}");
  Script("clean.sh",
         "data=\"${TOOL_DATA:-$1}\"\nd=$(dirname \"$data\")\necho \"$d\" > exchange.dir\n"
         "rm -rf \"$d\"\nln -s \"$TARGET\" \"$d\"\n");
  struct Case {
    const char* name;
    bool variable;
    std::string target;
  };
  for (const Case& c : {Case{"a link to another directory", false, Path("victim")},
                        Case{"the same with exchangeVariable", true, Path("victim")},
                        Case{"a link to the temporary directory itself", false, Path("tmp")},
                        Case{"the same with exchangeVariable", true, Path("tmp")}}) {
    SCOPED_TRACE(std::string(c.name) + " " + c.target);
    json::Document adapter = json::Document::parse(ScriptAdapter("clean", "build", "clean.sh"));
    if (c.variable) adapter["config"]["exchangeVariable"] = "TOOL_DATA";
    Write("adapters.json", "[" + adapter.dump() + "]");
    RunResult run = Bridge({"--adapters", "adapters.json", "--stage", "build"},
                           {"TMPDIR=" + Path("tmp"), "TARGET=" + c.target});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(Read("victim/keep.txt"), "keep");
    EXPECT_EQ(Read("tmp/keep.txt"), "keep");
    std::string exchange = Read("exchange.dir");
    if (!exchange.empty()) exchange.pop_back();
    ASSERT_TRUE(exchange.starts_with(Path("tmp/tempDir"))) << exchange;
    EXPECT_FALSE(fs::exists(fs::symlink_status(exchange))) << "the link was left behind";
    EXPECT_TRUE(HasLine(Log(), "[clean] WARNING: The exchange directory " + exchange +
                                   " had been replaced by a symbolic link; the link was removed, "
                                   "and what it pointed to was left alone"))
        << Read("bridge.log");
  }
  EXPECT_EQ(Entries("tmp"), (std::vector<std::string>{"data.json", "keep.txt"}));
  EXPECT_EQ(Entries("victim"), (std::vector<std::string>{"data.json", "keep.txt"}));
}

// A tool that plants links inside .bridge, where bridge keeps its own files: the schema file
// and the log folder replace them, and nothing is written where they point.
TEST_F(CarelessToolsTest, LinksPlantedInsideBridgeAreReplacedNeverWrittenThrough) {
  Write("victim.txt", "keep");
  MakeDir("victimdir");
  Write("victimdir/keep.txt", "keep");
  // The first run plants symbolic links, the second a second name of the victim file.
  Script("plant.sh",
         "rm -rf .bridge/lint\nln -s \"$PWD/victimdir\" .bridge/lint\n"
         "rm -f .bridge/schema.json\n"
         "if [ -e planted ]; then ln victim.txt .bridge/schema.json;"
         " else ln -s \"$PWD/victim.txt\" .bridge/schema.json; fi\ntouch planted\n");
  Write("adapters.json", "[" + ScriptAdapter("lint", "build", "plant.sh") + "]");
  for (const char* round : {"symbolic links", "a second name"}) {
    SCOPED_TRACE(round);
    RunResult run = Bridge({"--adapters", "adapters.json", "--stage", "build"});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(Read("victim.txt"), "keep");
    EXPECT_EQ(fs::hard_link_count(Path("victim.txt")), 1u);
    EXPECT_EQ(Entries("victimdir"), std::vector<std::string>{"keep.txt"});
    EXPECT_FALSE(fs::is_symlink(Path(".bridge/schema.json")));
    EXPECT_TRUE(ReadJson(".bridge/schema.json").contains("schema"));
  }
  // The second run found the link in its log folder's place.
  EXPECT_TRUE(HasLine(Log(), "[lint] WARNING: The log folder " + Path(".bridge/lint") +
                                 " was a symbolic link; it was replaced by a folder, and what "
                                 "the link pointed to was left alone"))
      << Read("bridge.log");
}

}  // namespace
}  // namespace e2e
