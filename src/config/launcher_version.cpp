// The launcher's own version, alone in this file: a build of the launcher under another number
// (the newer launcher the self-update is tested with) compiles this file with its own
// numbers, and its definitions take the place of these.
#include "config/constants.h"

#ifndef DUSKMERE_LAUNCHER_VERSION
#define DUSKMERE_LAUNCHER_VERSION 212
#define DUSKMERE_LAUNCHER_VERSION_TEXT "2.1.2"
#endif

namespace duskmere {

const int kLauncherVersion = DUSKMERE_LAUNCHER_VERSION;
const std::string kLauncherVersionText = DUSKMERE_LAUNCHER_VERSION_TEXT;

}  // namespace duskmere
