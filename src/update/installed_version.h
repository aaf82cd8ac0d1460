// What a game folder records about its installation: the installed version and the list of
// installed files that the uninstaller removes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "update/file_manifest.h"

namespace duskmere {

// The folder's version file, and the file that keeps the highest version it has reached.
std::filesystem::path installedVersionFile(const std::filesystem::path& gameFolder);
std::filesystem::path versionMarkFile(const std::filesystem::path& gameFolder);

// The version in the folder's version file; 0 when it is missing, empty or malformed.
std::int32_t readInstalledVersion(const std::filesystem::path& gameFolder);

// Replaces the version file's content with the decimal version.
[[nodiscard]] bool writeInstalledVersion(const std::filesystem::path& gameFolder,
                                         std::int32_t version);

// The highest game version the folder has reached; 0 when none is recorded. It is kept beside
// the version file, which an update sets to 0 while it runs.
std::int32_t readVersionMark(const std::filesystem::path& gameFolder);

// Raises the recorded highest version to `version`; a lower one leaves it as it is.
[[nodiscard]] bool raiseVersionMark(const std::filesystem::path& gameFolder, std::int32_t version);

// The lines of the uninstall list, carriage returns and empty lines left out, in file order.
std::vector<std::string> readInstalledPaths(const std::filesystem::path& gameFolder);

// The version the folder completely holds: its version file, or while an update has set that
// to 0, the highest version it reached.
std::int32_t completeVersionOf(const std::filesystem::path& gameFolder);

// The bytes the listed installed files take now; files the player added are not counted.
std::int64_t installedSizeOf(const std::filesystem::path& gameFolder);

// The uninstall list: every path an install or update wrote, one a line.
std::filesystem::path uninstallListOf(const std::filesystem::path& gameFolder);

// Appends every listed path that is not yet a line of the uninstall list, in list order.
[[nodiscard]] bool recordInstalledPaths(const std::filesystem::path& gameFolder,
                                        const FileManifest& manifest);

}  // namespace duskmere
