// libFuzzer target: the version record's parser (the key-value grammar and the record's keys)
// on any bytes a host could sign.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "update/version_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  duskmere::VersionManifest manifest;
  manifest.gameVersion = 7;
  if (!duskmere::parseVersionManifest(text, manifest)) {
    // A rejected record leaves nothing behind that a caller could use by mistake.
    if (manifest.gameVersion != 0 || !manifest.launcherChecksum.empty() ||
        !manifest.gameListDigest.empty())
      std::abort();
  }
  return 0;
}
