#include "platform/flush.h"

#include "platform/win32/text.h"

namespace duskmere::platform {

std::error_code flushToDisk(const std::filesystem::path& path) {
  const std::wstring name = win32::systemPath(path);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return {win32::setErrnoFrom(GetLastError()), std::generic_category()};
  // A folder's entries are in the file system's journal once a rename returns; Windows offers
  // no flush of a folder.
  if (attributes & FILE_ATTRIBUTE_DIRECTORY)
    return {};
  win32::Handle file(CreateFileW(name.c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file || !FlushFileBuffers(file.get()))
    return {win32::setErrnoFrom(GetLastError()), std::generic_category()};
  return {};
}

}  // namespace duskmere::platform
