/*
 * Derives the launcher's folders from the executable's location and the platform's known folders.
 * Each call asks the platform again and nothing is cached. Per-user data goes under the local
 * application data folder when the platform gives one, else beside the executable. dataDir creates
 * its folder on every call, so uiDir and the settings file always have a parent to write into.
 * freeBytesFor climbs toward the root until a free-space query succeeds.
 */
#include "config/folders.h"

#include "config/constants.h"
#include "config/path_text.h"
#include "platform/files.h"

namespace duskmere {

std::filesystem::path exePath() {
  return platform::executablePath();
}

std::filesystem::path appDir() {
  return exePath().parent_path();
}

std::filesystem::path dataDir() {
  const auto localAppData = platform::knownFolder(platform::KnownFolder::LocalAppData);
  // Without a local application data folder, data stays beside the executable: an executable at
  // /opt/x/launcher gives /opt/x/.launcher.
  const auto folder = localAppData ? *localAppData / "DuskmereLauncher" : appDir() / ".launcher";
  platform::createDirectory(folder);
  return folder;
}

std::filesystem::path uiDir() {
  return dataDir() / "app";
}

std::filesystem::path defaultInstallDir() {
  const auto localAppData = platform::knownFolder(platform::KnownFolder::LocalAppData);
  // Here an empty known folder counts as absent, while dataDir only checks that one was returned.
  const auto base = (localAppData && !localAppData->empty()) ? *localAppData : appDir();
  return base / "Programs" / kProductFolderName;
}

std::filesystem::path desktopDir() {
  return platform::knownFolder(platform::KnownFolder::Desktop).value_or(std::filesystem::path());
}

std::filesystem::path startMenuProgramsDir() {
  return platform::knownFolder(platform::KnownFolder::Programs).value_or(std::filesystem::path());
}

std::string lastPathComponent(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

bool fileExists(const std::filesystem::path& path) {
  return platform::isFile(path);
}

bool hasHomeMarker(const std::filesystem::path& appDir) {
  return fileExists(fileInFolder(appDir, kHomeMarker));
}

std::uint64_t freeBytesFor(const std::filesystem::path& path) {
  // The root folder is the last ancestor of an absolute path: its own parent.
  for (std::filesystem::path remaining = path; !remaining.empty();) {
    if (const auto bytes = platform::freeBytesForCaller(remaining))
      return *bytes;
    auto parent = remaining.parent_path();
    if (parent == remaining)
      break;
    remaining = std::move(parent);
  }
  // Reached for an empty path, or when every query up to the root failed.
  return kFreeBytesUnknown;
}

}  // namespace duskmere
