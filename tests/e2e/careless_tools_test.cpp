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
    EXPECT_GE(Entries(".bridge/" + c.folder).size(), 2u) << c.folder;
  }
  // The long name's folder: its start, cut to fit.
  const auto longFolder = std::find_if(folders.begin(), folders.end(),
                                       [](const std::string& f) { return f.starts_with("nnnn"); });
  ASSERT_NE(longFolder, folders.end());
  EXPECT_LE(longFolder->size(), 255u);
  // One folder per adapter and the schema file, nothing else.
  EXPECT_EQ(folders.size(), cases.size() + 1);
}

}  // namespace
}  // namespace e2e
