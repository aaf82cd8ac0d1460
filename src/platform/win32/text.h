// UTF-16 exists only inside the Windows backend: conversions at its edges, and the errno a
// Windows error stands for, so callers keep reporting causes as they do on Linux.
#pragma once

#include <windows.h>

#include <cstddef>
#include <filesystem>
#include <string>

namespace duskmere::platform::win32 {

std::wstring wide(const std::string& utf8);
std::string narrow(const std::wstring& utf16);

// The path as the wide-character functions take it: absolute, with backslashes, and with the
// "\\?\" prefix when it is long enough for the 260-character limit to matter.
std::wstring systemPath(const std::filesystem::path& path);

// Copies `text` into a fixed buffer of the system's, cut to fit with its terminating null and
// never between the two halves of a surrogate pair.
void copyCut(wchar_t* buffer, std::size_t capacity, const std::wstring& text);
template <std::size_t N>
void copyCut(wchar_t (&buffer)[N], const std::wstring& text) {
  copyCut(buffer, N, text);
}

// Sets errno from the error code (GetLastError's) and returns it.
int setErrnoFrom(DWORD error);

// Closes a handle on destruction.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { reset(); }
  Handle(Handle&& other) noexcept : handle_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = other.release();
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  explicit operator bool() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  void reset() {
    if (*this)
      CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace duskmere::platform::win32
