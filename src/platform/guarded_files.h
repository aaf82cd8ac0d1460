// Files that the update engine makes beside the game's own files (packages, files being
// unpacked, its own records), opened so that nothing planted at their names can redirect or
// block them: never through a symbolic link, never waiting on a FIFO or a device. Folders on
// the way are followed as usual, so a data folder the player moved elsewhere keeps working.
// Also the lock that keeps two update runs out of one game folder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace duskmere::platform {

// An open file descriptor, closed on destruction.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
  ~FileDescriptor();
  FileDescriptor(FileDescriptor&& other) noexcept : descriptor_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  explicit operator bool() const { return descriptor_ >= 0; }
  int get() const { return descriptor_; }
  int release();

 private:
  int descriptor_ = -1;
};

struct StreamCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileStream = std::unique_ptr<std::FILE, StreamCloser>;

// A stdio stream over the descriptor, which it takes over; empty (and the descriptor closed)
// on failure.
FileStream streamOf(FileDescriptor descriptor, const char* mode);

// Reads up to `size` bytes at the file's position: the count, 0 at its end, -1 with errno set
// on failure.
std::int64_t readSome(const FileDescriptor& file, void* buffer, std::size_t size);

// What is at a path itself: a final symbolic link is not followed and counts as Other, like a
// FIFO, a socket or a device.
enum class EntryKind { None, File, Folder, Other };
EntryKind entryKindAt(const std::filesystem::path& path);

// Size of the regular file at the path itself; -1 when there is none (or something else).
std::int64_t regularFileSize(const std::filesystem::path& path);

// Removes what is at the path unless it is a folder (a link itself, not what it points at);
// true when nothing but possibly a folder is left there.
bool removeUnlessFolder(const std::filesystem::path& path);

enum class FileAccess { Read, Append, ReadWrite };

// Opens an existing regular file; anything else at the path (a link, a FIFO, a device, a
// folder) fails without being opened.
FileDescriptor openRegularFile(const std::filesystem::path& path, FileAccess access);

// Creates the file anew for writing (and reading, with `readBack`): what is at the path first
// is removed (not followed) unless it is a folder, then the file is created exclusively.
FileDescriptor createFreshFile(const std::filesystem::path& path, bool readBack = false);

// A second descriptor of the same open file, sharing its position; empty on failure.
FileDescriptor duplicateDescriptor(const FileDescriptor& file);

// Whether the entry at the path itself (a final link not followed) is the open file.
bool isSameFile(const FileDescriptor& file, const std::filesystem::path& path);

// Gives the open file these permission bits.
std::error_code setPermissions(const FileDescriptor& file, std::filesystem::perms permissions);

// Puts `from` in the place of `to` in one step, replacing what is there. A target another
// program holds open so that it cannot be replaced (Windows: the game running from it) fails
// with EBUSY, apart from a lack of rights (EACCES).
std::error_code replaceFile(const std::filesystem::path& from, const std::filesystem::path& to);

// Opens an existing file for reading the way a running program may hold its own files: others
// may read it (with `othersMayRead`) or not, but not write, replace or remove it while it is
// open. Where the system has no such locks (Linux), the file is just open for reading.
FileDescriptor openHeldFile(const std::filesystem::path& path, bool othersMayRead);

// Opens the regular file for reading and writing, creating it when there is none; a link or
// anything else at the path fails.
FileDescriptor openOrCreateRegularFile(const std::filesystem::path& path);

// Writes the bytes at the start of the file in one call, leaving what follows them.
bool writeAtStart(const FileDescriptor& file, const std::string& bytes);

// An exclusive lock on a folder, held until destroyed and released by the system when the
// process dies.
class FolderLock {
 public:
  FolderLock() = default;
  bool held() const { return static_cast<bool>(folder_); }
  // Not held because someone else holds it (else the folder could not be opened).
  bool heldElsewhere() const { return heldElsewhere_; }

 private:
  friend FolderLock tryLockFolder(const std::filesystem::path& folder);
  FileDescriptor folder_;
  bool heldElsewhere_ = false;
};

// The folder's lock, or one not held when another process (or another lock in this process)
// holds it or the folder cannot be opened.
FolderLock tryLockFolder(const std::filesystem::path& folder);

}  // namespace duskmere::platform
