// Pointing the launcher at another game folder from its settings panel.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "config/settings_store.h"

namespace duskmere {

inline constexpr const char* kChooseGameFolderTitle = "Choose the Duskmere game folder";

// What the choice does in the rest of the launcher. Every member is set by the launcher.
struct GameFolderCalls {
  std::function<bool()> engineBusy;
  // The folder picker; nothing when cancelled.
  std::function<std::optional<std::filesystem::path>()> pickFolder;
  std::function<void()> pushGamePath;
  std::function<void(const nlohmann::json& status)> setStatus;
  std::function<void(const std::string& gamePath)> setEngineGamePath;
  // An update run (not a repair) in the new folder.
  std::function<void()> startUpdate;
};

// The page's "chooseGamePath". While the engine writes files only the current folder is sent
// again; otherwise the chosen folder (no check that a game is there) is stored and checked,
// updated or installed.
void chooseGamePath(SettingsStore& settings, const GameFolderCalls& calls);

}  // namespace duskmere
