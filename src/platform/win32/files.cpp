/*
 * Answers the program's file-system questions through the Win32 API: the executable's own path, a
 * few known folders, file and folder existence, free space for the caller, and file URLs. It also
 * creates folders and opens C streams. Paths handed to the system go through win32::systemPath
 * first, while fileUrl strips any long-path prefix before building its URL.
 */
#include "platform/files.h"

#include <shlobj.h>

#include "platform/win32/text.h"

namespace duskmere::platform {

std::filesystem::path executablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    // On truncation the count equals the buffer size, so the buffer doubles and the call repeats:
    // 260 characters, then 520, and so on. A count of 0 is a failure and gives an empty path.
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
  // LocalAppData is used unless Desktop or Programs is asked for.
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
  // The text is freed whether or not the call succeeded.
  CoTaskMemFree(text);
  // A Desktop path that is not an existing folder counts as no Desktop at all.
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
  // available is the space open to the calling user, which quotas can make smaller than the
  // volume's free space.
  ULARGE_INTEGER available{};
  if (path.empty() ||
      !GetDiskFreeSpaceExW(win32::systemPath(path).c_str(), &available, nullptr, nullptr))
    return std::nullopt;
  return available.QuadPart;
}

bool createDirectory(const std::filesystem::path& path) {
  // Only the last component is created, so an existing folder or a missing parent gives false.
  return !path.empty() && CreateDirectoryW(win32::systemPath(path).c_str(), nullptr) != 0;
}

std::string fileUrl(const std::filesystem::path& path) {
  std::wstring text = std::filesystem::path(path).make_preferred().wstring();
  // The long-path prefixes are how the system is asked, not part of the file's name.
  if (text.rfind(LR"(\\?\UNC\)", 0) == 0)
    text = LR"(\\)" + text.substr(8);
  else if (text.rfind(LR"(\\?\)", 0) == 0)
    text = text.substr(4);
  // A share is absolute already; anything else is taken from the current folder.
  if (text.rfind(LR"(\\)", 0) != 0) {
    std::error_code error;
    // Relative or drive-relative text is resolved against the current folder and normalised. A
    // failure here gives an empty string.
    text = std::filesystem::absolute(text, error).lexically_normal().wstring();
    if (error)
      return {};
  }
  // "C:\a" becomes "file:///C:/a", "\\server\share\a" becomes "file://server/share/a".
  std::string url = "file://";
  std::size_t from = 0;
  if (text.rfind(LR"(\\)", 0) == 0) {
    from = 2;
  } else if (text.size() >= 2 && text[1] == L':') {
    url += '/';
    url += char(text[0]);
    url += ':';
    from = 2;
  } else {
    // Text that is neither a share nor a drive path at this point yields an empty string.
    return {};
  }
  static const char kHex[] = "0123456789ABCDEF";
  for (const char byte : win32::narrow(text.substr(from))) {
    const auto c = static_cast<unsigned char>(byte);
    if (c == '\\') {
      url += '/';
    } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.' || c == '_' || c == '~') {
      url += char(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 0xF];
    }
  }
  return url;
}

FileStream openFileStream(const std::filesystem::path& path, const char* mode) {
  // The mode is widened for _wfopen, which returns null on failure, and that null is what
  // FileStream receives.
  return FileStream(_wfopen(win32::systemPath(path).c_str(), win32::wide(mode).c_str()));
}

}  // namespace duskmere::platform
