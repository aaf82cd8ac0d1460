// Bringing one file up to date from a delta patch instead of its package: the local file is
// the patch's base, read through a memory map and never changed; the result goes to a fresh
// working file that the caller moves over the target once this has found it sound.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "update/delta_list.h"
#include "update/failure_cause.h"

namespace duskmere {

// What the file list says the result must be.
struct DeltaTarget {
  std::int64_t size = 0;
  std::string crc;  // CRC-32 as hex text
};

// Checks that `base` is the entry's base (size, CRC-32, SHA-256) and that `patch` is the
// entry's patch (size, SHA-256), then applies it into `working` and checks the result against
// `target` and the entry's target SHA-256. An empty cause on success; otherwise why (a base
// that is not the entry's is BaseMismatch, a patch or result that differs PackageMismatch),
// with no working file left behind.
FailureCause applyDelta(const std::filesystem::path& base, const std::filesystem::path& patch,
                        const DeltaEntry& entry, const DeltaTarget& target,
                        const std::filesystem::path& working);

// The zstd window (log2 of bytes) that keeps all of a base of `baseSize` reachable while a
// target of `targetSize` is decoded after it; the publisher makes patches with it and the
// decoder accepts no larger.
int deltaWindowLog(std::int64_t baseSize, std::int64_t targetSize);

}  // namespace duskmere
