// Files a launcher self-update writes beside the executable, and their removal at the next
// start.
#pragma once

#include <filesystem>

namespace duskmere {

// Beside the executable while the new build is downloaded and checked, and the running build
// kept during the swap (until the next start removes it).
inline constexpr char kLauncherDownloadName[] = "latest_launcher.download";
inline constexpr char kLauncherBackupName[] = "old_launcher.bak";
// A backup under this name is removed at start too.
inline constexpr char kOlderLauncherBackupName[] = "old_ostrel.bak";

// Deletes those three in `appDir`, ignoring every error.
void cleanupSelfUpdateLeftovers(const std::filesystem::path& appDir);

}  // namespace duskmere
