/*
 * Runs the game folder choice through the given calls. While the engine is busy, the choice is
 * refused. Otherwise the chosen folder is saved, given to the engine, shown on the page, and
 * checked by an update run.
 */
#include "game/game_folder_choice.h"

namespace duskmere {

void chooseGamePath(SettingsStore& settings, const GameFolderCalls& calls) {
  if (calls.engineBusy()) {
    calls.pushGamePath();
    return;
  }
  const std::optional<std::filesystem::path> chosen = calls.pickFolder();
  if (!chosen)
    return;
  settings.gamePath = chosen->string();
  settings.save();
  // The engine gets the folder before the run starts, so the run works in the new folder.
  calls.setEngineGamePath(settings.gamePath);
  calls.pushGamePath();
  calls.setStatus({{"state", "checking"}});
  calls.startUpdate();
}

}  // namespace duskmere
