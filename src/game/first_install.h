// First install: a launcher started from a download folder makes a folder of the player's
// choice its home (a copy of itself, the home marker and two shortcuts) and restarts there;
// the copy then installs the game through the normal update run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "game/install_state.h"

namespace duskmere {

// Free space a first install needs: 3400 MiB.
constexpr std::int64_t kInstallNeedBytes = 3565158400;

inline constexpr const char* kChooseInstallFolderTitle = "Choose where to install Duskmere";
inline constexpr const char* kFolderNotCreatedText =
    "That folder could not be created. Pick another location (e.g. under your user folder).";
inline constexpr const char* kNotEnoughSpaceText =
    "Not enough free space on this drive. Free up space or choose another drive.";
inline constexpr const char* kLauncherNotCopiedText =
    "The launcher could not be copied there. Try another location.";
inline constexpr const char* kFolderNameNotUsableText =
    "The desktop cannot start programs from a folder with that name (it is not UTF-8 text). "
    "Pick another location.";
inline constexpr const char* kShortcutDescription = "Play Duskmere";

// The shortcut the first install writes into a desktop or menu folder.
std::filesystem::path homeShortcutPath(const std::filesystem::path& folder);

// The install folder for a folder the player picked: kept when it is itself named
// "Duskmere" (in any case), else the "Duskmere" folder inside it.
std::string installFolderFor(const std::filesystem::path& chosen);

// Where the install copies from and where its shortcuts go.
struct InstallPlaces {
  // The running launcher.
  std::filesystem::path self;
  // Empty when there is none.
  std::filesystem::path desktopDir;
  std::filesystem::path programsDir;
  std::function<std::uint64_t(const std::filesystem::path& path)> freeBytesFor;
};

struct InstallOutcome {
  // False when there was no folder to install into; nothing was done.
  bool attempted = false;
  // One of the four texts above; empty when the new home is ready.
  std::string error;
  // The launcher copy to start, when the home is ready.
  std::filesystem::path launcher;
};

// The page's "installConfirm": its "path" (a string; another JSON type throws the JSON
// library's type error before anything is done), else the proposed installPath. Prepares
// the home and leaves the install screen; starting the copy is the caller's last step.
InstallOutcome installConfirm(const nlohmann::json& payload, InstallState& state,
                              const InstallPlaces& places);

// Starts the launcher copy in its new home with "-ignoreinstances" and ends this process at
// once, without any tear-down.
[[noreturn]] void relaunchFromHome(const std::filesystem::path& launcher);

}  // namespace duskmere
