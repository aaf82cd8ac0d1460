#include "platform/console.h"

#include <windows.h>
// Needs windows.h before it.
#include <shellapi.h>

#include "platform/win32/text.h"

namespace duskmere::platform {
namespace {

void (*stopHandler)() = nullptr;

// Runs on a thread the system starts. Ctrl-C and Ctrl-Break are handled (the program goes on
// to stop cleanly); closing the window or logging off ends the process once this returns.
BOOL WINAPI onControl(DWORD event) {
  if (stopHandler != nullptr)
    stopHandler();
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

}  // namespace

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr)
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i)
    arguments.push_back(win32::narrow(wide[i]));
  LocalFree(wide);
  return arguments;
}

bool standardOutputIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

void onStopRequest(void (*handler)()) {
  stopHandler = handler;
  SetConsoleCtrlHandler(onControl, TRUE);
}

}  // namespace duskmere::platform
