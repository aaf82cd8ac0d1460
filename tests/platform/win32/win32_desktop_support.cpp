/*
 * Helpers for the Windows desktop tests. They build per-run instance names, start
 * instance_helper.exe from this test program's own folder, read its exit code within the shared
 * event limit, and count top-level windows of a class through EnumWindows.
 */
#include "win32_desktop_support.h"

#include <atomic>
#include <chrono>

#include "support/wait.h"

namespace duskmere::test {

using platform::win32::Handle;
using platform::win32::wide;

// Process id, tick count and a per-process counter keep names apart across runs and within one
// run, for example "DuskmereTest{1234-5678901-1}" and then "...-2}".
std::string uniqueInstanceName() {
  static std::atomic<int> counter = 0;
  return "DuskmereTest{" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(GetTickCount64()) + "-" + std::to_string(++counter) + "}";
}

Handle startInstanceHelper(const std::string& arguments) {
  std::wstring self(MAX_PATH, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  const std::wstring helper =
      self.substr(0, self.find_last_of(L"\\/") + 1) + L"instance_helper.exe";
  // The helper path is quoted so that a folder with spaces stays one argument. The command line is
  // passed as a mutable buffer because CreateProcessW may write into it.
  std::wstring commandLine = L"\"" + helper + L"\" " + wide(arguments);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(helper.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process))
    return {};
  CloseHandle(process.hThread);
  return Handle(process.hProcess);
}

DWORD exitCodeOf(const Handle& process) {
  const auto limit = static_cast<DWORD>(kEventLimit.count());
  if (!process || WaitForSingleObject(process.get(), limit) != WAIT_OBJECT_0)
    return STILL_ACTIVE;
  DWORD code = STILL_ACTIVE;
  GetExitCodeProcess(process.get(), &code);
  return code;
}

namespace {

struct ClassSearch {
  std::wstring name;
  int found = 0;
};

BOOL CALLBACK countWindowOfClass(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<ClassSearch*>(data);
  wchar_t className[256] = {};
  GetClassNameW(window, className, 256);
  if (search->name == className)
    ++search->found;
  // Returning TRUE every time makes EnumWindows visit all top-level windows, so every match is
  // counted.
  return TRUE;
}

}  // namespace

int windowsOfClass(const std::string& name) {
  ClassSearch search{wide(name)};
  EnumWindows(countWindowOfClass, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace duskmere::test
