#include "app/uninstall.h"

#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "app/launch_switches.h"
#include "config/constants.h"
#include "config/path_text.h"
#include "game/first_install.h"
#include "platform/autostart.h"
#include "platform/uninstaller.h"
#include "update/file_manifest.h"
#include "update/installed_version.h"
#include "update/self_update_leftovers.h"

namespace duskmere {
namespace {

void removeQuietly(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::remove(path, error);  // a folder that is not empty stays
}

std::string listText(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  std::ostringstream text;
  text << stream.rdbuf();
  return text.str();
}

}  // namespace

void uninstallGameFiles(const std::filesystem::path& folder) {
  std::istringstream lines(listText(fileInFolder(folder, kUninstallList)));
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.empty())
      continue;
    // An entry that would leave the folder is not ours to delete.
    const auto path = localPathOf(folder, line);
    if (path.empty())
      continue;
    auto package = path;
    removeQuietly(package += ".gz");
    std::error_code error;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, error))) {
      removeQuietly(path);
    }
    // Folders on the way, deepest first; only those the deletions emptied disappear.
    for (auto separator = line.find_last_of("\\/"); separator != std::string::npos && separator > 0;
         separator = line.find_last_of("\\/", separator - 1)) {
      const auto parent = localPathOf(folder, line.substr(0, separator));
      if (!parent.empty() && std::filesystem::is_directory(parent, error))
        removeQuietly(parent);
    }
  }
  removeQuietly(fileInFolder(folder, kGameVersionFile));
  removeQuietly(fileInFolder(folder, kUninstallList));
}

void uninstallLauncher(const std::filesystem::path& folder, const LauncherPlaces& places) {
  // Asked before the game files go: the game executable is one of the signs of a home.
  const bool home = isInstalledLauncher(folder);
  uninstallGameFiles(folder);
  platform::disableAutostart(kAutostartName);
  if (platform::systemRemovesLauncher() || !home)
    return;
  for (const auto& shortcutFolder : {places.desktopDir, places.programsDir}) {
    if (!shortcutFolder.empty())
      removeQuietly(homeShortcutPath(shortcutFolder));
  }
  std::error_code error;
  if (!places.dataFolder.empty())
    std::filesystem::remove_all(places.dataFolder, error);
  cleanupSelfUpdateLeftovers(folder);
  removeQuietly(versionMarkFile(folder));
  removeQuietly(fileInFolder(folder, kInstallIncompleteMarker));
  removeQuietly(fileInFolder(folder, kHomeMarker));
  // A running executable's file can go; the process keeps it until it ends.
  removeQuietly(folder / kLauncherExeName);
  // The folder itself, when nothing of the player's is left in it.
  removeQuietly(folder);
}

}  // namespace duskmere
