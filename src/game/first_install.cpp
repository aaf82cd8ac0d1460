#include "game/first_install.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "config/constants.h"
#include "platform/process.h"
#include "platform/shortcut.h"
#include "update/download_transport.h"

namespace duskmere {

namespace {

bool equalIgnoringCase(const std::string& left, const std::string& right) {
  return std::equal(left.begin(), left.end(), right.begin(), right.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

// The launcher already runs from `target`: the same file, whatever the spelling of its path.
bool sameFile(const std::filesystem::path& self, const std::filesystem::path& target) {
  std::error_code error;
  return std::filesystem::equivalent(self, target, error) && !error;
}

bool copyLauncher(const std::filesystem::path& self, const std::filesystem::path& target) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (!fs::copy_file(self, target, fs::copy_options::overwrite_existing, error) || error)
    return false;
  fs::permissions(target, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add, error);
  return !error;
}

void createHomeShortcut(const std::filesystem::path& folder, const std::filesystem::path& target,
                        const std::vector<platform::ShortcutAction>& actions = {}) {
  if (folder.empty())
    return;
  // The applications folder of a fresh account may not exist yet.
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  platform::createShortcut(target, homeShortcutPath(folder), {}, kShortcutDescription, {}, actions);
}

}  // namespace

std::filesystem::path homeShortcutPath(const std::filesystem::path& folder) {
  return folder / (kProductFolderName + ".desktop");
}

std::string installFolderFor(const std::filesystem::path& chosen) {
  std::filesystem::path folder = chosen;
  // A picked "/games/" names the folder "games".
  if (!folder.has_filename() && folder.has_parent_path() && folder != folder.root_path())
    folder = folder.parent_path();
  if (equalIgnoringCase(folder.filename().string(), kProductFolderName))
    return folder.string();
  return (folder / kProductFolderName).string();
}

InstallOutcome installConfirm(const nlohmann::json& payload, InstallState& state,
                              const InstallPlaces& places) {
  std::string path = payload.value("path", std::string());
  if (path.empty())
    path = state.installPath;
  if (path.empty())
    return {};
  const std::filesystem::path target = std::filesystem::path(path) / kLauncherExeName;

  // Its shortcuts could not start it: refused before anything is made.
  if (!platform::shortcutCanTarget(target))
    return {true, kFolderNameNotUsableText, {}};
  if (!createParentDirectories(target))
    return {true, kFolderNotCreatedText, {}};
  // The "unknown" answer, all ones, is negative as a signed number and lets the install go on.
  const auto free = static_cast<std::int64_t>(places.freeBytesFor(path));
  if (free >= 0 && free < kInstallNeedBytes)
    return {true, kNotEnoughSpaceText, {}};
  if (!sameFile(places.self, target) && !copyLauncher(places.self, target))
    return {true, kLauncherNotCopiedText, {}};

  // The marker is a dot file, hidden like the original's hidden file. Failures here and with
  // the shortcuts leave a home that still works.
  std::ofstream(path + kHomeMarker, std::ios::binary | std::ios::trunc);
  createHomeShortcut(places.desktopDir, target);
  // The menu is where a player looks for a way to remove what this install made.
  createHomeShortcut(places.programsDir, target, {{"Uninstall", kUninstallSwitch}});
  state.installMode = false;
  return {true, {}, target};
}

void relaunchFromHome(const std::filesystem::path& launcher) {
  platform::startDetached({launcher, {kIgnoreInstancesSwitch}, {}}, launcher.parent_path());
  std::_Exit(0);
}

}  // namespace duskmere
