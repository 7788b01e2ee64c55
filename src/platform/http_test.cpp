// The HTTP client's failures, which need no server; requests that a server answers are tested
// with the step cache's store on an HTTP server (src/cache/remote_store_test.cpp).
#include "platform/http.h"

#include <gmock/gmock.h>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace platform {
namespace {

using testing::HasSubstr;

TEST(HttpTest, RequestsWithoutAReplyAreErrors) {
  HttpOptions options;
  options.connectTimeout = std::chrono::milliseconds(500);
  options.totalTimeout = std::chrono::milliseconds(500);
  auto client = OpenHttpClient(options);
  ASSERT_TRUE(client) << client.error().Text();
  // Nothing listens on port 1; no server has that name.
  for (const std::string url : {"http://127.0.0.1:1/x", "http://no-such-host.invalid/x"}) {
    auto reply = (*client)->Send("GET", url, {});
    EXPECT_FALSE(reply) << url << " answered " << reply->status;
  }
}

TEST(HttpTest, HeadersWithLineBreaksAreRefused) {
  HttpOptions options;
  options.headers = {"X-Token: a\r\nX-Other: b"};
  auto client = OpenHttpClient(options);
  ASSERT_FALSE(client);
  EXPECT_THAT(client.error().Text(), HasSubstr("line break"));
}

#ifndef _WIN32
TEST(HttpTest, ASilentServerTimesOut) {
  const int silent = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(silent, 8), 0);
  socklen_t length = sizeof address;
  getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
  HttpOptions options;
  options.totalTimeout = std::chrono::milliseconds(200);
  auto client = OpenHttpClient(options);
  ASSERT_TRUE(client) << client.error().Text();
  auto reply = (*client)->Send(
      "PUT", "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x", "body");
  ASSERT_FALSE(reply);
  EXPECT_THAT(reply.error().Text(), HasSubstr("timed out"));
  close(silent);
}

TEST(HttpTest, AMissingLibraryIsAnErrorThatSaysWhatToInstall) {
  HttpOptions options;
  options.libraries = {"libcurl-that-is-not-there.so.9"};
  auto client = OpenHttpClient(options);
  ASSERT_FALSE(client);
  EXPECT_THAT(client.error().Text(), HasSubstr("libcurl cannot be loaded (install libcurl4)"));
  EXPECT_THAT(client.error().Text(), HasSubstr("libcurl-that-is-not-there.so.9"));
}
#endif

}  // namespace
}  // namespace platform
