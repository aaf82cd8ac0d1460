/*
 * Offers the first install only when the launcher's folder has neither a home marker nor the game,
 * and the stored game folder has no game either.
 */
#include "game/install_needed.h"

#include "config/constants.h"
#include "config/folders.h"

namespace duskmere {

bool installNeeded(const std::filesystem::path& appDir, const std::string& gamePath) {
  if (hasHomeMarker(appDir))
    return false;
  if (fileExists(appDir / kGameExe))
    return false;
  // The stored folder is skipped when it is the launcher's own folder, which the previous check
  // has already tested.
  if (!gamePath.empty() && gamePath != appDir.string() &&
      fileExists(std::filesystem::path(gamePath) / kGameExe))
    return false;
  return true;
}

}  // namespace duskmere
