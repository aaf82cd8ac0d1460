#include "platform/environment_variables.h"

#include <stdlib.h>

#include "platform/win32/text.h"

namespace duskmere::platform {

std::optional<std::string> environmentVariable(const std::string& name) {
  const std::wstring wideName = win32::wide(name);
  DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (size == 0)
    return std::nullopt;
  std::wstring value(size, L'\0');
  size = GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
  value.resize(size);
  return win32::narrow(value);
}

bool setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value) {
  // The C runtime keeps a copy of the environment of its own; _wputenv_s changes both it and
  // the system's, and an empty value removes the variable.
  return _wputenv_s(win32::wide(name).c_str(), value ? win32::wide(*value).c_str() : L"") == 0;
}

}  // namespace duskmere::platform
