// The game folder's one owner: the stored setting and the engine's copy change together, here
// and nowhere else.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "config/settings_store.h"
#include "game/game_folder_choice.h"
#include "update/update_engine.h"

namespace duskmere {

class GameFolder {
 public:
  // The folder picker, opened at `initial`; nothing when cancelled.
  using PickFolder =
      std::function<std::optional<std::filesystem::path>(const std::string& initial)>;

  // `pushGamePath` and `setStatus` show the folder and the status on the page.
  GameFolder(SettingsStore& settings, UpdateEngine& engine, PickFolder pickFolder,
             std::function<void()> pushGamePath,
             std::function<void(const nlohmann::json& status)> setStatus);

  // The settings were loaded: the engine works in the stored folder.
  void settingsLoaded();
  // UI thread: the page's "chooseGamePath".
  void choose();

 private:
  SettingsStore& settings_;
  UpdateEngine& engine_;
  GameFolderCalls calls_;
};

}  // namespace duskmere
