/*
 * Publishes a test game below a host root, signed with the development private key, through the
 * publishing library that the publishing tool uses. publishFilesWithDevKey lays out one version's
 * file list and packages. publishLatestWithDevKey signs the version record that points at them, so
 * the files are published first.
 */
#include "dev_key_publishing.h"

#include <gtest/gtest.h>

#include "duskmere-publish/publishing.h"

namespace duskmere::test {

void publishFilesWithDevKey(const std::filesystem::path& source, const std::filesystem::path& root,
                            int version, bool base) {
  publishing::FilesOptions options;
  options.keyFile = DUSKMERE_DEV_PRIVATE_KEY_FILE;
  options.source = source;
  options.root = root;
  options.version = version;
  options.base = base;
  // ASSERT_TRUE returns only from this helper. The calling test goes on unless it checks for a
  // fatal failure.
  ASSERT_TRUE(publishing::publishFiles(options).ok);
}

void publishLatestWithDevKey(const std::filesystem::path& root, int gameVersion, int baseVersion,
                             const std::filesystem::path& launcherFile, int launcherVersion) {
  publishing::LatestOptions latest;
  // An empty launcherFile and version 0, the header's defaults, are passed on unchanged.
  latest.launcherFile = launcherFile;
  latest.launcherVersion = launcherVersion;
  latest.keyFile = DUSKMERE_DEV_PRIVATE_KEY_FILE;
  latest.root = root;
  latest.gameVersion = gameVersion;
  latest.baseVersion = baseVersion;
  const auto result = publishing::publishLatest(latest);
  // On failure the publisher's error text goes into the test's failure message.
  ASSERT_TRUE(result.ok) << result.error;
}

}  // namespace duskmere::test
