#include "game/game_config.h"

#include "config/constants.h"
#include "config/folders.h"
#include "game/game_command.h"

namespace duskmere {

bool openGameConfig(const std::string& gamePath, const std::filesystem::path& winePrefix) {
  // The name carries its own separator.
  const std::filesystem::path program = std::filesystem::path(gamePath) / kGameConfigExe;
  if (!fileExists(program))
    return false;
  return platform::startDetached(gameCommand(program, winePrefix), program.parent_path());
}

}  // namespace duskmere
