// How the launcher starts the game's Windows programs: through Wine unless they run here, in
// the launcher's own Wine prefix unless the player has chosen one.
#pragma once

#include <filesystem>

#include "platform/process.h"

namespace duskmere {

// The launcher's own Wine prefix, under its data folder.
std::filesystem::path launcherWinePrefix();

// The command that starts `exe`. Wine makes a missing prefix itself but not the folders above
// it, so those are made here.
platform::ProgramCommand gameCommand(const std::filesystem::path& exe,
                                     const std::filesystem::path& winePrefix);

}  // namespace duskmere
