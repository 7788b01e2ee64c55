#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/system.h"

namespace platform {
namespace {

// Digests from the algorithm's published test vectors, and one that crosses the reader's
// block size.
TEST(Sha256, KnownDigests) {
  struct Case {
    std::string bytes;
    std::string digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sha256Hex(c.bytes), c.digest) << c.bytes.size() << " bytes";
    // Fed in uneven pieces, the running digest is the same.
    Sha256 running;
    for (std::size_t at = 0; at < c.bytes.size(); at += 7777) {
      running.Update(std::string_view(c.bytes).substr(at, 7777));
    }
    EXPECT_EQ(running.HexDigest(), c.digest);
    // Finished, it starts again from nothing.
    running.Update("abc");
    EXPECT_EQ(running.HexDigest(), Sha256Hex("abc"));
  }
}

TEST(Sha256, FileDigestAndFailures) {
  auto dir = MakeTempDir("sha256test");
  ASSERT_TRUE(dir) << dir.error().Text();
  const std::filesystem::path root = ToPath(dir->Path());
  const std::string big = (root / "big").string();
  std::string content(std::size_t{3} << 20, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 % 251);
  std::ofstream(big, std::ios::binary) << content;
  auto digest = Sha256File(big);
  ASSERT_TRUE(digest) << digest.error().Text();
  EXPECT_EQ(*digest, Sha256Hex(content));

  const std::string empty = (root / "empty").string();
  std::ofstream(empty, std::ios::binary).close();
  EXPECT_EQ(Sha256File(empty).value_or(""), Sha256Hex(""));

  auto missing = Sha256File((root / "missing").string());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().Text().find("missing"), std::string::npos) << missing.error().Text();
  EXPECT_FALSE(Sha256File(root.string()));
}

}  // namespace
}  // namespace platform
