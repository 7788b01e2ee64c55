// The process environment and the file-system facilities that differ between operating systems.
//
// Everything here is implemented in system_posix.cpp (and system_win32.cpp on Windows); what the
// standard library does the same everywhere lives in system.cpp.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace platform {

/// Separator of the entries of the program search path ("PATH").
#ifdef _WIN32
inline constexpr char kPathListSeparator = ';';
#else
inline constexpr char kPathListSeparator = ':';
#endif

/// The absolute path of the running program's executable file, symbolic links resolved.
base::Result<std::string> ExecutablePath();

/// The current working directory as an absolute path.
base::Result<std::string> WorkingDirectory();

/// The value of the environment variable `name`, or nullopt when it is not set. A variable that
/// is set to the empty text gives the empty text.
std::optional<std::string> LookupEnv(const std::string& name);

/// The value of the environment variable `name`; the empty text when it is not set.
std::string GetEnv(const std::string& name);
/// The name of this machine as the system gives it; empty when it gives none.
std::string HostName();

/// Sets the environment variable `name` of the running process; children started afterwards
/// inherit it. Fails for an empty name or one holding "=".
/// The environment is process-wide and unguarded: set variables while no other thread reads the
/// environment or starts a child process (in practice during start-up).
base::Status SetEnv(const std::string& name, const std::string& value);

/// Removes the environment variable `name`; removing an unset variable succeeds.
/// The same thread rule as for SetEnv applies.
base::Status UnsetEnv(const std::string& name);

/// Every entry of the process environment as "NAME=VALUE", in the order the platform lists them.
std::vector<std::string> Environment();

/// Makes the running program fit for the surroundings it was started in; called once, first
/// thing, by a program's entry, before any thread or file exists:
///  - a standard stream (0, 1, 2) that is closed is opened on the null device, so that the next
///    file opened cannot take its number and receive what is meant for the console;
///  - a write to a pipe whose reader has gone fails with an error (EPIPE) instead of ending the
///    process (SIGPIPE is ignored; children start with it at its default again);
///  - the limit of open files is raised to the most the system allows this process.
/// Each step is done as far as the system lets it; nothing is reported.
void PrepareProcess();

/// `bytes` bytes from the system's cryptographic random source (getrandom; BCryptGenRandom on
/// Windows) as lower-case hexadecimal digits, two a byte: for tokens that others must not guess.
std::string RandomToken(std::size_t bytes = 16);

/// True when standard error is a terminal (a console on Windows).
bool StderrIsTerminal();

/// The width in columns of the terminal on standard error; 0 when it cannot be told.
int StderrColumns();

/// Ends the process at once with `code`: standard output and standard error (C and C++ streams)
/// are flushed, then the process ends without running static destructors or exit handlers, so
/// that no destructor races a thread that is still alive. After a stop signal (signals.h), a
/// standard stream that another thread holds (one blocked writing to a pipe nobody reads) is
/// not flushed, so that the process still ends (POSIX; Windows flushes as before).
[[noreturn]] void ExitNow(int code);

/// `text`, a path in UTF-8 as all our texts are, as a std::filesystem::path. Use this instead of
/// constructing a path from a std::string, and the same for a name appended with "/": on Windows
/// std::filesystem reads a std::string in another encoding and garbles every character beyond
/// ASCII. (A path's string() gives UTF-8 back on every platform.)
std::filesystem::path ToPath(std::string_view text);

/// True when `path` names a regular file (symbolic links followed).
bool IsRegularFile(const std::string& path);

/// True when `path` names a directory (symbolic links followed).
bool IsDirectory(const std::string& path);

/// One entry of a directory listing.
struct DirEntry {
  std::string name;          ///< the entry's own name, without the directory
  bool isDirectory = false;  ///< a directory, or a symbolic link to one
};

/// The entries of directory `path` ("." and ".." left out), sorted by name in ascending byte
/// order. nullopt when `path` does not exist or is empty; an error when it cannot be read for
/// another reason (it is a file, access is denied, ...).
base::Result<std::optional<std::vector<DirEntry>>> ListDirectory(const std::string& path);

/// A private directory made for the owner alone, removed with everything in it when the owner
/// goes away, on every way out. Move-only; a moved-from value owns nothing.
class TempDir {
 public:
  TempDir() = default;
  explicit TempDir(std::string path) : path_(std::move(path)) {}
  TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  /// Removes the tree; errors while removing are ignored.
  ~TempDir();

  /// The directory's absolute path; empty when this value owns nothing.
  const std::string& Path() const { return path_; }

  /// What Remove found at the directory's path.
  enum class Removed {
    Nothing,    ///< nothing: it was gone, or this value owned nothing
    Directory,  ///< the directory (or a file in its place), with everything in it
    Link,       ///< a link in its place, removed itself; what it points to was left alone
  };

  /// Removes the tree now and owns nothing afterwards; removing nothing succeeds. A link in the
  /// tree, also one in the directory's own place, is removed itself and never followed (a tool
  /// that replaced the directory with a link to another one does not lose that one's files).
  base::Result<Removed> Remove();

 private:
  std::string path_;
};

/// Makes a new directory in the system's temporary directory whose name is `prefix` followed by a
/// random part that makes it unique. The directory is created atomically, readable, writable and
/// searchable by the owner only (0700 on POSIX). `prefix` must not hold a path separator.
base::Result<TempDir> MakeTempDir(const std::string& prefix);

/// The system's temporary directory (TMPDIR and its kin, else the platform's default).
base::Result<std::string> SystemTempDirectory();

}  // namespace platform
