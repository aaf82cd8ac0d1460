// The game's own settings program, started from the launcher's settings panel.
#pragma once

#include <filesystem>
#include <string>

namespace duskmere {

// Starts UserData/config.exe of the game folder in its own folder, without waiting for it;
// nothing when it is not there. False when it was not started.
bool openGameConfig(const std::string& gamePath, const std::filesystem::path& winePrefix);

}  // namespace duskmere
