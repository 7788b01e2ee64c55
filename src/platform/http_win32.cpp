// Windows implementation of http.h, on WinHTTP. One session per client: WinHTTP allows its use
// from several threads at once and keeps the connections to a server open between requests.
#include <windows.h>
// After windows.h, which it needs.
#include <winhttp.h>

#include <array>
#include <cstdint>

#include "platform/http.h"
#include "platform/unicode_win32.h"

namespace platform {

namespace {

// Closes a WinHTTP handle at the end of its scope.
struct Handle {
  HINTERNET h = nullptr;
  explicit Handle(HINTERNET opened) : h(opened) {}
  ~Handle() {
    if (h != nullptr) ::WinHttpCloseHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

std::string winHttpError(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return "the operation timed out";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "could not connect to the server";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "the connection to the server was reset";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "the server name could not be resolved";
    case ERROR_WINHTTP_INVALID_URL:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return "the address is no valid http or https URL";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "the TLS connection failed (certificate or protocol)";
    default:
      return "WinHTTP error " + std::to_string(code);
  }
}

std::unexpected<base::Error> lastError() {
  return base::Fail(winHttpError(::GetLastError()));
}

std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                            (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) |
                            std::uint8_t(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kDigits[(n >> shift) & 63];
  }
  if (i < bytes.size()) {
    std::uint32_t n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) n |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// %XX escapes of a URL's user or password decoded, as a client sends them.
std::string percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto digit = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    if (text[i] == '%' && i + 2 < text.size() && digit(text[i + 1]) >= 0 &&
        digit(text[i + 2]) >= 0) {
      out += static_cast<char>(digit(text[i + 1]) * 16 + digit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

class WinHttpClient final : public HttpClient {
 public:
  WinHttpClient(HINTERNET session, HttpOptions options)
      : session_(session), options_(std::move(options)) {
    for (const std::string& header : options_.headers) headers_ += Widen(header) + L"\r\n";
  }

  base::Result<HttpReply> Send(std::string_view method, const std::string& url,
                               std::string_view body) override {
    const std::wstring wideUrl = Widen(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    parts.dwUserNameLength = static_cast<DWORD>(-1);
    parts.dwPasswordLength = static_cast<DWORD>(-1);
    if (!::WinHttpCrackUrl(wideUrl.c_str(), 0, 0, &parts)) return lastError();
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.lpszExtraInfo != nullptr) path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    std::wstring headers = headers_;
    if (parts.dwUserNameLength > 0 || parts.dwPasswordLength > 0) {
      const std::string user =
          Narrow(std::wstring_view(parts.lpszUserName, parts.dwUserNameLength));
      const std::string password =
          Narrow(std::wstring_view(parts.lpszPassword, parts.dwPasswordLength));
      headers += L"Authorization: Basic " +
                 Widen(base64(percentDecoded(user) + ":" + percentDecoded(password))) + L"\r\n";
    }

    Handle connection(::WinHttpConnect(session_, host.c_str(), parts.nPort, 0));
    if (connection.h == nullptr) return lastError();
    const std::wstring verb = Widen(method);
    Handle request(
        ::WinHttpOpenRequest(connection.h, verb.c_str(), path.c_str(), nullptr, WINHTTP_NO_REFERER,
                             WINHTTP_DEFAULT_ACCEPT_TYPES,
                             parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
    if (request.h == nullptr) return lastError();
    DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
    ::WinHttpSetOption(request.h, WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects,
                       sizeof(noRedirects));
    const auto bodySize = static_cast<DWORD>(body.size());
    if (!::WinHttpSendRequest(
            request.h, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
            headers.empty() ? 0 : static_cast<DWORD>(-1),
            body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data()), bodySize,
            bodySize, 0) ||
        !::WinHttpReceiveResponse(request.h, nullptr)) {
      return lastError();
    }
    HttpReply reply;
    DWORD status = 0;
    DWORD size = sizeof(status);
    if (!::WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                               WINHTTP_NO_HEADER_INDEX)) {
      return lastError();
    }
    reply.status = static_cast<int>(status);
    if (method != "HEAD") {
      std::array<char, 64 * 1024> buffer;
      for (;;) {
        DWORD got = 0;
        if (!::WinHttpReadData(request.h, buffer.data(), static_cast<DWORD>(buffer.size()), &got)) {
          return lastError();
        }
        if (got == 0) break;
        reply.body.append(buffer.data(), got);
      }
    }
    return reply;
  }

  ~WinHttpClient() override { ::WinHttpCloseHandle(session_); }

 private:
  HINTERNET session_;
  HttpOptions options_;
  std::wstring headers_;
};

}  // namespace

base::Result<std::unique_ptr<HttpClient>> OpenHttpClient(HttpOptions options) {
  for (const std::string& header : options.headers) {
    if (header.find_first_of("\r\n") != std::string::npos) {
      return base::Fail("a request header holds a line break");
    }
  }
  HINTERNET session = ::WinHttpOpen(L"bridge", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == nullptr) return lastError();
  // WinHTTP has no time-out for a whole request: sending and each wait for the server get the
  // whole time each, which bounds a request that stalls.
  const int connect = static_cast<int>(options.connectTimeout.count());
  const int total = static_cast<int>(options.totalTimeout.count());
  ::WinHttpSetTimeouts(session, connect, connect, total, total);
  return std::make_unique<WinHttpClient>(session, std::move(options));
}

}  // namespace platform
