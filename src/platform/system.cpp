// The parts of system.h that the standard library provides alike on every platform.
#include "platform/system.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "base/quote.h"
#include "platform/signals.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

std::string pathText(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

// Through char8_t, which std::filesystem reads as UTF-8 everywhere.
fs::path ToPath(std::string_view text) {
  return fs::path(std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

base::Result<std::string> WorkingDirectory() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return base::Fail("cannot get the working directory: " + ec.message());
  return pathText(cwd);
}

std::string GetEnv(const std::string& name) {
  return LookupEnv(name).value_or(std::string());
}

namespace {

// Takes `stream` for the flushes of ExitNow. After a stop signal only when no other thread
// holds it: a console listener blocked on a pipe that nobody reads holds it for good, and the
// run must end all the same (what it still had to write is lost, as only a console nobody
// reads may lose lines). The lock is recursive, so the flushes take it again.
bool takeStandard(FILE* stream) {
#ifndef _WIN32
  if (StopSignal() != 0) return ::ftrylockfile(stream) == 0;
#else
  (void)stream;
#endif
  return true;
}

void releaseStandard(FILE* stream) {
#ifndef _WIN32
  if (StopSignal() != 0) ::funlockfile(stream);
#else
  (void)stream;
#endif
}

}  // namespace

void ExitNow(int code) {
  // std::cerr and std::clog flush std::cout first (they are tied to it), so they are flushed
  // only while standard output is held too.
  if (takeStandard(stdout)) {
    std::cout.flush();
    std::fflush(stdout);
    if (takeStandard(stderr)) {
      std::cerr.flush();
      std::clog.flush();
      std::fflush(stderr);
      releaseStandard(stderr);
    }
    releaseStandard(stdout);
  } else if (takeStandard(stderr)) {
    std::fflush(stderr);
    releaseStandard(stderr);
  }
  // All other C streams too, but not after a stop signal: this would wait for a held standard
  // stream as well.
  if (StopSignal() == 0) std::fflush(nullptr);
  std::_Exit(code);
}

bool IsRegularFile(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(ToPath(path), ec);
}

bool IsDirectory(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(ToPath(path), ec);
}

base::Result<std::optional<std::vector<DirEntry>>> ListDirectory(const std::string& path) {
  auto failure = [&](const std::error_code& ec) {
    return base::Fail("cannot list directory " + base::QuoteMessage(path) + ": " + ec.message());
  };
  // Windows reads the empty path as a name that is no directory; it names nothing anywhere.
  if (path.empty()) return std::optional<std::vector<DirEntry>>();
  std::error_code ec;
  fs::directory_iterator it(ToPath(path), ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return std::optional<std::vector<DirEntry>>();
    return failure(ec);
  }
  std::vector<DirEntry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code typeError;
    entries.push_back({pathText(it->path().filename()), it->is_directory(typeError)});
  }
  // An error while advancing leaves the iterator at its end; the listing would be incomplete.
  if (ec) return failure(ec);
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return std::optional<std::vector<DirEntry>>(std::move(entries));
}

base::Result<std::string> SystemTempDirectory() {
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  if (ec) return base::Fail("cannot find the temporary directory: " + ec.message());
  fs::path absolute = fs::absolute(dir, ec);
  if (ec) return base::Fail("cannot find the temporary directory: " + ec.message());
  // Windows names it with a closing separator ("C:\Users\me\Temp\"); a root keeps its own.
  if (!absolute.has_filename() && absolute.has_relative_path()) absolute = absolute.parent_path();
  return pathText(absolute);
}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    (void)Remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

TempDir::~TempDir() {
  (void)Remove();
}

}  // namespace platform
