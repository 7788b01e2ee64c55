#include "cache/step_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/file.h"
#include "platform/sha256.h"
#include "platform/system.h"

namespace cache {
namespace {

namespace fs = std::filesystem;

class StepCacheTest : public ::testing::Test {
 public:
  void SetUp() override {
    auto made = platform::MakeTempDir("stepcachetest");
    ASSERT_TRUE(made);
    dir_ = std::make_unique<platform::TempDir>(std::move(*made));
    storeDir_ = (platform::ToPath(dir_->Path()) / "store").string();
  }
  StepCache open(CacheOptions options = {}) {
    return StepCache(OpenLocalStore(storeDir_), options);
  }

  static StepKey keyOf(std::string_view seed) {
    StepKey key;
    key.parts = {{"format", platform::Sha256Hex("1")}, {"file a", platform::Sha256Hex(seed)}};
    key.hex = KeyOfParts(key.parts);
    return key;
  }
  static Entry entryFor(const StepKey& key, std::string_view adapter = "build") {
    Entry entry;
    entry.adapter = std::string(adapter);
    entry.key = key.hex;
    entry.parts = key.parts;
    entry.savedAt = 1700000000;
    entry.seconds = 2.5;
    entry.result = R"({"app":{"version":"1"}})";
    entry.stdoutText = "built\n";
    entry.stderrText = "";
    entry.outputs = {{"out/app", 0755, "binary"}, {"out/notes.txt", 0644, "notes"}};
    return entry;
  }
  // The file of the store holding `bytes`.
  fs::path blobFile(std::string_view bytes) {
    return platform::ToPath(storeDir_) / "cas" / platform::Sha256Hex(bytes);
  }

  std::unique_ptr<platform::TempDir> dir_;
  std::string storeDir_;
};

TEST_F(StepCacheTest, KeptEntryIsFoundWhole) {
  StepCache cache = open();
  const StepKey key = keyOf("a");
  EXPECT_FALSE(cache.Find(key).hit);
  EXPECT_TRUE(cache.Save(entryFor(key)).empty());
  Lookup found = open().Find(key);
  ASSERT_TRUE(found.hit);
  EXPECT_TRUE(found.warnings.empty());
  const Entry& hit = *found.hit;
  EXPECT_EQ(hit.adapter, "build");
  EXPECT_EQ(hit.parts, key.parts);
  EXPECT_EQ(hit.seconds, 2.5);
  EXPECT_EQ(hit.result, R"({"app":{"version":"1"}})");
  EXPECT_EQ(hit.stdoutText, "built\n");
  ASSERT_EQ(hit.outputs.size(), 2u);
  EXPECT_EQ(hit.outputs[0].path, "out/app");
  EXPECT_EQ(hit.outputs[0].mode, 0755u);
  EXPECT_EQ(hit.outputs[0].bytes, "binary");
  // Another key misses; the adapter's last entry has the parts.
  EXPECT_FALSE(cache.Find(keyOf("b")).hit);
  EXPECT_EQ(cache.LastParts("build"), key.parts);
  EXPECT_FALSE(cache.LastParts("other"));
}

TEST_F(StepCacheTest, ReadOnlyKeepsNothing) {
  const StepKey key = keyOf("a");
  EXPECT_TRUE(open({.readOnly = true, .maxSize = std::nullopt}).Save(entryFor(key)).empty());
  EXPECT_FALSE(open().Find(key).hit);
  EXPECT_FALSE(fs::exists(platform::ToPath(storeDir_) / "ac"));
}

// A blob changed or missing, an entry that is no document or names a path outside: a miss with
// a warning, never a hit.
TEST_F(StepCacheTest, DamagedEntriesAreMissesWithAWarning) {
  struct Case {
    std::string what;
    std::function<void(StepCacheTest&, const StepKey&)> damage;
    std::string said;
  };
  const Case cases[] = {
      {"blob changed",
       [](StepCacheTest& t, const StepKey&) {
         std::ofstream(t.blobFile("binary"), std::ios::trunc) << "binarX";
       },
       "does not match its hash"},
      {"blob missing", [](StepCacheTest& t, const StepKey&) { fs::remove(t.blobFile("notes")); },
       "is missing"},
      {"entry cut short",
       [](StepCacheTest& t, const StepKey& key) {
         const fs::path entry = platform::ToPath(t.storeDir_) / "ac" / key.hex;
         const auto size = fs::file_size(entry);
         fs::resize_file(entry, size / 2);
       },
       "damaged"},
      {"path outside",
       [](StepCacheTest& t, const StepKey& key) {
         const fs::path entry = platform::ToPath(t.storeDir_) / "ac" / key.hex;
         std::string text = platform::ReadFile(entry.string()).value();
         text.replace(text.find("out/app"), 7, "../../x");
         std::ofstream(entry, std::ios::trunc) << text;
       },
       "outside the working directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(storeDir_);
    const StepKey key = keyOf("a");
    ASSERT_TRUE(open().Save(entryFor(key)).empty());
    c.damage(*this, key);
    Lookup found = open().Find(key);
    EXPECT_FALSE(found.hit);
    ASSERT_EQ(found.warnings.size(), 1u);
    EXPECT_NE(found.warnings[0].find(c.said), std::string::npos) << found.warnings[0];
  }
}

// A store that cannot be used gives one warning for the run, then misses quietly.
TEST_F(StepCacheTest, UnusableStoreWarnsOnce) {
  std::ofstream(storeDir_) << "a file where the directory should be";
  StepCache cache = open();
  const StepKey key = keyOf("a");
  std::vector<std::string> warnings = cache.Save(entryFor(key));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("cannot be used"), std::string::npos) << warnings[0];
  EXPECT_TRUE(cache.Save(entryFor(keyOf("b"))).empty());
  Lookup found = cache.Find(key);
  EXPECT_FALSE(found.hit);
  EXPECT_TRUE(found.warnings.empty());
}

// Two writers at once, each keeping many entries, one reader reading all the while: every
// entry that is there is whole.
TEST_F(StepCacheTest, ConcurrentWritersLeaveWholeEntries) {
  constexpr int kEntries = 40;
  auto writer = [&](int offset) {
    StepCache cache = open();
    for (int i = 0; i < kEntries; ++i) {
      Entry entry = entryFor(keyOf(std::to_string(i)));
      entry.outputs[1].bytes = std::string(std::size_t{20000} + offset, 'x');
      (void)cache.Save(entry);
    }
  };
  std::thread first(writer, 0), second(writer, 1);
  int seenWhole = 0;
  StepCache reader = open();
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < kEntries; ++i) {
      Lookup found = reader.Find(keyOf(std::to_string(i)));
      EXPECT_TRUE(found.warnings.empty()) << found.warnings[0];
      if (found.hit) ++seenWhole;
    }
  }
  first.join();
  second.join();
  for (int i = 0; i < kEntries; ++i) {
    Lookup found = reader.Find(keyOf(std::to_string(i)));
    ASSERT_TRUE(found.hit) << i;
    EXPECT_TRUE(found.warnings.empty());
  }
  // No temporary file is left behind.
  for (const auto& file : fs::recursive_directory_iterator(storeDir_)) {
    EXPECT_FALSE(file.path().filename().string().starts_with(".put-")) << file.path();
  }
  (void)seenWhole;
}

TEST_F(StepCacheTest, TrimDropsTheLeastRecentlyUsed) {
  const StepKey old = keyOf("old"), recent = keyOf("recent");
  Entry big = entryFor(old);
  big.outputs = {{"out/big", 0644, std::string(100000, 'o')}};
  ASSERT_TRUE(open().Save(big).empty());
  // Everything the first entry holds is older than what the second one holds.
  const auto past = fs::file_time_type::clock::now() - std::chrono::hours(2);
  for (const auto& file : fs::recursive_directory_iterator(storeDir_)) {
    if (file.is_regular_file()) fs::last_write_time(file.path(), past);
  }
  Entry small = entryFor(recent);
  small.outputs = {{"out/small", 0644, std::string(1000, 's')}};
  StepCache cache = open({.readOnly = false, .maxSize = 50000});
  ASSERT_TRUE(cache.Save(small).empty());
  EXPECT_TRUE(cache.Finish().empty());
  EXPECT_TRUE(open().Find(recent).hit);
  EXPECT_FALSE(open().Find(old).hit);
  std::uintmax_t total = 0;
  for (const auto& file : fs::recursive_directory_iterator(storeDir_)) {
    if (file.is_regular_file()) total += file.file_size();
  }
  EXPECT_LE(total, 50000u);
}

TEST(ParseSize, Forms) {
  EXPECT_EQ(ParseSize("1048576"), 1048576u);
  EXPECT_EQ(ParseSize("10k"), 10240u);
  EXPECT_EQ(ParseSize("500M"), 500u << 20);
  EXPECT_EQ(ParseSize("2GB"), std::uint64_t{2} << 30);
  EXPECT_EQ(ParseSize("1t"), std::uint64_t{1} << 40);
  for (std::string_view bad : {"", "M", "-1", "1.5G", "10X", "99999999999999999999", "1 M"}) {
    EXPECT_FALSE(ParseSize(bad)) << bad;
  }
}

}  // namespace
}  // namespace cache
