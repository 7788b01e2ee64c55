// Writing a document to a file without ever destroying the file it replaces.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace common {

/// Who may read a file that WriteFileReplacing makes.
enum class FileReaders {
  AsBefore,   ///< a replaced file keeps its permission bits; a new one gets the caller's
  OwnerOnly,  ///< the owner alone (0600 exactly; on Windows an owner-only access list)
};

/// What a link at the path means.
enum class LinksAtPath {
  Follow,   ///< as users expect of the outputs they name: see WriteFileReplacing
  Replace,  ///< for bridge's own files: whatever the path names itself (a symbolic link, a file
            ///< with other names, a device or pipe) is replaced by the new file, never written
            ///< through; a replaced file of one name keeps its bits
};

/// Makes `bytes` the whole content of the file at `path`.
///
/// A regular file (or a missing one) is replaced in one step: the bytes go to a new file beside
/// it, which is renamed over the target, so that at every moment the path names either the
/// complete old file or the complete new one. Where an old file is replaced, the new one is
/// synced before the rename, so that this holds across a crash of the system too; a file made
/// where there was none is not synced. A replaced file keeps its permission
/// bits; a new one gets `newFilePermissions` less the umask. A symbolic link to a regular file
/// stays a link, and the file it points to is replaced. Where the path names something that is
/// not a regular file (a device such as /dev/stdout or /dev/null, a pipe), the bytes are written
/// there directly. So is a regular file with several names (hard links), which stay one file,
/// and a regular file in a directory where no new file can be made (read-only, or another
/// user's) that the caller may write: there a failing write can leave the file cut short.
/// Otherwise, on failure the earlier file is left as it was and no temporary file remains.
/// With FileReaders::OwnerOnly the file, new or written in place, is restricted to its owner
/// before the first byte goes in; a device or pipe is written as it is.
Status WriteFileReplacing(const std::string& path, std::string_view bytes,
                          unsigned newFilePermissions = 0666,
                          FileReaders readers = FileReaders::AsBefore,
                          LinksAtPath links = LinksAtPath::Follow);

}  // namespace common
