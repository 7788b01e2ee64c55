// HTTP(S) requests through the system's client library: libcurl on POSIX, loaded at run time
// (only a program that talks HTTP pays for loading it), and WinHTTP on Windows.
//
// Implemented in http_posix.cpp and http_win32.cpp.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace platform {

struct HttpOptions {
  /// How long making the connection (TLS included) may take.
  std::chrono::milliseconds connectTimeout{2000};
  /// How long one request may take from start to end.
  std::chrono::milliseconds totalTimeout{10000};
  /// Request headers of their own ("Name: value"), sent with every request.
  std::vector<std::string> headers;
  /// POSIX: the file names of libcurl tried in order; empty for the usual ones.
  std::vector<std::string> libraries;
};

struct HttpReply {
  /// The HTTP status code (200, 404, ...).
  int status = 0;
  /// The body (nothing for HEAD).
  std::string body;
};

/// A client; Send may be called from several threads at once.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  /// Sends `method` ("GET", "HEAD" or "PUT", with `body`) to `url` (http or https; a user and
  /// password in it are sent as basic authentication). A reply of any status; an error when none
  /// came (no connection, a time-out, a TLS failure). Redirects are not followed. Error texts
  /// never hold the URL's user or password, nor the headers.
  virtual base::Result<HttpReply> Send(std::string_view method, const std::string& url,
                                       std::string_view body) = 0;
};

/// A client with `options`; an error when the system's HTTP library cannot be loaded.
base::Result<std::unique_ptr<HttpClient>> OpenHttpClient(HttpOptions options);

}  // namespace platform
