/*
 * Opens, creates and inspects files while refusing anything but regular files. Every open passes
 * O_NOFOLLOW, so a symbolic link as the last path component fails, and checkedRegular then
 * confirms the descriptor is a regular file. Path queries use lstat for the same reason. Small
 * POSIX wrappers cover reading, renaming, permissions, descriptor duplication and an exclusive
 * advisory lock on a folder.
 */
#include "platform/guarded_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/descriptor_system.h"

namespace duskmere::platform {
namespace {

// O_NONBLOCK: opening a FIFO or a device must never wait; the descriptor is then checked to be
// a regular file, for which the flag has no effect.
constexpr int kGuardedFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

// Ownership is taken first, so the descriptor is closed on every rejecting return; a failed open
// is caught by the emptiness check.
FileDescriptor checkedRegular(int descriptor) {
  FileDescriptor opened(descriptor);
  struct stat status {};
  if (!opened || ::fstat(opened.get(), &status) != 0 || !S_ISREG(status.st_mode))
    return {};
  return opened;
}

}  // namespace

void closeDescriptor(int descriptor) {
  ::close(descriptor);
}

std::FILE* streamOverDescriptor(int descriptor, const char* mode) {
  return ::fdopen(descriptor, mode);
}

// Retries reads interrupted by a signal; the result is the byte count, 0 at end of file, or -1
// with errno set.
std::int64_t readSome(const FileDescriptor& file, void* buffer, std::size_t size) {
  ssize_t count;
  do {
    count = ::read(file.get(), buffer, size);
  } while (count < 0 && errno == EINTR);
  return count;
}

EntryKind entryKindAt(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0)
    return EntryKind::None;
  if (S_ISREG(status.st_mode))
    return EntryKind::File;
  if (S_ISDIR(status.st_mode))
    return EntryKind::Folder;
  return EntryKind::Other;
}

std::int64_t regularFileSize(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
    return -1;
  return static_cast<std::int64_t>(status.st_size);
}

// True when only a folder or nothing remains at the path. A file or other entry is unlinked, and
// an entry that vanishes before the unlink still counts as success.
bool removeUnlessFolder(const std::filesystem::path& path) {
  switch (entryKindAt(path)) {
    case EntryKind::None:
    case EntryKind::Folder:
      return true;
    case EntryKind::File:
    case EntryKind::Other:
      return ::unlink(path.c_str()) == 0 || errno == ENOENT;
  }
  return false;
}

FileDescriptor openRegularFile(const std::filesystem::path& path, FileAccess access) {
  int mode = O_RDONLY;
  if (access == FileAccess::Append)
    mode = O_WRONLY | O_APPEND;
  else if (access == FileAccess::ReadWrite)
    mode = O_RDWR;
  return checkedRegular(::open(path.c_str(), mode | kGuardedFlags));
}

std::error_code replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0)
    return {errno, std::generic_category()};
  return {};
}

FileDescriptor openHeldFile(const std::filesystem::path& path, bool /*othersMayRead*/) {
  return openRegularFile(path, FileAccess::Read);
}

FileDescriptor createFreshFile(const std::filesystem::path& path, bool readBack) {
  // Any old non-folder entry is removed first so that O_EXCL can create the file; if another
  // creator wins between the two steps, the open fails instead of reusing that file.
  if (!removeUnlessFolder(path))
    return {};
  return checkedRegular(::open(
      path.c_str(), (readBack ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL | kGuardedFlags, 0644));
}

FileDescriptor duplicateDescriptor(const FileDescriptor& file) {
  // The duplicate is also close-on-exec, and an empty input gives an empty result.
  return FileDescriptor(file ? ::fcntl(file.get(), F_DUPFD_CLOEXEC, 0) : -1);
}

bool isSameFile(const FileDescriptor& file, const std::filesystem::path& path) {
  struct stat open {};
  struct stat named {};
  // Compares device and inode, so a path renamed over after opening reports false; with lstat, a
  // symbolic link at the path never matches.
  return file && ::fstat(file.get(), &open) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

std::error_code setPermissions(const FileDescriptor& file, std::filesystem::perms permissions) {
  // Only the permission, set-id and sticky bits are passed to fchmod.
  if (::fchmod(file.get(), static_cast<mode_t>(permissions) & 07777) != 0)
    return {errno, std::system_category()};
  return {};
}

FileDescriptor openOrCreateRegularFile(const std::filesystem::path& path) {
  return checkedRegular(::open(path.c_str(), O_RDWR | O_CREAT | kGuardedFlags, 0644));
}

bool writeAtStart(const FileDescriptor& file, const std::string& bytes) {
  // Writes at offset 0 without moving the file offset, and any bytes beyond the new text are kept.
  // A short write counts as failure.
  return ::pwrite(file.get(), bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
}

FolderLock tryLockFolder(const std::filesystem::path& folder) {
  FolderLock lock;
  FileDescriptor opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A lock on the folder itself needs no file inside it, which a file list could name.
  if (!opened)
    return lock;
  // LOCK_NB makes the call return at once. heldElsewhere_ is set only when another open file holds
  // the lock, so other failures leave both fields empty.
  if (::flock(opened.get(), LOCK_EX | LOCK_NB) == 0)
    lock.folder_ = std::move(opened);
  else
    lock.heldElsewhere_ = errno == EWOULDBLOCK;
  return lock;
}

}  // namespace duskmere::platform
