/*
 * Turns start-at-logon on or off for this user by writing or deleting a named string value under
 * the current user's Run key. autostartEntryPath only builds a path that names that value and
 * reads nothing from the registry.
 */
#include "platform/autostart.h"

#include "platform/win32/text.h"

namespace duskmere::platform {
namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

}  // namespace

std::filesystem::path autostartEntryPath(const std::string& name) {
  // For example, HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run\<name>.
  return std::filesystem::path(L"HKEY_CURRENT_USER") / kRunKey / win32::wide(name);
}

bool enableAutostart(const std::string& name, const std::filesystem::path& executable,
                     const std::string& arguments) {
  HKEY key = nullptr;
  // Creates the Run key when it is absent and asks only for permission to set values.
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return false;
  // The executable is quoted so that spaces survive; the arguments follow after a single space,
  // unquoted, e.g. "C:\My App\a.exe" --tray.
  const std::wstring command = L"\"" + executable.wstring() + L"\"" +
                               (arguments.empty() ? L"" : L" " + win32::wide(arguments));
  const LONG result = RegSetValueExW(key, win32::wide(name).c_str(), 0, REG_SZ,
                                     reinterpret_cast<const BYTE*>(command.c_str()),
                                     DWORD((command.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return result == ERROR_SUCCESS;
}

void disableAutostart(const std::string& name) {
  HKEY key = nullptr;
  // Does nothing when the key cannot be opened. The result of the delete is ignored, so a value
  // that is already missing is not an error.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
    return;
  RegDeleteValueW(key, win32::wide(name).c_str());
  RegCloseKey(key);
}

}  // namespace duskmere::platform
