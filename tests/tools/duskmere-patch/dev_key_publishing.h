// Publishing a test game with the development key, as the patcher tests set up their host.
#pragma once

#include <filesystem>

namespace duskmere::test {

// Publishes the list and packages of `source` below `root` as version `version`, as the base
// package of a full install when `base`. Fails the calling test when the publisher fails.
void publishFilesWithDevKey(const std::filesystem::path& source, const std::filesystem::path& root,
                            int version, bool base);

// Signs a version record below `root` naming `gameVersion` and `baseVersion`.
// With `launcherFile`, the record also announces that Linux launcher as `launcherVersion`.
void publishLatestWithDevKey(const std::filesystem::path& root, int gameVersion, int baseVersion,
                             const std::filesystem::path& launcherFile = {},
                             int launcherVersion = 0);

}  // namespace duskmere::test
