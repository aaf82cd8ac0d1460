#include "platform/guarded_files.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>

#include "platform/descriptor_system.h"
#include "platform/win32/text.h"

namespace duskmere::platform {
namespace {

// Windows locks byte ranges of files, not folders: the folder lock is taken on this file in it.
constexpr wchar_t kFolderLockName[] = L".duskmere_update.lock";

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The entry itself: a reparse point (a symbolic link or junction) is opened, not followed.
win32::Handle openEntry(const std::filesystem::path& path, DWORD access, DWORD disposition,
                        DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
  return win32::Handle(
      CreateFileW(win32::systemPath(path).c_str(), access, kShareAll, nullptr, disposition,
                  attributes | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

bool isPlainFile(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &information))
    return false;
  return (information.dwFileAttributes &
          (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

// The C runtime's descriptor over a handle that was checked to be a plain file.
FileDescriptor descriptorOf(win32::Handle handle, int flags) {
  if (!handle) {
    win32::setErrnoFrom(GetLastError());
    return {};
  }
  if (!isPlainFile(handle.get())) {
    errno = ELOOP;
    return {};
  }
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), flags);
  if (descriptor < 0)
    return {};
  handle.release();
  return FileDescriptor(descriptor);
}

}  // namespace

void closeDescriptor(int descriptor) {
  _close(descriptor);
}

std::FILE* streamOverDescriptor(int descriptor, const char* mode) {
  return _fdopen(descriptor, mode);
}

std::int64_t readSome(const FileDescriptor& file, void* buffer, std::size_t size) {
  const unsigned count = size > 0x40000000u ? 0x40000000u : unsigned(size);
  return _read(file.get(), buffer, count);
}

EntryKind entryKindAt(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(win32::systemPath(path).c_str(), GetFileExInfoStandard, &data))
    return EntryKind::None;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    return EntryKind::Other;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    return EntryKind::Folder;
  return EntryKind::File;
}

std::int64_t regularFileSize(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(win32::systemPath(path).c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
    return -1;
  return (std::int64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool removeUnlessFolder(const std::filesystem::path& path) {
  const std::wstring name = win32::systemPath(path);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return true;
  const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !link)
    return true;
  // A link to a folder is removed as a folder entry; what it points at stays.
  const bool removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(name.c_str())
                                                               : DeleteFileW(name.c_str());
  if (removed || GetLastError() == ERROR_FILE_NOT_FOUND)
    return true;
  win32::setErrnoFrom(GetLastError());
  return false;
}

FileDescriptor openRegularFile(const std::filesystem::path& path, FileAccess access) {
  switch (access) {
    case FileAccess::Read:
      return descriptorOf(openEntry(path, GENERIC_READ, OPEN_EXISTING), _O_RDONLY | _O_BINARY);
    case FileAccess::Append:
      return descriptorOf(openEntry(path, GENERIC_WRITE, OPEN_EXISTING),
                          _O_WRONLY | _O_APPEND | _O_BINARY);
    case FileAccess::ReadWrite:
      break;
  }
  return descriptorOf(openEntry(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING),
                      _O_RDWR | _O_BINARY);
}

std::error_code replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  const std::wstring target = win32::systemPath(to);
  if (MoveFileExW(win32::systemPath(from).c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING))
    return {};
  DWORD error = GetLastError();
  if (error == ERROR_ACCESS_DENIED) {
    // Replacing a file another program holds open without sharing deletion is refused as a
    // lack of rights; asking for deletion rights alone tells the two apart.
    const win32::Handle probe(CreateFileW(target.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!probe && GetLastError() == ERROR_SHARING_VIOLATION)
      error = ERROR_SHARING_VIOLATION;
  }
  return {win32::setErrnoFrom(error), std::generic_category()};
}

FileDescriptor openHeldFile(const std::filesystem::path& path, bool othersMayRead) {
  return descriptorOf(win32::Handle(CreateFileW(win32::systemPath(path).c_str(), GENERIC_READ,
                                                othersMayRead ? FILE_SHARE_READ : 0, nullptr,
                                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)),
                      _O_RDONLY | _O_BINARY);
}

FileDescriptor createFreshFile(const std::filesystem::path& path, bool readBack) {
  if (!removeUnlessFolder(path))
    return {};
  return readBack ? descriptorOf(openEntry(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW),
                                 _O_RDWR | _O_BINARY)
                  : descriptorOf(openEntry(path, GENERIC_WRITE, CREATE_NEW), _O_WRONLY | _O_BINARY);
}

FileDescriptor openOrCreateRegularFile(const std::filesystem::path& path) {
  return descriptorOf(openEntry(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS),
                      _O_RDWR | _O_BINARY);
}

bool writeAtStart(const FileDescriptor& file, const std::string& bytes) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.get()));
  if (handle == INVALID_HANDLE_VALUE)
    return false;
  OVERLAPPED at{};  // offset 0; the handle is synchronous, so the call returns when done
  DWORD written = 0;
  if (!WriteFile(handle, bytes.data(), DWORD(bytes.size()), &written, &at)) {
    win32::setErrnoFrom(GetLastError());
    return false;
  }
  return written == bytes.size();
}

FolderLock tryLockFolder(const std::filesystem::path& folder) {
  FolderLock lock;
  // Windows locks byte ranges of files, not folders: a lock file of the engine's own, which
  // stays (removing it would race with the next run taking the lock).
  // Hidden, as the player has no use for it; one an older launcher left visible is hidden now.
  win32::Handle file = openEntry(folder / kFolderLockName, GENERIC_READ | GENERIC_WRITE,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN);
  if (!file || !isPlainFile(file.get()))
    return lock;
  FILE_BASIC_INFO basic{};
  if (GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic) &&
      (basic.FileAttributes & FILE_ATTRIBUTE_HIDDEN) == 0) {
    basic.FileAttributes |= FILE_ATTRIBUTE_HIDDEN;
    SetFileInformationByHandle(file.get(), FileBasicInfo, &basic, sizeof basic);
  }
  OVERLAPPED range{};
  if (LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                 &range)) {
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file.get()), _O_RDWR);
    if (descriptor >= 0) {
      file.release();
      lock.folder_ = FileDescriptor(descriptor);
    }
  } else {
    lock.heldElsewhere_ = GetLastError() == ERROR_LOCK_VIOLATION;
  }
  return lock;
}

}  // namespace duskmere::platform
