// The game's own settings program, started from the launcher's settings panel.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace duskmere {

enum class GameConfigStart { Started, Missing, Failed };

// Starts UserData/config.exe of the game folder in its own folder, without waiting for it;
// nothing when it is not there.
[[nodiscard]] GameConfigStart openGameConfig(const std::string& gamePath,
                                             const std::filesystem::path& winePrefix);

// What the player is told when the settings program could not be started: what Play says of
// the game, since the same Wine starts both.
nlohmann::json gameConfigFailedStatus(const std::string& gamePath,
                                      const std::filesystem::path& winePrefix);

}  // namespace duskmere
