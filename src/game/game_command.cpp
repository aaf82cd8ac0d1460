/*
 * Builds the command for a game program with the platform's Windows-program command. When that
 * command sets WINEPREFIX, the folders above the prefix are created, and a failure to create them
 * is ignored.
 */
#include "game/game_command.h"

#include <system_error>

#include "config/folders.h"

namespace duskmere {

std::filesystem::path launcherWinePrefix() {
  return dataDir() / "wine";
}

platform::ProgramCommand gameCommand(const std::filesystem::path& exe,
                                     const std::filesystem::path& winePrefix) {
  platform::ProgramCommand command = platform::windowsProgramCommand(exe, {}, winePrefix);
  for (const auto& [name, value] : command.environment)
    if (name == "WINEPREFIX") {
      std::error_code error;
      std::filesystem::create_directories(std::filesystem::path(value).parent_path(), error);
    }
  return command;
}

}  // namespace duskmere
