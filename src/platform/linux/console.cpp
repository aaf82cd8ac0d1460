/*
 * Console services for Linux: arguments pass through as the bytes given, and SIGINT or SIGTERM
 * call the one stored handler.
 */
#include "platform/console.h"

#include <signal.h>
#include <unistd.h>

namespace duskmere::platform {
namespace {

void (*stopHandler)() = nullptr;

void onSignal(int) {
  if (stopHandler != nullptr)
    stopHandler();
}

}  // namespace

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  // Skips the program name when there is one; with argc 0 the range is empty.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

bool standardOutputIsTerminal() {
  return ::isatty(STDOUT_FILENO) == 1;
}

void onStopRequest(void (*handler)()) {
  stopHandler = handler;
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace duskmere::platform
