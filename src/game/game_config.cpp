/*
 * Starts the game's settings program from the game folder with the same command builder as the
 * game, and builds the status shown when that start fails. Both functions derive the program path
 * the same way, so the status describes the program that was tried.
 */
#include "game/game_config.h"

#include "config/constants.h"
#include "config/folders.h"
#include "game/game_command.h"
#include "game/play_session.h"
#include "platform/process.h"

namespace duskmere {

namespace {

// The name carries its own separator.
std::filesystem::path configProgram(const std::string& gamePath) {
  return std::filesystem::path(gamePath) / kGameConfigExe;
}

}  // namespace

GameConfigStart openGameConfig(const std::string& gamePath,
                               const std::filesystem::path& winePrefix) {
  const std::filesystem::path program = configProgram(gamePath);
  // Checked first, so an absent program gives Missing rather than a failed start.
  if (!fileExists(program))
    return GameConfigStart::Missing;
  return platform::startDetached(gameCommand(program, winePrefix), program.parent_path())
             ? GameConfigStart::Started
             : GameConfigStart::Failed;
}

nlohmann::json gameConfigFailedStatus(const std::string& gamePath,
                                      const std::filesystem::path& winePrefix) {
  const std::filesystem::path program = configProgram(gamePath);
  return gameStartFailedStatus(
      platform::runsThroughWine(gameCommand(program, winePrefix), program));
}

}  // namespace duskmere
