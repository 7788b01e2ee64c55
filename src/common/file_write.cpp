#include "common/file_write.h"

#include <utility>

#include "platform/file.h"

namespace common {

namespace {

Status writeInPlace(const std::string& path, std::string_view bytes, unsigned permissions,
                    FileReaders readers = FileReaders::AsBefore) {
  auto file = platform::OpenForWriting(path, permissions);
  if (!file) return Fail(file.error());
  if (readers == FileReaders::OwnerOnly) {
    if (auto restricted = file->RestrictToOwner(); !restricted) return restricted;
  }
  if (auto written = file->Write(bytes); !written) return written;
  return file->Close();
}

Status writeAndRename(platform::OutputFile& file, const std::string& target, std::string_view bytes,
                      const platform::PathInfo& info, FileReaders readers) {
  if (readers == FileReaders::OwnerOnly) {
    if (auto restricted = file.RestrictToOwner(); !restricted) return restricted;
  } else if (info.kind == platform::PathKind::Regular) {
    if (auto kept = file.SetPermissions(info.permissions); !kept) return kept;
  }
  if (auto written = file.Write(bytes); !written) return written;
  // The sync is what keeps the old file whole across a crash of the system: without it the
  // rename could reach the disk before the new bytes do. With no old file there is nothing to
  // keep, and the wait for the disk (milliseconds, far more while the disk is busy) is saved.
  if (info.kind == platform::PathKind::Regular) {
    if (auto synced = file.Sync(); !synced) return synced;
  }
  if (auto closed = file.Close(); !closed) return closed;
  return platform::RenameFile(file.Path(), target);
}

}  // namespace

namespace {

// Writes `bytes` into a new file beside `target` and renames it over `target`. `info` tells
// what is replaced: a regular file's bits are kept.
Status replaceWithNew(const std::string& path, const std::string& target, std::string_view bytes,
                      const platform::PathInfo& info, unsigned newFilePermissions,
                      FileReaders readers) {
  const bool existing = info.kind == platform::PathKind::Regular;
#ifdef _WIN32
  const size_t slash = target.find_last_of("/\\:");
#else
  const size_t slash = target.rfind('/');
#endif
  const std::string directory =
      slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);

  // A replaced file gets its old bits through SetPermissions; until then only the owner may
  // open the new one.
  const unsigned createBits =
      existing || readers == FileReaders::OwnerOnly ? 0600u : newFilePermissions;
  auto file = platform::CreateUniqueFile(directory, "." + name + ".", createBits, path);
  if (!file) {
    // A directory that takes no new file (read-only, or not ours) may still hold a file that
    // can be written: written in place, it is not left stale.
    if (existing) return writeInPlace(target, bytes, newFilePermissions, readers);
    return Fail(file.error());
  }
  std::string temporary = file->Path();
  Status result = writeAndRename(*file, target, bytes, info, readers);
  if (!result) {
    (void)file->Close();
    (void)platform::RemoveFile(temporary);
  }
  return result;
}

}  // namespace

Status WriteFileReplacing(const std::string& path, std::string_view bytes,
                          unsigned newFilePermissions, FileReaders readers, LinksAtPath links) {
  if (links == LinksAtPath::Replace) {
    auto info = platform::InspectPathItself(path);
    if (!info) return Fail(info.error());
    // A file with other names is theirs as well: it stays as it is, and the path gets a new one.
    if (info->kind == platform::PathKind::Regular && info->links > 1) {
      info->kind = platform::PathKind::Missing;
    }
    return replaceWithNew(path, path, bytes, *info, newFilePermissions, readers);
  }
  auto info = platform::InspectPath(path);
  if (!info) return Fail(info.error());
  if (info->kind == platform::PathKind::Other) {
    return writeInPlace(path, bytes, newFilePermissions);
  }
  // A new file in place of one with several names would part it from the others: they would
  // keep the old content.
  const bool existing = info->kind == platform::PathKind::Regular;
  if (existing && info->links > 1) {
    return writeInPlace(info->resolved, bytes, newFilePermissions, readers);
  }
  return replaceWithNew(path, info->resolved, bytes, *info, newFilePermissions, readers);
}

}  // namespace common
