// "-uninstall": removes the game files that the update runs installed into a folder, as listed
// in its unins.ini, and the folders that the removal empties; where the system has no
// uninstaller of its own, also everything the first install and the launcher made.
#pragma once

#include <filesystem>

namespace duskmere {

void uninstallGameFiles(const std::filesystem::path& folder);

// Where the launcher keeps what it made outside the game files.
struct LauncherPlaces {
  std::filesystem::path dataFolder;
  // Each empty when there is none.
  std::filesystem::path desktopDir;
  std::filesystem::path programsDir;
};

// The whole uninstall of the launcher home `folder`: its game files and the start-up
// registration (which alone would start the launcher again and bring the game back). Where
// the system has no uninstaller, also the launcher's copy and marks in `folder`, its
// shortcuts and its data folder; files the player put into the folder stay.
void uninstallLauncher(const std::filesystem::path& folder, const LauncherPlaces& places);

}  // namespace duskmere
