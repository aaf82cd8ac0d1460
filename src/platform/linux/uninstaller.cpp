#include "platform/uninstaller.h"

namespace duskmere::platform {

// The first install copies the launcher and writes its entries itself; no package manager
// knows of them.
bool systemRemovesLauncher() {
  return false;
}

}  // namespace duskmere::platform
