// Windows implementation of the OS-specific parts of system.h.
//
// The environment is kept in two places on Windows: the system's own block, which children
// inherit and GetEnvironmentVariableW reads, and the C runtime's copy, which getenv reads. SetEnv
// and UnsetEnv change both, so that code reading either sees the same values. The C runtime
// cannot hold a variable set to the empty text (it takes that as removal): such a variable is
// empty in the system's block, which LookupEnv and Environment read, and absent for getenv.
#include <windows.h>
// sddl.h needs the declarations of windows.h.
#include <bcrypt.h>
#include <sddl.h>

#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/quote.h"
#include "platform/random_name.h"
#include "platform/security_win32.h"
#include "platform/system.h"
#include "platform/unicode_win32.h"

namespace platform {

namespace {

bool validName(const std::string& name) {
  return !name.empty() && name.find('=') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

/// A path as Windows writes it to its callers: "\\?\C:\dir" and "\\?\UNC\host\share" lose the
/// prefix that only long-path APIs need.
std::wstring withoutLongPathPrefix(std::wstring path) {
  if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + path.substr(8);
  if (path.starts_with(L"\\\\?\\")) return path.substr(4);
  return path;
}

/// The final path of the file `path` names, links resolved; empty when it cannot be found.
std::wstring finalPath(const std::wstring& path) {
  HANDLE file =
      ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::wstring result(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        ::GetFinalPathNameByHandleW(file, result.data(), static_cast<DWORD>(result.size()), 0);
    if (n == 0) {
      result.clear();
      break;
    }
    if (n < result.size()) {
      result.resize(n);
      break;
    }
    result.resize(n);  // n is the size needed, terminator included
  }
  ::CloseHandle(file);
  return withoutLongPathPrefix(std::move(result));
}

/// The string form of the current user's security identifier, for a private directory's ACL.
std::wstring currentUserSid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::wstring sid;
  if (size != 0) {
    auto buffer = std::make_unique<unsigned char[]>(size);
    if (::GetTokenInformation(token, TokenUser, buffer.get(), size, &size)) {
      wchar_t* text = nullptr;
      if (::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &text)) {
        sid = text;
        ::LocalFree(text);
      }
    }
  }
  ::CloseHandle(token);
  return sid;
}

}  // namespace

PSECURITY_DESCRIPTOR OwnerOnlyDescriptor(bool inherited) {
  const std::wstring sid = currentUserSid();
  if (sid.empty()) return nullptr;
  const std::wstring sddl =
      std::wstring(inherited ? L"D:P(A;OICI;FA;;;" : L"D:P(A;;FA;;;") + sid + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
    return nullptr;
  }
  return descriptor;
}

void PrepareProcess() {
  // Windows has neither of the faults the POSIX steps mend: a file opened here never takes the
  // place of a missing standard handle, and a write to a pipe without reader fails with an error.
  // The C runtime's descriptors of files reach some thousands, far beyond what a run opens.
}

base::Result<std::string> ExecutablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      return base::Fail("cannot find the path of the running executable: " +
                        ErrorText(::GetLastError()));
    }
    // A result that fills the buffer has been cut short.
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  std::wstring resolved = finalPath(buffer);
  return Narrow(resolved.empty() ? buffer : resolved);
}

std::optional<std::string> LookupEnv(const std::string& name) {
  if (!validName(name)) return std::nullopt;
  const std::wstring wideName = Widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n =
        ::GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return Narrow(value);
    }
    value.resize(n);  // n is the size needed, terminator included
  }
}

base::Status SetEnv(const std::string& name, const std::string& value) {
  if (!validName(name) || value.find('\0') != std::string::npos) {
    return base::Fail("cannot set environment variable " + base::QuoteMessage(name) +
                      ": invalid variable name");
  }
  const std::wstring wideName = Widen(name);
  const std::wstring wideValue = Widen(value);
  // The C runtime's copy first: for a non-empty value it updates the system's block as well;
  // for an empty one it removes the variable, and the system's block then gets the empty text.
  if (::_wputenv_s(wideName.c_str(), wideValue.c_str()) != 0 && !value.empty()) {
    return base::Fail("cannot set environment variable " + base::QuoteMessage(name) +
                      ": the C runtime refused it");
  }
  if (!::SetEnvironmentVariableW(wideName.c_str(), wideValue.c_str())) {
    return base::Fail("cannot set environment variable " + base::QuoteMessage(name) + ": " +
                      ErrorText(::GetLastError()));
  }
  return {};
}

base::Status UnsetEnv(const std::string& name) {
  if (!validName(name)) {
    return base::Fail("cannot unset environment variable " + base::QuoteMessage(name) +
                      ": invalid variable name");
  }
  const std::wstring wideName = Widen(name);
  (void)::_wputenv_s(wideName.c_str(), L"");
  if (!::SetEnvironmentVariableW(wideName.c_str(), nullptr) &&
      ::GetLastError() != ERROR_ENVVAR_NOT_FOUND) {
    return base::Fail("cannot unset environment variable " + base::QuoteMessage(name) + ": " +
                      ErrorText(::GetLastError()));
  }
  return {};
}

std::vector<std::string> Environment() {
  std::vector<std::string> entries;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    // Entries such as "=C:=C:\work" hold the working directory of each drive for the command
    // interpreter; they are no variables.
    if (entry[0] == L'=') continue;
    entries.push_back(Narrow(entry));
  }
  ::FreeEnvironmentStringsW(block);
  return entries;
}

namespace {

// Removes a file or a link itself; a read-only file loses that attribute first, as POSIX
// removes it too. A link to a directory (a junction, a directory symbolic link) is removed with
// RemoveDirectoryW, which removes the link and never what it points to.
DWORD removeOne(const std::wstring& path, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    ::SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const BOOL removed = directory ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str());
  if (removed) return ERROR_SUCCESS;
  const DWORD error = ::GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ERROR_SUCCESS : error;
}

// Removes everything inside the directory `path`: a reparse point (link, junction) is removed
// itself and never entered, so nothing outside the tree is touched whatever a tool left in it.
DWORD removeEntries(const std::wstring& path) {
  WIN32_FIND_DATAW found{};
  HANDLE find = ::FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ERROR_SUCCESS : error;
  }
  struct Entry {
    std::wstring name;
    DWORD attributes;
  };
  std::vector<Entry> entries;
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    entries.push_back({std::wstring(name), found.dwFileAttributes});
  } while (::FindNextFileW(find, &found));
  const DWORD listError = ::GetLastError();
  ::FindClose(find);
  if (listError != ERROR_NO_MORE_FILES) return listError;
  for (const Entry& entry : entries) {
    const std::wstring child = path + L"\\" + entry.name;
    const bool reparse = (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if ((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !reparse) {
      if (const DWORD error = removeEntries(child); error != ERROR_SUCCESS) return error;
    }
    if (const DWORD error = removeOne(child, entry.attributes); error != ERROR_SUCCESS) {
      return error;
    }
  }
  return ERROR_SUCCESS;
}

}  // namespace

base::Result<TempDir::Removed> TempDir::Remove() {
  if (path_.empty()) return Removed::Nothing;
  std::string path = std::exchange(path_, {});
  const std::wstring wide = Widen(path);
  auto failed = [&](DWORD error) {
    return base::Fail("cannot remove temporary directory " + base::QuoteMessage(path) + ": " +
                      ErrorText(error));
  };
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return Removed::Nothing;
    return failed(error);
  }
  // A link or junction in the directory's place (or a file): it goes, what it points to stays.
  const bool reparse = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (reparse || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    if (const DWORD error = removeOne(wide, attributes); error != ERROR_SUCCESS) {
      return failed(error);
    }
    return reparse ? Removed::Link : Removed::Directory;
  }
  if (const DWORD error = removeEntries(wide); error != ERROR_SUCCESS) return failed(error);
  if (const DWORD error = removeOne(wide, attributes); error != ERROR_SUCCESS) {
    return failed(error);
  }
  return Removed::Directory;
}

base::Result<TempDir> MakeTempDir(const std::string& prefix) {
  if (prefix.find_first_of("/\\:") != std::string::npos || prefix.find('\0') != std::string::npos) {
    return base::Fail("cannot make temporary directory: invalid name prefix " +
                      base::QuoteMessage(prefix));
  }
  auto base = SystemTempDirectory();
  if (!base) return base::Fail(base.error());
  std::string directory = *base;
  if (!directory.empty() && directory.back() != '\\' && directory.back() != '/') directory += '\\';

  // Full control for the current user alone, passed on to everything made inside; the
  // protected DACL keeps the temporary folder's own entries out.
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  PSECURITY_DESCRIPTOR descriptor = OwnerOnlyDescriptor(/*inherited=*/true);
  attributes.lpSecurityDescriptor = descriptor;
  if (descriptor == nullptr) {
    return base::Fail("cannot make temporary directory in " + base::QuoteMessage(*base) +
                      ": cannot describe an owner-only access list");
  }

  base::Result<TempDir> result = base::Fail("cannot make temporary directory");
  for (int attempt = 0;; ++attempt) {
    std::string path =
        directory + prefix + randomNamePart(static_cast<unsigned>(::GetCurrentProcessId()));
    // Creation fails when the name is taken, so the directory is new and ours alone.
    if (::CreateDirectoryW(Widen(path).c_str(), &attributes)) {
      result = TempDir(std::move(path));
      break;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS && attempt < 100) continue;
    result = base::Fail("cannot make temporary directory in " + base::QuoteMessage(*base) + ": " +
                        ErrorText(error));
    break;
  }
  ::LocalFree(descriptor);
  return result;
}

std::string RandomToken(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(raw.data()),
                                        static_cast<ULONG>(bytes),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    std::random_device device;
    for (char& byte : raw) byte = static_cast<char>(device());
  }
  return hexDigits(raw);
}

bool StderrIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

int StderrColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

std::string HostName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(name, &size)) return {};
  return Narrow(std::wstring_view(name, size));
}

}  // namespace platform
