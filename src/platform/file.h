// Files: reading a whole file and the primitives from which a document is written without ever
// leaving a half-written file in place of the one it replaces.
//
// Implemented in file_posix.cpp (and file_win32.cpp on Windows). Error texts name the operation
// and the path, then the system's reason: "open data.json: no such file or directory".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace platform {

/// What a path names, as far as writing a document there is concerned.
enum class PathKind {
  Missing,  ///< nothing there yet: a new file is made
  Regular,  ///< a regular file, replaced by a complete new one
  Other,    ///< a device, a pipe or similar: written in place, never replaced
};

struct PathInfo {
  PathKind kind = PathKind::Missing;
  /// Permission bits (rwx for owner, group, others) of a regular file; 0 otherwise.
  unsigned permissions = 0;
  /// For a regular file: how many names (hard links) it has; 0 otherwise.
  unsigned links = 0;
  /// For a regular file: its own path with symbolic links resolved, so that replacing it
  /// replaces the file a link points to rather than the link. Otherwise the path as given.
  std::string resolved;
};

/// What `path` names, following symbolic links. Paths inside the system's device and process
/// trees (/dev, /proc) count as Other even where they lead to a regular file: /dev/stdout of a
/// program whose output goes to a file must be written through, not replaced.
base::Result<PathInfo> InspectPath(const std::string& path);

/// What `path` itself names, a symbolic link (or, on Windows, any reparse point) not followed:
/// a link counts as Missing, for a new file replaces it; so does a device or pipe (Other only
/// for a directory). `resolved` is the path as given, `links` counts the names of a regular
/// file. For files bridge keeps for itself, where a link that someone planted must be
/// replaced, never written through.
base::Result<PathInfo> InspectPathItself(const std::string& path);

/// A file open for writing; closed when the value goes away. Move-only.
class OutputFile {
 public:
  OutputFile() = default;
  /// Takes ownership of `fd`; `label` names the file in error messages.
  OutputFile(int fd, std::string path, std::string label)
      : fd_(fd), path_(std::move(path)), label_(std::move(label)) {}
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  /// Closes the file if still open; an error of closing is lost (call Close to see it).
  ~OutputFile();

  /// The path the file was opened or created under.
  const std::string& Path() const { return path_; }

  /// Writes all of `bytes`, retrying short writes.
  base::Status Write(std::string_view bytes);
  /// Sets the permission bits exactly (no umask applies).
  base::Status SetPermissions(unsigned permissions);
  /// Makes the file readable and writable by its owner alone: mode 0600 exactly where files
  /// have permission bits; on Windows a protected access list granting the current user alone,
  /// as temporary directories get.
  base::Status RestrictToOwner();
  /// Forces the written bytes to stable storage. Devices and pipes that cannot be synced
  /// succeed.
  base::Status Sync();
  /// Closes the file and reports an error the system found on closing.
  base::Status Close();

 private:
  int fd_ = -1;
  std::string path_;
  std::string label_;
};

/// Creates a new file in `directory` (empty: the working directory) whose name is `prefix`
/// followed by a random part and ".tmp". Creation is exclusive, so an existing file is never
/// opened; the permission bits are `permissions` less the process's umask. Error messages of
/// the file name `label` (the file the caller means to make), not the temporary name.
base::Result<OutputFile> CreateUniqueFile(const std::string& directory, const std::string& prefix,
                                          unsigned permissions, const std::string& label);

/// Creates the new file `path` with `permissions` less the umask, exclusively: nullopt when
/// anything has that name already, also a symbolic link (dangling or not), which is never
/// followed.
base::Result<std::optional<OutputFile>> CreateNewFile(const std::string& path,
                                                      unsigned permissions);

/// Opens `path` for writing, creating it with `permissions` less the umask or truncating it.
base::Result<OutputFile> OpenForWriting(const std::string& path, unsigned permissions);

/// Renames `from` to `to` in one step, replacing the file `to` names if there is one. The
/// error message names `to`.
base::Status RenameFile(const std::string& from, const std::string& to);

/// Removes the file at `path`.
base::Status RemoveFile(const std::string& path);

/// Makes `path` a directory of its own whose parent exists: made with `permissions` less the
/// umask when missing; kept when it is a directory; a symbolic link in its place (a junction
/// or other reparse point on Windows) is removed and a directory made instead, so that nothing
/// is written where the link points. True when a link was replaced. Anything else in its place
/// is an error.
base::Result<bool> MakeOwnDirectory(const std::string& path, unsigned permissions);

/// Tells, chunk by chunk, whether what has been read of a pipe so far is all a reader needs.
using EnoughRead = std::function<bool(std::string_view chunk)>;

/// The whole content of the file at `path`, which must be a regular file (symbolic links
/// followed): a directory is refused as the system refuses reading it, any other kind (a device,
/// a FIFO, a socket) with "<path> is not a regular file", without reading from it or waiting
/// for it.
base::Result<std::string> ReadFile(const std::string& path);

/// The content of a file that the user named, read as ReadFile does, except that a pipe or FIFO
/// is read as well: up to its end, or until `enough`, given each chunk as it arrives, says that
/// the reader has all it needs; what follows is not read. Opening a FIFO waits for its writer.
base::Result<std::string> ReadNamedFile(const std::string& path, const EnoughRead& enough);

/// Creates `path` and every missing directory above it, each with `permissions` less the umask
/// as mkdir gives them (Windows keeps no such bits and ignores them). Directories that exist
/// already, also ones made by someone else meanwhile, are left as they are. The error message
/// names the directory that could not be made.
base::Status MakeDirectories(const std::string& path, unsigned permissions);

}  // namespace platform
