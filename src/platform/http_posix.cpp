// POSIX implementation of http.h, on libcurl loaded with dlopen at the first client.
//
// The program links no shared library but the C library: linking libcurl would load some thirty
// shared libraries at every start, also of the runs that never talk HTTP. The function types come
// from <curl/curl.h>, so a mismatch with the library's interface fails to compile.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/http.h"

namespace platform {

namespace {

struct CurlApi {
  decltype(&curl_global_init) globalInit = nullptr;
  decltype(&curl_easy_init) easyInit = nullptr;
  decltype(&curl_easy_setopt) setopt = nullptr;
  decltype(&curl_easy_perform) perform = nullptr;
  decltype(&curl_easy_getinfo) getinfo = nullptr;
  decltype(&curl_easy_reset) reset = nullptr;
  decltype(&curl_easy_cleanup) cleanup = nullptr;
  decltype(&curl_easy_strerror) strerror = nullptr;
  decltype(&curl_slist_append) slistAppend = nullptr;
  decltype(&curl_slist_free_all) slistFree = nullptr;
};

template <typename F>
bool bind(void* library, const char* name, F& into) {
  into = reinterpret_cast<F>(dlsym(library, name));
  return into != nullptr;
}

// The library is loaded and initialised once for the process and never unloaded.
base::Result<const CurlApi*> loadCurl(const std::vector<std::string>& names) {
  static std::mutex lock;
  // Never freed: clients keep pointing at it until the process ends.
  static auto* loaded = new std::map<std::string, CurlApi>();
  std::lock_guard<std::mutex> guard(lock);
  std::string failures;
  for (const std::string& name : names) {
    if (auto it = loaded->find(name); it != loaded->end()) return &it->second;
    void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* why = dlerror();
      failures += (failures.empty() ? "" : "; ") + std::string(why != nullptr ? why : name);
      continue;
    }
    CurlApi found;
    const bool complete = bind(library, "curl_global_init", found.globalInit) &&
                          bind(library, "curl_easy_init", found.easyInit) &&
                          bind(library, "curl_easy_setopt", found.setopt) &&
                          bind(library, "curl_easy_perform", found.perform) &&
                          bind(library, "curl_easy_getinfo", found.getinfo) &&
                          bind(library, "curl_easy_reset", found.reset) &&
                          bind(library, "curl_easy_cleanup", found.cleanup) &&
                          bind(library, "curl_easy_strerror", found.strerror) &&
                          bind(library, "curl_slist_append", found.slistAppend) &&
                          bind(library, "curl_slist_free_all", found.slistFree);
    if (!complete) {
      failures += (failures.empty() ? "" : "; ") + name + " lacks a function of libcurl";
      dlclose(library);
      continue;
    }
    if (found.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      return base::Fail("libcurl could not be initialised");
    }
    return &loaded->emplace(name, found).first->second;
  }
  return base::Fail("libcurl cannot be loaded (install libcurl4): " + failures);
}

struct Upload {
  std::string_view rest;
};

std::size_t readBody(char* into, std::size_t size, std::size_t count, void* data) {
  auto* body = static_cast<Upload*>(data);
  const std::size_t n = std::min(size * count, body->rest.size());
  std::copy_n(body->rest.data(), n, into);
  body->rest.remove_prefix(n);
  return n;
}

std::size_t writeBody(char* from, std::size_t size, std::size_t count, void* data) {
  static_cast<std::string*>(data)->append(from, size * count);
  return size * count;
}

class CurlClient final : public HttpClient {
 public:
  CurlClient(const CurlApi* api, HttpOptions options) : api_(api), options_(std::move(options)) {
    // "Expect:" with no value: a PUT goes out at once instead of waiting for "100 Continue".
    headers_ = api_->slistAppend(headers_, "Expect:");
    for (const std::string& header : options_.headers) {
      headers_ = api_->slistAppend(headers_, header.c_str());
    }
  }

  ~CurlClient() override {
    for (CURL* handle : idle_) api_->cleanup(handle);
    api_->slistFree(headers_);
  }

  base::Result<HttpReply> Send(std::string_view method, const std::string& url,
                               std::string_view body) override {
    CURL* handle = take();
    if (handle == nullptr) return base::Fail("libcurl could not make a request");
    HttpReply reply;
    Upload sending{body};
    char error[CURL_ERROR_SIZE] = {};
    auto set = [&](CURLoption option, auto value) { api_->setopt(handle, option, value); };
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connectTimeout.count()));
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(options_.totalTimeout.count()));
    set(CURLOPT_HTTPHEADER, headers_);
    set(CURLOPT_ERRORBUFFER, static_cast<char*>(error));
    set(CURLOPT_WRITEFUNCTION, &writeBody);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&reply.body));
    if (method == "HEAD") {
      set(CURLOPT_NOBODY, 1L);
    } else if (method == "PUT") {
      set(CURLOPT_UPLOAD, 1L);
      set(CURLOPT_READFUNCTION, &readBody);
      set(CURLOPT_READDATA, static_cast<void*>(&sending));
      set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body.size()));
    } else {
      set(CURLOPT_HTTPGET, 1L);
    }
    const CURLcode done = api_->perform(handle);
    long status = 0;
    if (done == CURLE_OK) api_->getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    const std::string why = error[0] != '\0' ? std::string(error) : api_->strerror(done);
    give(handle);
    if (done != CURLE_OK) return base::Fail(why);
    reply.status = static_cast<int>(status);
    return reply;
  }

 private:
  // Handles are kept for the next request, so that it reuses their open connection; the lock
  // guards only the list of idle ones.
  CURL* take() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (!idle_.empty()) {
        CURL* handle = idle_.back();
        idle_.pop_back();
        return handle;
      }
    }
    return api_->easyInit();
  }
  void give(CURL* handle) {
    api_->reset(handle);
    std::lock_guard<std::mutex> guard(lock_);
    idle_.push_back(handle);
  }

  const CurlApi* api_;
  HttpOptions options_;
  curl_slist* headers_ = nullptr;
  std::mutex lock_;
  std::vector<CURL*> idle_;
};

}  // namespace

base::Result<std::unique_ptr<HttpClient>> OpenHttpClient(HttpOptions options) {
  std::vector<std::string> names = options.libraries;
  if (names.empty()) names = {"libcurl.so.4", "libcurl-gnutls.so.4"};
  auto api = loadCurl(names);
  if (!api) return std::unexpected(std::move(api.error()));
  for (const std::string& header : options.headers) {
    if (header.find_first_of("\r\n") != std::string::npos) {
      return base::Fail("a request header holds a line break");
    }
  }
  return std::make_unique<CurlClient>(*api, std::move(options));
}

}  // namespace platform
