#include "platform/files.h"

#include <shlobj.h>

#include "platform/win32/text.h"

namespace duskmere::platform {

std::filesystem::path executablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD count = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
    if (count == 0)
      return {};
    if (count < buffer.size()) {
      buffer.resize(count);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::filesystem::path> knownFolder(KnownFolder folder) {
  const KNOWNFOLDERID* id = &FOLDERID_LocalAppData;
  if (folder == KnownFolder::Desktop)
    id = &FOLDERID_Desktop;
  else if (folder == KnownFolder::Programs)
    id = &FOLDERID_Programs;
  PWSTR text = nullptr;
  const HRESULT result = SHGetKnownFolderPath(*id, KF_FLAG_DEFAULT, nullptr, &text);
  std::optional<std::filesystem::path> path;
  if (SUCCEEDED(result) && text != nullptr)
    path = std::filesystem::path(std::wstring(text));
  CoTaskMemFree(text);
  if (path && folder == KnownFolder::Desktop) {
    std::error_code error;
    if (!std::filesystem::is_directory(*path, error))
      return std::nullopt;
  }
  return path;
}

bool isFile(const std::filesystem::path& path) {
  if (path.empty())
    return false;
  const DWORD attributes = GetFileAttributesW(win32::systemPath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool pathExists(const std::filesystem::path& path) {
  return !path.empty() &&
         GetFileAttributesW(win32::systemPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::optional<std::uint64_t> freeBytesForCaller(const std::filesystem::path& path) {
  ULARGE_INTEGER available{};
  if (path.empty() ||
      !GetDiskFreeSpaceExW(win32::systemPath(path).c_str(), &available, nullptr, nullptr))
    return std::nullopt;
  return available.QuadPart;
}

bool createDirectory(const std::filesystem::path& path) {
  return !path.empty() && CreateDirectoryW(win32::systemPath(path).c_str(), nullptr) != 0;
}

FileStream openFileStream(const std::filesystem::path& path, const char* mode) {
  return FileStream(_wfopen(win32::systemPath(path).c_str(), win32::wide(mode).c_str()));
}

}  // namespace duskmere::platform
