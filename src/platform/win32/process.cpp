#include "platform/process.h"

#include <map>
#include <mutex>
#include <thread>

#include "platform/win32/text.h"

namespace duskmere::platform {
namespace {

// Started processes by id until waited for: the handle keeps the exit code readable.
std::mutex startedMutex;
std::map<int, win32::Handle>& started() {
  static std::map<int, win32::Handle> processes;
  return processes;
}

// One argument as the C runtime splits a command line back: quoted when it has blanks or
// quotes, backslashes before a quote (or the closing quote) doubled.
std::wstring quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
    return argument;
  std::wstring text = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    text.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    text.push_back(c);
  }
  text.append(backslashes * 2, L'\\');
  return text + L"\"";
}

// The launcher's environment with `extra` set over it, as CreateProcessW takes it: sorted
// NAME=value strings, each ended by a zero, then a final zero. Names match ignoring case.
std::wstring childEnvironment(const std::vector<std::pair<std::string, std::string>>& extra) {
  auto lessIgnoringCase = [](const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) ==
           CSTR_LESS_THAN;
  };
  std::map<std::wstring, std::wstring, decltype(lessIgnoringCase)> variables(lessIgnoringCase);
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
      const std::wstring variable = entry;
      // Entries such as "=C:=C:\games" (the drive's folder) start with '='.
      const auto equals = variable.find(L'=', 1);
      if (equals != std::wstring::npos)
        variables[variable.substr(0, equals)] = variable.substr(equals + 1);
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : extra)
    variables[win32::wide(name)] = win32::wide(value);
  std::wstring block;
  for (const auto& [name, value] : variables)
    block += name + L"=" + value + L'\0';
  return block + L'\0';
}

std::optional<ProcessId> spawn(const ProgramCommand& command,
                               const std::filesystem::path& workingFolder, DWORD flags) {
  if (command.program.empty())
    return std::nullopt;
  // A relative path names a program from the launcher's folder, not the child's.
  const bool searchPath = !command.program.has_parent_path();
  const std::filesystem::path program =
      searchPath ? command.program : std::filesystem::absolute(command.program);
  std::wstring line = quoted(program.wstring());
  for (const auto& argument : command.arguments)
    line += L" " + quoted(win32::wide(argument));
  std::wstring environment = childEnvironment(command.environment);
  const std::wstring folder =
      workingFolder.empty() ? std::wstring() : std::filesystem::absolute(workingFolder).wstring();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // Without an application name CreateProcessW searches the folders of PATH for the program.
  if (!CreateProcessW(searchPath ? nullptr : program.c_str(), line.data(), nullptr, nullptr, FALSE,
                      flags | CREATE_UNICODE_ENVIRONMENT, environment.data(),
                      folder.empty() ? nullptr : folder.c_str(), &startup, &process))
    return std::nullopt;
  CloseHandle(process.hThread);
  const int id = int(process.dwProcessId);
  std::lock_guard lock(startedMutex);
  started()[id] = win32::Handle(process.hProcess);
  return ProcessId{id};
}

}  // namespace

std::optional<ProcessId> startProcess(const ProgramCommand& command,
                                      const std::filesystem::path& workingFolder) {
  return spawn(command, workingFolder, 0);
}

std::optional<int> waitForProcess(ProcessId process) {
  win32::Handle handle;
  {
    std::lock_guard lock(startedMutex);
    const auto found = started().find(process.value);
    if (found == started().end())
      return std::nullopt;
    handle = std::move(found->second);
    started().erase(found);
  }
  DWORD code = 0;
  if (WaitForSingleObject(handle.get(), INFINITE) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(handle.get(), &code))
    return std::nullopt;
  return int(code);
}

bool startDetached(const ProgramCommand& command, const std::filesystem::path& workingFolder) {
  // Its own process group, so that it outlives a launcher that ends right after starting it.
  const auto process = spawn(command, workingFolder, CREATE_NEW_PROCESS_GROUP);
  if (!process)
    return false;
  std::lock_guard lock(startedMutex);
  started().erase(process->value);
  return true;
}

ProgramCommand windowsProgramCommand(const std::filesystem::path& exe,
                                     const std::vector<std::string>& arguments,
                                     const std::filesystem::path&) {
  return {exe, arguments, {}};
}

bool runsThroughWine(const ProgramCommand&, const std::filesystem::path&) {
  return false;
}

}  // namespace duskmere::platform
