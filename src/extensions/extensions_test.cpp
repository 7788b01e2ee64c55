#include "extensions/extensions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/adapters.h"
#include "platform/process.h"
#include "platform/system.h"

namespace extensions {
namespace {

namespace fs = std::filesystem;

class PlainAdapter final : public common::ConfiguredAdapter {
 public:
  using ConfiguredAdapter::ConfiguredAdapter;
  std::vector<std::string> Consumes() const override { return {}; }
  common::Status Execute(resources::State&) override { return {}; }
  std::vector<std::string> Produces() const override { return {}; }
};

// Records every call in order, as one line each.
class RecordingManager final : public ExtensionManager {
 public:
  std::vector<std::string> calls;
  std::set<std::string> names;
  std::vector<common::AdapterPtr> added;

  common::AddResult AddAdapter(common::AdapterPtr adapter) override {
    calls.push_back("add " + adapter->GetName() + " " + adapter->GetStatus());
    if (adapter->GetName() == "refused") {
      return {false, common::Error("processing of model configured with adapter refused failed",
                                   common::ErrorKind::ModelConfigProcessing)};
    }
    if (adapter->GetName() == "cycle") {
      return {true,
              common::Error("Found adapter dependency cycle: other already in [cycle other]")};
    }
    if (!names.insert(adapter->GetName()).second) return {false, std::nullopt};
    added.push_back(std::move(adapter));
    return {true, std::nullopt};
  }
  common::Status ExtendState(const common::SchemaMap& schema) override {
    std::string line = "schema";
    for (const auto& [key, entry] : schema) line += " " + key;
    calls.push_back(line);
    if (schema.contains("bad")) return common::Fail("refused declaration 'bad'");
    return {};
  }
  void LogWarning(std::string_view message) override {
    calls.push_back("warn " + std::string(message));
  }
};

// Sets or removes an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value)
      : name_(std::move(name)), old_(platform::LookupEnv(name_)) {
    set(value);
  }
  ~ScopedEnv() { set(old_); }

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      EXPECT_TRUE(platform::SetEnv(name_, *value).has_value());
    } else {
      EXPECT_TRUE(platform::UnsetEnv(name_).has_value());
    }
  }
  std::string name_;
  std::optional<std::string> old_;
};

std::string adaptersDocument(std::vector<std::string> names, std::string schema = "") {
  std::string text = "{";
  if (!schema.empty()) text += "\"schema\": " + schema + ", ";
  text += "\"adapters\": [";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ", ";
    text += R"({"name": ")" + names[i] + R"(", "type": "extTest", "stage": "build"})";
  }
  return text + "]}";
}

class ExtensionsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    common::RegisterAdapterType("extTest", [](common::AdapterConfigPtr config) {
      return common::Result<common::AdapterPtr>(std::make_shared<PlainAdapter>(std::move(config)));
    });
  }
  void SetUp() override {
    auto dir = platform::MakeTempDir("extensions");
    ASSERT_TRUE(dir.has_value());
    root_ = std::move(*dir);
  }
  fs::path root() const { return root_.Path(); }
  void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }

  platform::TempDir root_;
};

TEST_F(ExtensionsTest, JsonFilesInNameOrderSchemaBeforeAdaptersDuplicatesWarned) {
  const fs::path dir = root() / "ext";
  write(dir / "b.json", adaptersDocument({"lint", "format"}));
  write(dir / "a.JSON", adaptersDocument({"lint"}, R"({"lint.findings": {"type": "[]string"}})"));
  write(dir / "c.txt", adaptersDocument({"ignored"}));
  write(dir / "d.json" / "inner.json", adaptersDocument({"ignored"}));
  ScopedEnv extensions("BRIDGE_EXTENSIONS", dir.string());
  ScopedEnv path("PATH", "/usr/bin:/bin");

  RecordingManager manager;
  ASSERT_TRUE(LoadExtensions(manager).has_value());
  EXPECT_EQ(manager.calls, (std::vector<std::string>{
                               "schema lint.findings",
                               "add lint loaded",
                               "schema",
                               "add lint loaded",
                               "add format loaded",
                               "warn an adapter named lint already exists. Adapter name must be "
                               "unique",
                           }));
  EXPECT_EQ(platform::GetEnv("PATH"),
            dir.string() + platform::kPathListSeparator + "/usr/bin:/bin");
}

TEST_F(ExtensionsTest, FailingFileStopsTheLoadingAndKeepsWhatWasAdded) {
  struct Case {
    std::string name;
    std::string bad;  // the content of b.json
    std::vector<std::string> calls;
    std::string error;
    std::string refused;  // the line that names a refused definition
  };
  const std::vector<Case> cases = {
      {"not JSON", "{not json", {"schema", "add first loaded"}, "", ""},
      {"schema refused",
       adaptersDocument({"never"}, R"({"bad": {"type": "string"}})"),
       {"schema", "add first loaded", "schema bad"},
       "refused declaration 'bad'",
       ""},
      {"unknown type",
       R"({"adapters": [{"name": "x", "type": "extTest"}, {"name": "y", "type": "nope"},
                        {"name": "z", "type": "extTest"}]})",
       {"schema", "add first loaded", "schema", "add x loaded"},
       "cannot find implementation for adapter type 'nope'",
       "the definition of adapter \"y\" in B is refused"},
      {"model refused",
       adaptersDocument({"first", "refused", "later"}),
       // The warnings of the failing file are still recorded, after its adapters.
       {"schema", "add first loaded", "schema", "add first loaded", "add refused loaded",
        "warn an adapter named first already exists. Adapter name must be unique"},
       "processing of model configured with adapter refused failed",
       "the definition of adapter \"refused\" in B is refused"},
      // The cycle may close through another adapter: no definition is named.
      {"cycle",
       adaptersDocument({"cycle", "later"}),
       {"schema", "add first loaded", "schema", "add cycle loaded"},
       "Found adapter dependency cycle: other already in [cycle other]",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = root() / c.name;
    write(dir / "a.json", adaptersDocument({"first"}));
    write(dir / "b.json", c.bad);
    write(dir / "c.json", adaptersDocument({"after"}));
    ScopedEnv extensions("BRIDGE_EXTENSIONS", dir.string());
    RecordingManager manager;
    std::string refused = "unchanged";
    common::Status loaded = LoadExtensions(manager, &refused);
    ASSERT_FALSE(loaded.has_value());
    std::string expected = c.refused;
    if (const std::size_t at = expected.find(" B "); at != std::string::npos) {
      expected.replace(at + 1, 1, (dir / "b.json").string());
    }
    EXPECT_EQ(refused, expected);
    if (c.error.empty()) {
      EXPECT_FALSE(loaded.error().Text().empty());
    } else {
      EXPECT_EQ(loaded.error().Text(), c.error);
    }
    EXPECT_EQ(manager.calls, c.calls);
  }
}

TEST_F(ExtensionsTest, MissingDirectoryLoadsNothingButStandsFirstOnPath) {
  const std::string missing = (root() / "does-not-exist").string();
  ScopedEnv extensions("BRIDGE_EXTENSIONS", missing);
  ScopedEnv path("PATH", "");
  RecordingManager manager;
  ASSERT_TRUE(LoadExtensions(manager).has_value());
  EXPECT_TRUE(manager.calls.empty());
  // An empty old PATH is left out.
  EXPECT_EQ(platform::GetEnv("PATH"), missing);
}

TEST_F(ExtensionsTest, DirectoryOnPathIsInheritedByChildren) {
  const fs::path dir = root() / "tools";
#ifdef _WIN32  // found with an extension of PATHEXT
  write(dir / "ext-tool.cmd", "@echo found %1 with PATH=%PATH%\n");
  const std::string lineEnd = "\r\n";
#else
  write(dir / "ext-tool", "#!/bin/sh\necho \"found $1 with PATH=$PATH\"\n");
  fs::permissions(dir / "ext-tool", fs::perms::owner_all);
  const std::string lineEnd = "\n";
#endif
  ScopedEnv extensions("BRIDGE_EXTENSIONS", dir.string());
  ScopedEnv path("PATH", "/usr/bin:/bin");
  RecordingManager manager;
  ASSERT_TRUE(LoadExtensions(manager).has_value());

  platform::ProcessResult run = platform::RunProcess({.program = "ext-tool", .args = {"it"}});
  ASSERT_TRUE(run.status.has_value()) << run.status.error().Text();
  EXPECT_EQ(run.stdoutText, "found it with PATH=" + dir.string() + platform::kPathListSeparator +
                                "/usr/bin:/bin" + lineEnd);
}

TEST_F(ExtensionsTest, DirectoryBesideTheExecutableInAnyLetterCase) {
  auto executable = platform::ExecutablePath();
  ASSERT_TRUE(executable.has_value());
  const fs::path besides = fs::path(*executable).parent_path();
  ScopedEnv extensions("BRIDGE_EXTENSIONS", "");
  // Only this test touches the executable's directory; each case cleans up after itself.
  for (const std::string name : {"Extensions", "EXTENSIONS", "extensions"}) {
    SCOPED_TRACE(name);
    std::error_code leftover;
    fs::remove_all(besides / name, leftover);  // from an interrupted earlier run
    write(besides / name / "one.json", adaptersDocument({"beside"}));
    auto dir = GetExtensionDir();
    RecordingManager manager;
    common::Status loaded = LoadExtensions(manager);
    std::error_code ec;
    fs::remove_all(besides / name, ec);
    ASSERT_TRUE(dir.has_value());
    EXPECT_EQ(*dir, (besides / name).string());
    ASSERT_TRUE(loaded.has_value()) << loaded.error().Text();
    EXPECT_EQ(manager.calls, (std::vector<std::string>{"schema", "add beside loaded"}));
  }
  auto none = GetExtensionDir();
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, "");
}

TEST_F(ExtensionsTest, FindDirTakesTheFirstMatchingDirectoryInNameOrder) {
  write(root() / "extensions.txt", "");
  write(root() / "extension", "a file, not a directory");
#ifdef _WIN32  // one folder whatever the letter case: the file system ignores it
  fs::create_directories(root() / "EXTENSIONS");
#else
  fs::create_directories(root() / "extensions");
  fs::create_directories(root() / "Extensions");
  fs::create_directories(root() / "EXTENSIONS");
#endif
  auto found = FindDir(root().string(), "Extensions");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, (root() / "EXTENSIONS").string());

  auto none = FindDir(root().string(), "extension");
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, "");

  auto missingRoot = FindDir((root() / "nowhere").string(), "extensions");
  ASSERT_TRUE(missingRoot.has_value());
  EXPECT_EQ(*missingRoot, "");

  const std::string file = (root() / "extension").string();
  auto onFile = FindDir(file, "extensions");
  ASSERT_FALSE(onFile.has_value());
  EXPECT_TRUE(onFile.error().Text().starts_with("unable to read directory \"" + file + "\": "))
      << onFile.error().Text();
}

TEST_F(ExtensionsTest, FilesThatEndWithIgnoresCaseAndDirectories) {
  for (const char* name : {"b.json", "a.JSON", "c.txt", "json", ".json", "x.Json"}) {
    write(root() / name, "");
  }
  fs::create_directories(root() / "d.json");
  auto files = FilesThatEndWith(root().string(), ".json");
  ASSERT_TRUE(files.has_value());
  EXPECT_EQ(*files,
            (std::vector<std::string>{(root() / ".json").string(), (root() / "a.JSON").string(),
                                      (root() / "b.json").string(), (root() / "x.Json").string()}));

  auto missing = FilesThatEndWith((root() / "nowhere").string(), ".json");
  ASSERT_TRUE(missing.has_value());
  EXPECT_TRUE(missing->empty());

  auto onFile = FilesThatEndWith((root() / "c.txt").string(), ".json");
  ASSERT_FALSE(onFile.has_value());
  EXPECT_TRUE(onFile.error().Text().starts_with("unable to check for extensions directory: "))
      << onFile.error().Text();
}

TEST_F(ExtensionsTest, FileInPlaceOfTheDirectoryIsAnError) {
  write(root() / "ext", "not a directory");
  ScopedEnv extensions("BRIDGE_EXTENSIONS", (root() / "ext").string());
  ScopedEnv path("PATH", "/bin");
  RecordingManager manager;
  common::Status loaded = LoadExtensions(manager);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_TRUE(loaded.error().Text().starts_with("unable to check for extensions directory: "));
}

TEST_F(ExtensionsTest, UpdatePathPutsTheDirectoriesFirst) {
  ScopedEnv path("PATH", "/usr/bin");
  ASSERT_TRUE(UpdatePath({"/opt/a", "/opt/b"}).has_value());
  const char sep = platform::kPathListSeparator;
  EXPECT_EQ(platform::GetEnv("PATH"), std::string("/opt/a") + sep + "/opt/b" + sep + "/usr/bin");
}

}  // namespace
}  // namespace extensions
