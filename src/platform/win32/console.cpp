#include "platform/console.h"

#include <windows.h>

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

bool standardOutputIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

void onStopRequest(void (*handler)()) {
  stopHandler = handler;
  SetConsoleCtrlHandler(onControl, TRUE);
}

}  // namespace duskmere::platform
