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
