/*
 * Converts between UTF-8 and UTF-16 with the system's code page functions, cuts wide strings into
 * fixed buffers, builds the long-path form of a path and maps Windows error codes to errno. Each
 * conversion measures first, then converts into a string of exactly that size.
 */
#include "platform/win32/text.h"

#include <algorithm>
#include <cerrno>
#include <cwchar>

namespace duskmere::platform::win32 {

std::wstring wide(const std::string& utf8) {
  if (utf8.empty())
    return {};
  // With no buffer the call only measures; since the input length is given, no terminating null is
  // counted in either call.
  const int count = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring text(std::size_t(count), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), text.data(), count);
  return text;
}

void copyCut(wchar_t* buffer, std::size_t capacity, const std::wstring& text) {
  if (capacity == 0)
    return;
  // Example: capacity 4 and "abcdef" keep three characters and the null; were the third a high
  // surrogate, only two would remain.
  std::size_t length = std::min(text.size(), capacity - 1);
  // A high surrogate whose low half did not fit would stand alone.
  if (length < text.size() && length > 0 && text[length - 1] >= 0xD800 &&
      text[length - 1] <= 0xDBFF)
    --length;
  std::wmemcpy(buffer, text.data(), length);
  buffer[length] = L'\0';
}

std::string narrow(const std::wstring& utf16) {
  if (utf16.empty())
    return {};
  const int count = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), int(utf16.size()), nullptr, 0,
                                        nullptr, nullptr);
  std::string text(std::size_t(count), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), int(utf16.size()), text.data(), count, nullptr,
                      nullptr);
  return text;
}

std::wstring systemPath(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  // When absolute() fails, the path is used as given.
  if (error)
    absolute = path;
  // The prefixed form takes no "." or "..": they are resolved here.
  std::wstring text = absolute.lexically_normal().make_preferred().wstring();
  // Below the limit the plain form keeps working on every system; above it only the prefixed
  // form does.
  if (text.size() < 240 || text.rfind(LR"(\\?\)", 0) == 0)
    return text;
  // Example: a long "\\server\share\x" becomes "\\?\UNC\server\share\x", a long "C:\x" becomes
  // "\\?\C:\x".
  if (text.rfind(LR"(\\)", 0) == 0)
    return LR"(\\?\UNC\)" + text.substr(2);
  return LR"(\\?\)" + text;
}

// Any code not listed maps to EIO, so every call leaves errno set.
int setErrnoFrom(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
      errno = ENOENT;
      break;
    case ERROR_ACCESS_DENIED:
      errno = EACCES;
      break;
    // Another program holds the file open: in use, not forbidden.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      errno = EBUSY;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      errno = EEXIST;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      errno = ENOSPC;
      break;
    case ERROR_DIR_NOT_EMPTY:
      errno = ENOTEMPTY;
      break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      errno = ENOMEM;
      break;
    case ERROR_FILENAME_EXCED_RANGE:
      errno = ENAMETOOLONG;
      break;
    case ERROR_WRITE_PROTECT:
      errno = EROFS;
      break;
    default:
      errno = EIO;
      break;
  }
  return errno;
}

}  // namespace duskmere::platform::win32
