#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <vector>

#include "cache/store.h"
#include "platform/file.h"
#include "platform/system.h"

namespace cache {

namespace {

namespace fs = std::filesystem;

constexpr unsigned kDirPermissions = 0755;
constexpr unsigned kFilePermissions = 0644;
constexpr std::string_view kTempPrefix = ".put-";
// A temporary file this old was left by a process that ended while writing it.
constexpr std::chrono::hours kStaleTemp{1};

class LocalStore final : public Store {
 public:
  explicit LocalStore(std::string dir) : dir_(std::move(dir)) {}

  common::Result<std::optional<std::string>> Get(const std::string& name) override {
    const std::string path = pathOf(name);
    std::error_code error;
    if (!fs::exists(platform::ToPath(path), error)) {
      if (error && !fs::is_directory(platform::ToPath(dir_))) {
        return common::Fail("cannot read the cache " + dir_ + ": " + error.message());
      }
      return std::optional<std::string>();
    }
    auto bytes = platform::ReadFile(path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    touch(path);
    return std::optional<std::string>(std::move(*bytes));
  }

  bool Has(const std::string& name) override {
    const std::string path = pathOf(name);
    std::error_code error;
    if (!fs::is_regular_file(platform::ToPath(path), error)) return false;
    touch(path);
    return true;
  }

  void Remove(const std::string& name) override { (void)platform::RemoveFile(pathOf(name)); }

  common::Status Put(const std::string& name, std::string_view bytes) override {
    const std::string path = pathOf(name);
    const std::string folder = platform::ToPath(path).parent_path().string();
    if (auto made = platform::MakeDirectories(folder, kDirPermissions); !made) return made;
    auto file =
        platform::CreateUniqueFile(folder, std::string(kTempPrefix), kFilePermissions, path);
    if (!file) return std::unexpected(std::move(file.error()));
    const std::string temp = file->Path();
    common::Status written = file->Write(bytes);
    if (written) written = file->Close();
    if (written) written = platform::RenameFile(temp, path);
    if (!written) {
      (void)platform::RemoveFile(temp);
      return written;
    }
    return {};
  }

  common::Status Trim(std::uint64_t maxBytes) override {
    struct Item {
      fs::path path;
      fs::file_time_type used;
      std::uintmax_t size;
    };
    std::vector<Item> items;
    std::uintmax_t total = 0;
    const auto now = fs::file_time_type::clock::now();
    for (std::string_view folder : {"ac", "cas"}) {
      const fs::path dir = platform::ToPath(dir_) / folder;
      std::error_code error;
      fs::directory_iterator it(dir, error);
      if (error) continue;
      for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        std::error_code entryError;
        if (!it->is_regular_file(entryError)) continue;
        const auto used = it->last_write_time(entryError);
        const auto size = it->file_size(entryError);
        if (entryError) continue;
        if (it->path().filename().string().starts_with(kTempPrefix)) {
          if (now - used > kStaleTemp) fs::remove(it->path(), entryError);
          continue;
        }
        items.push_back(Item{it->path(), used, size});
        total += size;
      }
    }
    if (total <= maxBytes) return {};
    // Least recently used first; a read or a write of an entry marks it and its blobs used
    // together, so an entry and its blobs leave at about the same time.
    std::sort(items.begin(), items.end(),
              [](const Item& a, const Item& b) { return a.used < b.used; });
    for (const Item& old : items) {
      if (total <= maxBytes) break;
      std::error_code error;
      if (fs::remove(old.path, error)) total -= old.size;
    }
    return {};
  }

  std::string Describe() const override { return dir_; }

 private:
  std::string pathOf(const std::string& name) const {
    return (platform::ToPath(dir_) / platform::ToPath(name)).string();
  }

  static void touch(const std::string& path) {
    std::error_code error;
    fs::last_write_time(platform::ToPath(path), fs::file_time_type::clock::now(), error);
  }

  std::string dir_;
};

}  // namespace

std::unique_ptr<Store> OpenLocalStore(std::string dir) {
  return std::make_unique<LocalStore>(std::move(dir));
}

}  // namespace cache
