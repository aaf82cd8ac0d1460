// A launcher in miniature for the single-instance tests: "instance_helper NAME MODE [SWITCH]"
// with MODE shown, hidden or minimised. A later start with the same NAME hands over to the
// first and ends with 0, unless SWITCH is -ignoreinstances. Its window closes the program.
#include <string>

#include "platform/instance.h"
#include "platform/main_loop.h"
#include "platform/main_window.h"

int main(int argc, char** argv) {
  using namespace duskmere::platform;
  if (argc < 3)
    return 2;
  const std::string name = argv[1];
  const std::string mode = argv[2];
  const bool ignoreInstances = argc > 3 && std::string(argv[3]) == "-ignoreinstances";
  if (!ignoreInstances && anotherInstanceRunning(name, {})) {
    requestInstanceRaise(name, {});
    return 0;
  }
  if (!initToolkit())
    return 3;
  InstanceLockHandle lock;
  if (!ignoreInstances && !(lock = holdInstanceLock(name, {}, {})))
    return 4;
  MainWindowLook look;
  look.windowClass = name;
  MainWindowHandle window = createMainWindow(look, mode == "shown", [] { quitMainLoop(0); });
  if (!window)
    return 5;
  if (mode == "minimised")
    minimizeMainWindow(*window);
  openMessageQueue([](const Message&) {});
  return runMainLoop();
}
