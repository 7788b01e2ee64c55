#include "sdk/sdk.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <utility>

namespace sdk {
namespace {

std::vector<std::string>& arguments() {
  static std::vector<std::string> args;
  return args;
}

struct FileCloser {
  // A failure to close is not reported: every byte has been flushed and checked before.
  void operator()(std::FILE* file) const { std::fclose(file); }
};

Status failure(std::string_view operation, const std::string& path, int errorNumber) {
  std::string message(operation);
  message += ' ';
  message += path;
  message += ": ";
  message += std::generic_category().message(errorNumber);
  return std::unexpected(Error{std::move(message)});
}

}  // namespace

void SetArguments(std::vector<std::string> args) {
  arguments() = std::move(args);
}

const std::vector<std::string>& Arguments() {
  return arguments();
}

Status Save(const std::function<void(json::Writer&)>& write) {
  const std::vector<std::string>& args = arguments();
  if (args.size() < 2) {
    return std::unexpected(
        Error{"no target file: its path must be the last command-line argument"});
  }
  const std::string& path = args.back();

  // "w+": read and write, created with bits 0666 (less the umask) or truncated; "b": the bytes
  // as written, where the C library would otherwise turn "\n" into "\r\n" (Windows).
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "w+b"));
  if (!file) return failure("open", path, errno);

  json::Writer writer(/*indent=*/true);
  write(writer);
  json::Result<std::string> text = std::move(writer).Finish();
  if (!text) return std::unexpected(text.error());
  text->push_back('\n');

  // Flushing here, not at close, so that a failed write is reported rather than lost.
  errno = 0;
  if (std::fwrite(text->data(), 1, text->size(), file.get()) != text->size() ||
      std::fflush(file.get()) != 0) {
    return failure("write", path, errno != 0 ? errno : EIO);
  }
  return {};
}

}  // namespace sdk
