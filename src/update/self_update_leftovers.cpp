/*
 * Removes the self-update's leftover files beside the executable.
 */
#include "update/self_update_leftovers.h"

#include <system_error>

namespace duskmere {

void cleanupSelfUpdateLeftovers(const std::filesystem::path& appDir) {
  for (const char* name : {kOlderLauncherBackupName, kLauncherBackupName, kLauncherDownloadName}) {
    std::error_code error;
    // A missing file or a failed removal is ignored, so start goes on.
    std::filesystem::remove(appDir / name, error);
  }
}

}  // namespace duskmere
