// The launcher's own version, alone in this file: a build of the launcher under another number
// (the newer launcher the self-update is tested with) compiles this file with its own
// numbers, and its definitions take the place of these.
#include "config/constants.h"
#include "config/launcher_build_stamp.h"

#ifndef DUSKMERE_LAUNCHER_VERSION
#define DUSKMERE_LAUNCHER_VERSION 212
#define DUSKMERE_LAUNCHER_VERSION_TEXT "2.1.2"
#endif

#define DUSKMERE_TEXT_OF(x) #x
#define DUSKMERE_TEXT(x) DUSKMERE_TEXT_OF(x)

namespace duskmere {

// The number is read back from the stamp at start, so no linker can drop the stamp as unused
// and the executable always carries the number it runs with.
extern const char kLauncherBuildStamp[];
const char kLauncherBuildStamp[] =
    DUSKMERE_LAUNCHER_BUILD_STAMP_PREFIX DUSKMERE_TEXT(DUSKMERE_LAUNCHER_VERSION)
        DUSKMERE_LAUNCHER_BUILD_STAMP_END;
const int kLauncherVersion = launcherBuildNumber(kLauncherBuildStamp).value_or(0);
const std::string kLauncherVersionText = DUSKMERE_LAUNCHER_VERSION_TEXT;

}  // namespace duskmere
