// libFuzzer target: the file list's parser on any bytes a host could sign, and the working
// names of an update for the list it yields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "update/file_manifest.h"
#include "update/scratch_paths.h"

namespace {

bool inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const auto relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const duskmere::FileManifest manifest = duskmere::parseFileManifest(text);
  const std::filesystem::path folder = "/games/Duskmere";
  std::set<std::filesystem::path> listed;
  for (const auto& entry : manifest) {
    // Every accepted path names a file inside the game folder.
    const auto target = duskmere::localPathOf(folder, entry.path);
    if (target.empty() || !inside(target, folder) || entry.packageSha256.size() > 64)
      std::abort();
    for (const char c : entry.crc) {
      if (c >= 'a' && c <= 'z')
        std::abort();
    }
    listed.insert(target);
  }
  // No working name is a listed file, and none fits worse than its listed name.
  for (const auto& paths : duskmere::scratchPathsOf(folder, manifest)) {
    for (const auto& path : {paths.package, paths.temporary}) {
      if (listed.count(path) > 0 || !inside(path, folder))
        std::abort();
    }
  }
  return 0;
}
