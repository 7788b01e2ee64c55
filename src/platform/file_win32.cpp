// Windows implementation of file.h.
//
// An OutputFile holds a C runtime file descriptor (from _wopen), so that the header stays the
// same on every platform. Files are opened in binary mode, never translating line ends, and are
// not inherited by child processes.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "platform/file.h"
#include "platform/random_name.h"
#include "platform/security_win32.h"
#include "platform/system.h"
#include "platform/unicode_win32.h"

namespace platform {

namespace {

std::unexpected<base::Error> failure(std::string_view operation, const std::string& path,
                                     const std::string& reason) {
  std::string message(operation);
  message += ' ';
  message += path;
  message += ": ";
  message += reason;
  return base::Fail(std::move(message));
}

std::unexpected<base::Error> errnoFailure(std::string_view operation, const std::string& path,
                                          int error) {
  return failure(operation, path, std::generic_category().message(error));
}

std::unexpected<base::Error> systemFailure(std::string_view operation, const std::string& path,
                                           DWORD error) {
  return failure(operation, path, ErrorText(error));
}

/// The C runtime's creation mode for permission bits: Windows keeps only "read-only", which a
/// file gets when its owner may not write it.
int creationMode(unsigned permissions) {
  return (permissions & 0200u) != 0 ? (_S_IREAD | _S_IWRITE) : _S_IREAD;
}

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  HANDLE Get() const { return handle_; }
  bool Ok() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

std::wstring withoutLongPathPrefix(std::wstring path) {
  if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + path.substr(8);
  if (path.starts_with(L"\\\\?\\")) return path.substr(4);
  return path;
}

}  // namespace

base::Result<PathInfo> InspectPath(const std::string& path) {
  PathInfo info;
  info.resolved = path;
  const std::wstring wide = Widen(path);
  // Opening with no access right reads what the path names without disturbing other users of
  // the file; the backup flag lets it open directories too.
  Handle file(::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.Ok()) {
    const DWORD error = ::GetLastError();
    // A link whose target is gone counts as missing too: the new file takes the link's place.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return info;
    return systemFailure("stat", path, error);
  }
  // Devices (NUL, CON, COM1, \\.\...) and pipes are written through, never replaced.
  if (::GetFileType(file.Get()) != FILE_TYPE_DISK) {
    info.kind = PathKind::Other;
    return info;
  }
  BY_HANDLE_FILE_INFORMATION data{};
  if (!::GetFileInformationByHandle(file.Get(), &data)) {
    return systemFailure("stat", path, ::GetLastError());
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    info.kind = PathKind::Other;
    return info;
  }
  info.kind = PathKind::Regular;
  info.permissions = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444u : 0666u;
  info.links = static_cast<unsigned>(data.nNumberOfLinks);
  const DWORD own = ::GetFileAttributesW(wide.c_str());
  if (own != INVALID_FILE_ATTRIBUTES && (own & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    std::wstring target(MAX_PATH, L'\0');
    for (;;) {
      const DWORD n = ::GetFinalPathNameByHandleW(file.Get(), target.data(),
                                                  static_cast<DWORD>(target.size()), 0);
      if (n == 0) return systemFailure("realpath", path, ::GetLastError());
      if (n < target.size()) {
        target.resize(n);
        break;
      }
      target.resize(n);
    }
    info.resolved = Narrow(withoutLongPathPrefix(std::move(target)));
  }
  return info;
}

base::Result<PathInfo> InspectPathItself(const std::string& path) {
  PathInfo info;
  info.resolved = path;
  const std::wstring wide = Widen(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return info;
    return systemFailure("stat", path, error);
  }
  // A link or junction is replaced like a missing file; a directory is no file to replace.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return info;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    info.kind = PathKind::Other;
    return info;
  }
  Handle file(::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.Ok()) return systemFailure("stat", path, ::GetLastError());
  if (::GetFileType(file.Get()) != FILE_TYPE_DISK) return info;
  BY_HANDLE_FILE_INFORMATION data{};
  if (!::GetFileInformationByHandle(file.Get(), &data)) {
    return systemFailure("stat", path, ::GetLastError());
  }
  info.kind = PathKind::Regular;
  info.permissions = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444u : 0666u;
  info.links = static_cast<unsigned>(data.nNumberOfLinks);
  return info;
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      label_(std::move(other.label_)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::_close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    label_ = std::move(other.label_);
  }
  return *this;
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::_close(fd_);
}

base::Status OutputFile::Write(std::string_view bytes) {
  if (fd_ < 0) return errnoFailure("write", label_, EBADF);
  while (!bytes.empty()) {
    const unsigned size =
        static_cast<unsigned>(std::min<size_t>(bytes.size(), static_cast<size_t>(INT_MAX)));
    const int n = ::_write(fd_, bytes.data(), size);
    if (n < 0) return errnoFailure("write", label_, errno);
    if (n == 0) return errnoFailure("write", label_, EIO);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

base::Status OutputFile::SetPermissions(unsigned permissions) {
  if (fd_ < 0) return errnoFailure("chmod", label_, EBADF);
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd_));
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
    return systemFailure("chmod", label_, ::GetLastError());
  }
  if ((permissions & 0200u) != 0) {
    basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  } else {
    basic.FileAttributes |= FILE_ATTRIBUTE_READONLY;
  }
  // Zero would mean "no attributes to change"; a plain file without others is NORMAL.
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic)) {
    return systemFailure("chmod", label_, ::GetLastError());
  }
  return {};
}

base::Status OutputFile::RestrictToOwner() {
  if (fd_ < 0) return errnoFailure("chmod", label_, EBADF);
  // Set through the path: a handle from _wopen lacks the right to change the access list.
  PSECURITY_DESCRIPTOR descriptor = OwnerOnlyDescriptor(/*inherited=*/false);
  if (descriptor == nullptr) {
    return failure("chmod", label_, "cannot describe an owner-only access list");
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  DWORD error = ERROR_INVALID_SECURITY_DESCR;
  if (::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) && present) {
    std::wstring wide = Widen(path_);
    error = ::SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, dacl, nullptr);
  }
  ::LocalFree(descriptor);
  if (error != ERROR_SUCCESS) return systemFailure("chmod", label_, error);
  return {};
}

base::Status OutputFile::Sync() {
  if (fd_ < 0) return errnoFailure("sync", label_, EBADF);
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd_));
  // Devices and pipes have nothing to flush to a disk.
  if (::GetFileType(handle) != FILE_TYPE_DISK) return {};
  if (!::FlushFileBuffers(handle)) return systemFailure("sync", label_, ::GetLastError());
  return {};
}

base::Status OutputFile::Close() {
  if (fd_ < 0) return {};
  const int fd = std::exchange(fd_, -1);
  if (::_close(fd) != 0) return errnoFailure("close", label_, errno);
  return {};
}

base::Result<OutputFile> CreateUniqueFile(const std::string& directory, const std::string& prefix,
                                          unsigned permissions, const std::string& label) {
  std::string base = directory;
  if (!base.empty() && base.back() != '/' && base.back() != '\\' && base.back() != ':') {
    base += '\\';
  }
  base += prefix;
  for (int attempt = 0;; ++attempt) {
    std::string path =
        base + randomNamePart(static_cast<unsigned>(::GetCurrentProcessId())) + ".tmp";
    const int fd =
        ::_wopen(Widen(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                 creationMode(permissions));
    if (fd >= 0) return OutputFile(fd, std::move(path), label);
    if (errno == EEXIST && attempt < 100) continue;
    return errnoFailure("open", label, errno);
  }
}

base::Result<std::optional<OutputFile>> CreateNewFile(const std::string& path,
                                                      unsigned permissions) {
  // Exclusive creation (CREATE_NEW) fails on any name that exists, a link included.
  const int fd =
      ::_wopen(Widen(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
               creationMode(permissions));
  if (fd >= 0) return std::optional<OutputFile>(OutputFile(fd, path, path));
  if (errno == EEXIST) return std::optional<OutputFile>();
  return errnoFailure("open", path, errno);
}

base::Result<OutputFile> OpenForWriting(const std::string& path, unsigned permissions) {
  const int fd =
      ::_wopen(Widen(path).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
               creationMode(permissions));
  if (fd < 0) return errnoFailure("open", path, errno);
  return OutputFile(fd, path, path);
}

base::Status RenameFile(const std::string& from, const std::string& to) {
  // Replacing an existing target is one step on NTFS: readers see the old or the new file.
  if (!::MoveFileExW(Widen(from).c_str(), Widen(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return systemFailure("rename", to, ::GetLastError());
  }
  return {};
}

base::Status RemoveFile(const std::string& path) {
  const std::wstring wide = Widen(path);
  if (::DeleteFileW(wide.c_str())) return {};
  DWORD error = ::GetLastError();
  // Windows refuses to delete a read-only file; POSIX removes it, and so does this call.
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_READONLY) != 0 && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    if (::SetFileAttributesW(wide.c_str(),
                             attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
      if (::DeleteFileW(wide.c_str())) return {};
      error = ::GetLastError();
      ::SetFileAttributesW(wide.c_str(), attributes);
    }
  }
  return systemFailure("remove", path, error);
}

namespace {

base::Result<std::string> readFrom(const std::string& path, bool namedByUser,
                                   const EnoughRead& enough) {
  const std::wstring wide = Widen(path);
  Handle file(::CreateFileW(wide.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Ok()) {
    const DWORD error = ::GetLastError();
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return errnoFailure("read", path, EISDIR);
    }
    return systemFailure("open", path, error);
  }
  const DWORD type = ::GetFileType(file.Get());
  const bool pipe = type == FILE_TYPE_PIPE;
  if (type != FILE_TYPE_DISK && !(pipe && namedByUser)) {
    return std::unexpected(base::Error(path + " is not a regular file"));
  }
  std::string content;
  LARGE_INTEGER size{};
  if (!pipe && ::GetFileSizeEx(file.Get(), &size) && size.QuadPart > 0) {
    content.reserve(static_cast<size_t>(size.QuadPart));
  }
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file.Get(), buffer, sizeof buffer, &n, nullptr)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_BROKEN_PIPE) break;  // a pipe's writer has gone: its end
      return systemFailure("read", path, error);
    }
    if (n == 0) break;
    content.append(buffer, n);
    if (pipe && enough && enough(std::string_view(buffer, n))) break;
  }
  return content;
}

}  // namespace

base::Result<std::string> ReadFile(const std::string& path) {
  return readFrom(path, false, {});
}

base::Result<std::string> ReadNamedFile(const std::string& path, const EnoughRead& enough) {
  return readFrom(path, true, enough);
}

namespace {

bool isDirectory(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

base::Status makeDirectories(const std::filesystem::path& path) {
  if (isDirectory(path)) return {};
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty() && parent != path) {
    if (auto made = makeDirectories(parent); !made) return made;
  }
  if (!::CreateDirectoryW(path.c_str(), nullptr)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS && isDirectory(path)) return {};
    return systemFailure("mkdir", Narrow(path.native()), error);
  }
  return {};
}

}  // namespace

base::Result<bool> MakeOwnDirectory(const std::string& path, unsigned /*permissions*/) {
  const std::wstring wide = Widen(path);
  bool replaced = false;
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (::CreateDirectoryW(wide.c_str(), nullptr)) return replaced;
    const DWORD error = ::GetLastError();
    if (error != ERROR_ALREADY_EXISTS) return systemFailure("mkdir", path, error);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) continue;  // gone meanwhile
    const bool reparse = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (!reparse && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return replaced;
    if (!reparse) break;
    // RemoveDirectoryW removes a junction or directory link itself, not what it points to.
    const BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                             ? ::RemoveDirectoryW(wide.c_str())
                             : ::DeleteFileW(wide.c_str());
    if (!removed) return systemFailure("mkdir", path, ::GetLastError());
    replaced = true;
  }
  return systemFailure("mkdir", path, ERROR_ALREADY_EXISTS);
}

base::Status MakeDirectories(const std::string& path, unsigned /*permissions*/) {
  return makeDirectories(ToPath(path));
}

}  // namespace platform
