/*
 * Describes the running system: the kernel's major, minor and build numbers plus the native
 * processor architecture, and the platform's short name.
 */
#include "platform/system_info.h"

#include <windows.h>

namespace duskmere::platform {

std::string osVersionText() {
  // GetVersionExW answers what the program's manifest claims to support; the kernel's own
  // call tells the truth.
  using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const auto rtlGetVersion =
      ntdll == nullptr ? nullptr
                       : reinterpret_cast<RtlGetVersionFunction>(
                             reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  // RtlGetVersion returns zero on success; without the function or on failure only "Windows" is
  // reported.
  if (rtlGetVersion == nullptr || rtlGetVersion(&version) != 0)
    return "Windows";
  SYSTEM_INFO system{};
  // The native information reports the machine's own architecture even to a 32-bit process under
  // emulation; any architecture other than the two checked reads as x86.
  GetNativeSystemInfo(&system);
  const char* machine = "x86";
  if (system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64)
    machine = "x64";
  else if (system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_ARM64)
    machine = "arm64";
  return "Windows " + std::to_string(version.dwMajorVersion) + "." +
         std::to_string(version.dwMinorVersion) + "." + std::to_string(version.dwBuildNumber) +
         " (" + machine + ")";
}

const char* platformName() {
  return "windows";
}

}  // namespace duskmere::platform
