/*
 * Finds working file names beside each target. fittedFileName adds a suffix within the name limit,
 * cutting a long name and adding a SHA-256 mark. scratchPathsOf first reserves every listed file
 * and its folders, then claims the package and temporary names for each entry.
 */
#include "update/scratch_paths.h"

#include <openssl/evp.h>

#include <cstdio>
#include <set>

#include "config/path_text.h"

namespace duskmere {
namespace {

constexpr std::size_t kMarkBytes = 17;  // "~" and 16 hex digits

// "~" and the hex of the first 8 digest bytes: 17 characters, as kMarkBytes counts.
std::string nameDigest(const std::string& name) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(name.data(), name.size(), digest, &length, EVP_sha256(), nullptr);
  std::string text = "~";
  for (unsigned int i = 0; i < 8 && i < length; ++i) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    text += pair;
  }
  return text;
}

// UTF-8 bytes of the form 10xxxxxx continue a character, so a cut before one would split that
// character.
bool isContinuationByte(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

struct NameClaims {
  std::set<std::filesystem::path> taken;

  // The first free working name for the target with this suffix; it is taken from then on.
  std::filesystem::path claim(const std::filesystem::path& target, const std::string& suffix) {
    const std::string name = utf8Of(target.filename());
    // If "a.txt.gz" is taken, attempt 1 tries "a.txt.1.gz", then "a.txt.2.gz" and so on.
    for (int attempt = 0;; ++attempt) {
      const std::string base = attempt == 0 ? name : name + "." + std::to_string(attempt);
      auto candidate = target.parent_path() / pathFromUtf8(fittedFileName(base, suffix));
      if (taken.insert(candidate).second)
        return candidate;
    }
  }
};

}  // namespace

std::string fittedFileName(const std::string& name, const std::string& suffix) {
  if (name.size() + suffix.size() <= kMaxFileNameBytes)
    return name + suffix;
  // With ".inflating" (10 bytes), keep is 255 - 10 - 17 = 228 bytes, so the whole name stays
  // within 255.
  std::size_t keep = kMaxFileNameBytes - suffix.size() - kMarkBytes;
  while (keep > 0 && isContinuationByte(name[keep]))
    --keep;
  return name.substr(0, keep) + nameDigest(name) + suffix;
}

std::filesystem::path defaultPackagePath(const std::filesystem::path& target) {
  return target.parent_path() / pathFromUtf8(fittedFileName(utf8Of(target.filename()), ".gz"));
}

std::vector<ScratchPaths> scratchPathsOf(const std::filesystem::path& gameFolder,
                                         const FileManifest& manifest) {
  NameClaims claims;
  std::vector<std::filesystem::path> targets;
  targets.reserve(manifest.size());
  // Every listed file and every folder on the way to one is out of reach for working names.
  for (const FileEntry& entry : manifest) {
    targets.push_back(localPathOf(gameFolder, entry.path));
    // Stops at the first path already taken, because its ancestors were inserted when it was.
    for (auto path = targets.back(); !path.empty() && path != gameFolder;
         path = path.parent_path()) {
      if (!claims.taken.insert(path).second)
        break;
    }
  }
  std::vector<ScratchPaths> paths(manifest.size());
  for (std::size_t i = 0; i < manifest.size(); ++i) {
    if (targets[i].empty())
      continue;
    // Package first, so that without a clash it matches defaultPackagePath.
    paths[i].package = claims.claim(targets[i], ".gz");
    paths[i].temporary = claims.claim(targets[i], ".inflating");
  }
  return paths;
}

}  // namespace duskmere
