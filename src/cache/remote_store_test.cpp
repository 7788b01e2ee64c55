// The step cache on an HTTP server: Debian's nginx with its WebDAV module, started on 127.0.0.1
// by tests/http/cache_server.sh (scripts/setup test installs it).
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "cache/step_cache.h"
#include "platform/file.h"
#include "platform/sha256.h"
#include "platform/system.h"

namespace cache {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;

// Runs the server script; its standard output, or the test fails with what it said.
std::string serverScript(const std::string& action, const std::string& dir) {
  const std::string command =
      fmt::format("bash '{}' {} '{}' 2>&1", CACHE_SERVER_SCRIPT, action, dir);
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  const int status = pclose(pipe);
  EXPECT_EQ(status, 0) << out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

class RemoteStoreTest : public ::testing::Test {
 public:
  void SetUp() override {
    auto made = platform::MakeTempDir("remotestoretest");
    ASSERT_TRUE(made);
    dir_ = std::make_unique<platform::TempDir>(std::move(*made));
    server_ = (platform::ToPath(dir_->Path()) / "server").string();
    port_ = serverScript("start", server_);
    ASSERT_FALSE(port_.empty());
  }
  void TearDown() override {
    if (!port_.empty()) serverScript("stop", server_);
  }

  std::string url(std::string_view path, std::string_view user = "") const {
    return fmt::format("http://{}127.0.0.1:{}{}", user, port_, path);
  }
  static std::unique_ptr<platform::HttpClient> client(platform::HttpOptions options = {}) {
    auto opened = platform::OpenHttpClient(std::move(options));
    EXPECT_TRUE(opened) << opened.error().Text();
    return opened ? std::move(*opened) : nullptr;
  }
  StepCache open(std::string_view path, platform::HttpOptions options = {}) const {
    return StepCache(OpenRemoteStore(url(path), client(std::move(options))), {});
  }
  // The requests the server took, as "METHOD URI STATUS".
  std::vector<std::string> requests() const {
    std::ifstream log(fs::path(server_) / "access.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
  }
  fs::path served(std::string_view path) const { return fs::path(server_) / "root" / path; }

  static StepKey keyOf(std::string_view seed) {
    StepKey key;
    key.parts = {{"format", platform::Sha256Hex("1")}, {"file a", platform::Sha256Hex(seed)}};
    key.hex = KeyOfParts(key.parts);
    return key;
  }
  static Entry entryFor(const StepKey& key, std::string output = "binary") {
    Entry entry;
    entry.adapter = "build";
    entry.key = key.hex;
    entry.parts = key.parts;
    entry.seconds = 2.5;
    entry.result = R"({"app":{"version":"1"}})";
    entry.stdoutText = "built\n";
    entry.outputs = {{"out/app", 0755, std::move(output)}};
    return entry;
  }

  std::unique_ptr<platform::TempDir> dir_;
  std::string server_;
  std::string port_;
};

TEST_F(RemoteStoreTest, KeptEntryIsFoundWholeUnderThePrefix) {
  const StepKey key = keyOf("a");
  StepCache cache = open("/ci/main/");
  Lookup missing = cache.Find(key);
  EXPECT_FALSE(missing.hit);
  EXPECT_TRUE(missing.warnings.empty()) << missing.warnings[0];
  // Bytes of every value, a NUL among them, and more than one read or write buffer of them.
  std::string binary;
  for (int i = 0; i < 300000; ++i) binary += static_cast<char>(i * 7);
  EXPECT_TRUE(cache.Save(entryFor(key, binary)).empty());
  EXPECT_TRUE(fs::is_regular_file(served("ci/main/ac/" + key.hex)));
  EXPECT_TRUE(fs::is_regular_file(served("ci/main/cas/" + platform::Sha256Hex(binary))));

  Lookup found = open("/ci/main").Find(key);
  ASSERT_TRUE(found.hit);
  EXPECT_TRUE(found.warnings.empty());
  EXPECT_EQ(found.hit->result, R"({"app":{"version":"1"}})");
  EXPECT_EQ(found.hit->stdoutText, "built\n");
  ASSERT_EQ(found.hit->outputs.size(), 1u);
  EXPECT_EQ(found.hit->outputs[0].bytes, binary);
  EXPECT_EQ(found.hit->outputs[0].mode, 0755u);
  EXPECT_EQ(cache.LastParts("build"), key.parts);

  // A second entry with the same blobs asks for them and sends only its entry.
  const std::size_t before = requests().size();
  EXPECT_TRUE(cache.Save(entryFor(keyOf("b"), binary)).empty());
  std::vector<std::string> later = requests();
  later.erase(later.begin(), later.begin() + static_cast<std::ptrdiff_t>(before));
  EXPECT_THAT(later, Not(testing::Contains(HasSubstr("PUT /ci/main/cas/"))));
  EXPECT_THAT(later, testing::Contains(
                         fmt::format("HEAD /ci/main/cas/{} 200", platform::Sha256Hex(binary))));
  EXPECT_THAT(later, testing::Contains(HasSubstr("PUT /ci/main/ac/" + keyOf("b").hex)));
}

// A blob changed on the server is a miss with a warning; the next entry kept sends it again
// instead of trusting the one there, and is then found.
TEST_F(RemoteStoreTest, DamagedBlobIsSentAgain) {
  const StepKey key = keyOf("a");
  StepCache cache = open("/c");
  ASSERT_TRUE(cache.Save(entryFor(key)).empty());
  const fs::path blob = served("c/cas/" + platform::Sha256Hex("binary"));
  ASSERT_TRUE(fs::is_regular_file(blob));
  std::ofstream(blob, std::ios::trunc) << "tampered";

  Lookup damaged = cache.Find(key);
  EXPECT_FALSE(damaged.hit);
  ASSERT_EQ(damaged.warnings.size(), 1u);
  EXPECT_THAT(damaged.warnings[0], HasSubstr("does not match its hash"));
  EXPECT_TRUE(cache.Save(entryFor(key)).empty());
  Lookup found = cache.Find(key);
  ASSERT_TRUE(found.hit) << (found.warnings.empty() ? "" : found.warnings[0]);
  EXPECT_EQ(found.hit->outputs[0].bytes, "binary");
}

// A store that fails is a miss with one warning that says why, and then out of the run.
TEST_F(RemoteStoreTest, FailingStoresWarnOnce) {
  // A listener that takes connections and never answers: the slow server.
  const int silent = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(silent, 8), 0);
  socklen_t length = sizeof address;
  getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string slowUrl = fmt::format("http://127.0.0.1:{}/c", ntohs(address.sin_port));

  struct Failing {
    std::string name;
    std::string url;
    std::vector<std::string> said;
  };
  const std::vector<Failing> cases = {
      {"full", url("/full"), {"PUT cas/", "HTTP 507 (the server is full)"}},
      {"too large", url("/small"), {"PUT cas/", "HTTP 413 (too large for the server)"}},
      {"no credentials", url("/locked"), {"GET ac/", "HTTP 401 (not allowed"}},
      {"wrong password", url("/locked", "runner:wr0ng-pass@"), {"HTTP 401", "http://***@127"}},
      {"slow", slowUrl, {"GET ac/", "timed out"}},
      {"nothing listening", "http://127.0.0.1:1/c", {"GET ac/", "onnect"}},
  };
  std::string big(4096, 'x');
  for (const Failing& c : cases) {
    platform::HttpOptions options;
    // Only the server that never answers needs a short wait; nginx's answers keep the usual one,
    // however long a busy machine makes them take.
    if (c.url == slowUrl) options.totalTimeout = std::chrono::milliseconds(300);
    StepCache cache(OpenRemoteStore(c.url, client(options)), {});
    std::vector<std::string> warnings;
    for (int round = 0; round < 2; ++round) {
      Lookup found = cache.Find(keyOf("a"));
      EXPECT_FALSE(found.hit) << c.name;
      warnings.insert(warnings.end(), found.warnings.begin(), found.warnings.end());
      auto saved = cache.Save(entryFor(keyOf("a"), big));
      warnings.insert(warnings.end(), saved.begin(), saved.end());
    }
    ASSERT_EQ(warnings.size(), 1u) << c.name;
    EXPECT_THAT(warnings[0], HasSubstr("cannot be used; this run goes on without it")) << c.name;
    for (const std::string& said : c.said) EXPECT_THAT(warnings[0], HasSubstr(said)) << c.name;
    EXPECT_THAT(warnings[0], Not(HasSubstr("wr0ng-pass"))) << c.name;
  }
  close(silent);
}

// The server stopped between two steps: the first is kept, the next misses with one warning.
TEST_F(RemoteStoreTest, ServerStoppedMidRun) {
  StepCache cache = open("/c");
  EXPECT_TRUE(cache.Save(entryFor(keyOf("a"))).empty());
  EXPECT_TRUE(cache.Find(keyOf("a")).hit);
  serverScript("stop", server_);
  port_.clear();
  Lookup after = cache.Find(keyOf("a"));
  EXPECT_FALSE(after.hit);
  ASSERT_EQ(after.warnings.size(), 1u);
  EXPECT_THAT(after.warnings[0], HasSubstr("cannot be used"));
  EXPECT_TRUE(cache.Save(entryFor(keyOf("b"))).empty());
  EXPECT_TRUE(cache.Find(keyOf("b")).warnings.empty());
}

TEST_F(RemoteStoreTest, CredentialsAreSentAndNeverShown) {
  // A user and password in the address: basic authentication.
  StepCache locked(OpenRemoteStore(url("/locked/c", "runner:s3cret-pass@"), client()), {});
  EXPECT_EQ(locked.Describe(), url("/locked/c", "***@"));
  EXPECT_TRUE(locked.Save(entryFor(keyOf("a"))).empty());
  EXPECT_TRUE(locked.Find(keyOf("a")).hit);
  // A header of the user's own.
  platform::HttpOptions options;
  options.headers = {"Authorization: Bearer t0ken-value"};
  StepCache token = open("/token/c", options);
  EXPECT_TRUE(token.Save(entryFor(keyOf("a"))).empty());
  EXPECT_TRUE(token.Find(keyOf("a")).hit);
  EXPECT_THAT(requests(), testing::Contains(fmt::format("GET /token/c/ac/{} 200", keyOf("a").hex)));
}

// Adapter tasks use one store at once: each finds what it kept, and nothing warns.
TEST_F(RemoteStoreTest, TasksAtOnceShareOneStore) {
  StepCache cache = open("/c");
  std::vector<std::thread> tasks;
  std::vector<std::vector<std::string>> problems(4);
  for (int t = 0; t < 4; ++t) {
    tasks.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        const StepKey key = keyOf(fmt::format("{}-{}", t, i));
        auto saved = cache.Save(entryFor(key, fmt::format("output {} {}", t, i)));
        problems[t].insert(problems[t].end(), saved.begin(), saved.end());
        Lookup found = cache.Find(key);
        if (!found.hit) problems[t].push_back("no hit for " + key.hex);
        problems[t].insert(problems[t].end(), found.warnings.begin(), found.warnings.end());
      }
    });
  }
  for (std::thread& task : tasks) task.join();
  for (const auto& some : problems) EXPECT_THAT(some, testing::IsEmpty());
}

TEST(RemoteStoreAddressTest, MaskedAndChecked) {
  struct AddressCase {
    std::string url;
    std::string masked;
    std::string problem;  // empty: usable
  };
  const std::vector<AddressCase> cases = {
      {"http://cache:8080/ci", "http://cache:8080/ci", ""},
      {"https://user:pa55@cache.example/x", "https://***@cache.example/x", ""},
      {"https://t0ken@cache.example", "https://***@cache.example", ""},
      {"http://a@b@host/p@q", "http://***@host/p@q", ""},
      {"https://cache/x?user=me", "https://cache/x?user=me", "query"},
      {"http:///ci", "http:///ci", "names no server"},
      {"http://user:pw@/ci", "http://***@/ci", "names no server"},
      {"ftp://cache/ci", "ftp://cache/ci", "no http or https"},
  };
  for (const AddressCase& c : cases) {
    EXPECT_EQ(MaskedUrl(c.url), c.masked);
    const auto problem = RemoteUrlProblem(c.url);
    if (c.problem.empty()) {
      EXPECT_FALSE(problem) << c.url << ": " << *problem;
    } else {
      ASSERT_TRUE(problem) << c.url;
      EXPECT_THAT(*problem, HasSubstr(c.problem)) << c.url;
    }
  }
}

}  // namespace
}  // namespace cache
