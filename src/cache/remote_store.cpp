#include <fmt/format.h>

#include <mutex>
#include <set>

#include "cache/store.h"

namespace cache {

namespace {

// Where the user and password of "scheme://user:password@host/..." lie; empty when none.
std::string_view userInfo(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  const std::size_t start = scheme + 3;
  const std::size_t end = url.find_first_of("/?#", start);
  const std::string_view authority =
      url.substr(start, end == std::string_view::npos ? url.npos : end - start);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return {};
  return authority.substr(0, at);
}

std::string replaceAll(std::string text, std::string_view what, std::string_view with) {
  if (what.empty()) return text;
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

std::string statusText(int status) {
  switch (status) {
    case 401:
    case 403:
      return fmt::format("HTTP {} (not allowed: check the user and password or the header)",
                         status);
    case 413:
      return "HTTP 413 (too large for the server)";
    case 507:
      return "HTTP 507 (the server is full)";
    default:
      return fmt::format("HTTP {}", status);
  }
}

class RemoteStore final : public Store {
 public:
  RemoteStore(std::string url, std::unique_ptr<platform::HttpClient> client)
      : url_(std::move(url)), client_(std::move(client)) {
    while (url_.ends_with('/')) url_.pop_back();
    const std::string_view info = userInfo(url_);
    if (!info.empty()) {
      secrets_.emplace_back(info);
      // The password alone too; not the user name, which may be a common word.
      if (const std::size_t colon = info.find(':');
          colon != std::string_view::npos && info.size() - colon > 3) {
        secrets_.emplace_back(info.substr(colon + 1));
      }
    }
  }

  common::Result<std::optional<std::string>> Get(const std::string& name) override {
    auto reply = send("GET", name, {});
    if (!reply) return std::unexpected(std::move(reply.error()));
    if (reply->status == 404) return std::optional<std::string>();
    if (reply->status != 200) return failure("GET", name, statusText(reply->status));
    return std::optional<std::string>(std::move(reply->body));
  }

  common::Status Put(const std::string& name, std::string_view bytes) override {
    auto reply = send("PUT", name, bytes);
    if (!reply) return std::unexpected(std::move(reply.error()));
    if (reply->status < 200 || reply->status > 299) {
      return failure("PUT", name, statusText(reply->status));
    }
    std::lock_guard<std::mutex> guard(lock_);
    removed_.erase(name);
    return {};
  }

  bool Has(const std::string& name) override {
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (removed_.contains(name)) return false;
    }
    auto reply = send("HEAD", name, {});
    return reply && reply->status == 200;
  }

  void Remove(const std::string& name) override {
    std::lock_guard<std::mutex> guard(lock_);
    removed_.insert(name);
  }

  common::Status Trim(std::uint64_t) override { return {}; }

  std::string Describe() const override { return MaskedUrl(url_); }

 private:
  common::Result<platform::HttpReply> send(std::string_view method, const std::string& name,
                                           std::string_view body) {
    auto reply = client_->Send(method, url_ + "/" + name, body);
    if (!reply) return failure(method, name, reply.error().Text());
    return reply;
  }

  // The error of a request, with whatever of the user and password a library's text may have
  // taken from the URL masked.
  std::unexpected<common::Error> failure(std::string_view method, std::string_view name,
                                         std::string why) const {
    for (const std::string& secret : secrets_) why = replaceAll(std::move(why), secret, "***");
    return common::Fail(fmt::format("{} {}: {}", method, name, why));
  }

  std::string url_;
  std::unique_ptr<platform::HttpClient> client_;
  std::vector<std::string> secrets_;
  // Blobs found damaged in this run; guarded, as adapter tasks ask at once.
  std::mutex lock_;
  std::set<std::string> removed_;
};

}  // namespace

std::unique_ptr<Store> OpenRemoteStore(std::string url,
                                       std::unique_ptr<platform::HttpClient> client) {
  return std::make_unique<RemoteStore>(std::move(url), std::move(client));
}

std::string MaskedUrl(std::string_view url) {
  const std::string_view info = userInfo(url);
  if (info.empty()) return std::string(url);
  const std::size_t at = static_cast<std::size_t>(info.data() - url.data());
  return fmt::format("{}***{}", url.substr(0, at), url.substr(at + info.size()));
}

std::optional<std::string> RemoteUrlProblem(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("http://")) {
    rest = url.substr(7);
  } else if (url.starts_with("https://")) {
    rest = url.substr(8);
  } else {
    return "it is no http or https address";
  }
  if (url.find_first_of("?#") != std::string_view::npos) {
    return "an address with a query or fragment cannot hold the cache's paths";
  }
  const std::size_t end = rest.find('/');
  std::string_view host = rest.substr(0, end);
  if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) {
    host = host.substr(at + 1);
  }
  if (host.empty() || host.starts_with(':')) return "it names no server";
  if (url.find_first_of(" \t\r\n") != std::string_view::npos) return "it holds white space";
  return std::nullopt;
}

}  // namespace cache
