// The signed list of one game version's delta patches: for a file of that version, a patch
// made against an older copy of it (its base), named by the base's size, CRC-32 and SHA-256.
// A file may have several, one per older copy the publisher was given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "update/failure_cause.h"

namespace duskmere {

// Beside checksums.txt in the version's folder.
inline constexpr char kDeltaListFile[] = "/deltas.txt";
inline constexpr char kDeltaListSig[] = "/deltas.sig";

// The largest base (and target) a patch is made for or applied to. The decoder keeps a window
// covering base and target, 1 GiB at most: the largest window a 32-bit decoder takes, and far
// more memory than a player should lend a patch. Larger files take their package.
inline constexpr std::int64_t kLargestDeltaFile = std::int64_t(512) * 1024 * 1024;

struct DeltaEntry {
  std::string path;  // as in the file list
  std::int64_t baseSize = 0;
  std::string baseCrc;     // eight hex digits, upper case
  std::string baseSha256;  // lowercase hex
  std::int64_t deltaSize = 0;
  std::string deltaSha256;
  std::string targetSha256;
};

using DeltaList = std::vector<DeltaEntry>;

// One line of the list, tab-separated, ending in a line feed.
std::string deltaListLine(const DeltaEntry& entry);

// Where a patch is served, below the version's folder: "deltas/<base SHA-256>/<path>.zst".
// Named by its base, so that one made from an older version never overwrites another's.
std::string deltaDownloadPathOf(const DeltaEntry& entry);

// Parses a verified list; malformed lines (a piece missing, a path that would leave the game
// folder, a negative or oversized size, a CRC or digest that is not one) are dropped.
DeltaList parseDeltaList(const std::string& text);

// Checks a downloaded list against its detached signature (the launcher's keys) and, when
// `expectedDigest` is given, against the version record's digest of it; the parsed list when
// both hold, else nothing with `cause` saying why. `where` names the list in the cause.
std::optional<DeltaList> verifyDeltaList(const std::string& text, const std::string& signature,
                                         const std::string& expectedDigest,
                                         const std::string& where, FailureCause* cause);

// Fetches `listBaseUrl` + "/deltas.txt" and its signature and verifies them as above.
std::optional<DeltaList> fetchDeltaList(const std::string& listBaseUrl,
                                        const std::string& expectedDigest, FailureCause* cause);

// The entry of `path` made against the base of this size and CRC-32, if any: the cheap
// checks that pick the candidate before its base SHA-256 is computed.
const DeltaEntry* findDelta(const DeltaList& list, const std::string& path, std::int64_t baseSize,
                            const std::string& baseCrc);

}  // namespace duskmere
