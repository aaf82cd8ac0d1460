/*
 * Connects the folder choice to the stored settings and the update engine. The constructor binds
 * each GameFolderCalls member to the engine or to a given callback, and choose passes them to
 * chooseGamePath. The lambdas capture this, so the object must stay at its address.
 */
#include "game/game_folder.h"

#include <utility>

namespace duskmere {

GameFolder::GameFolder(SettingsStore& settings, UpdateEngine& engine, PickFolder pickFolder,
                       std::function<void()> pushGamePath,
                       std::function<void(const nlohmann::json& status)> setStatus)
    : settings_(settings), engine_(engine) {
  calls_.engineBusy = [this] { return engine_.busy(); };
  // The picker opens at the current game folder, read at each call.
  calls_.pickFolder = [this, pick = std::move(pickFolder)] { return pick(settings_.gamePath); };
  calls_.pushGamePath = std::move(pushGamePath);
  calls_.setStatus = std::move(setStatus);
  calls_.setEngineGamePath = [this](const std::string& gamePath) { engine_.setGamePath(gamePath); };
  calls_.startUpdate = [this] { engine_.start(false); };
}

void GameFolder::settingsLoaded() {
  engine_.setGamePath(settings_.gamePath);
}

void GameFolder::choose() {
  chooseGamePath(settings_, calls_);
}

}  // namespace duskmere
