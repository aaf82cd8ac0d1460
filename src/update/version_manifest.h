// The signed version record of the update host: the latest game version, the latest launcher
// build with its size and digest, and the version of the full base package.
#pragma once

#include <cstdint>
#include <string>

#include "update/failure_cause.h"

namespace duskmere {

// This is the Linux launcher: it reads the launcher keys with the "_linux" suffix, so that it
// never takes the Windows build; both platforms share one record.
inline constexpr char kGameVersionKey[] = "game_version";
inline constexpr char kLauncherVersionKey[] = "launcher_version_linux";
inline constexpr char kLauncherChecksumKey[] = "launcher_checksum_linux";
inline constexpr char kLauncherSizeKey[] = "launcher_size_linux";
inline constexpr char kBaseVersionKey[] = "base_version";
// SHA-256 of the file lists the record stands for, so that no other signed list can be served
// in their place; absent from records of older publishers.
inline constexpr char kGameListDigestKey[] = "game_list_sha256";
inline constexpr char kBaseListDigestKey[] = "base_list_sha256";
// SHA-256 of the game version's delta patch list; absent when none was published.
inline constexpr char kDeltaListDigestKey[] = "delta_list_sha256";

struct VersionManifest {
  std::int32_t gameVersion = 0;  // below 1: the record is unusable
  std::int32_t launcherVersion = 0;
  std::string launcherChecksum;  // lowercase hex SHA-256 of the launcher, as written
  std::int64_t launcherSize = 0;
  std::int32_t baseVersion = 0;  // 0 when absent
  std::string gameListDigest{};  // lowercase hex; empty when the record binds no list
  std::string baseListDigest{};
  std::string deltaListDigest{};  // empty: the version has no delta patches
};

// Reads the top-level keys of a verified record; missing or malformed numbers read as 0.
// False (and `manifest` reset) when the text breaks the key-value grammar.
bool parseVersionManifest(const std::string& text, VersionManifest& manifest);

// Fetches `baseUrl` + "/latest.txt" and "/latest.sig", verifies and parses them. False when
// either download fails, the signature does not verify or the text does not parse; the
// outputs must not be used then, and `cause` (when given) says why.
bool fetchVersionManifest(const std::string& baseUrl, VersionManifest& manifest,
                          FailureCause* cause = nullptr);

}  // namespace duskmere
