// Brings the files the scan marked into the game folder: download each gzip package beside its
// target (resuming a partial one) or, when it is small, into memory, check its SHA-256 against
// the list, inflate it over the target and remove it. Several packages download and are
// verified at once while those that arrived are inflated on another thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "update/failure_cause.h"
#include "update/file_manifest.h"
#include "update/inflate_file.h"
#include "update/update_engine.h"

namespace duskmere {

struct FetchResult {
  // False when the run was stopped; the counts then cover the files handled so far.
  bool finished = true;
  // Every failed file; the ones whose cause is the local disk also count in failedWrites.
  std::int32_t failedDownloads = 0;
  std::int32_t failedWrites = 0;
  // Files whose verified package unpacked to another size or CRC-32 than listed (also counted
  // in failedDownloads).
  std::int32_t failedContentChecks = 0;
  // Several files in a row could not be downloaded, so the remaining ones were not tried.
  bool hostGaveUp = false;
  // Why the first file of the kind that decides the run's error failed: a disk failure before a
  // content mismatch before a failed download.
  FailureCause cause{};
};

// Packages listed smaller than this are received into memory and inflated from there, with no
// ".gz" written, read back and removed; a transfer of one that is cut short starts from 0 again.
// Measured with installs from nginx on loopback (2 cores): a 1,000-file game of packages up to
// 21 KB took 0.29 s of CPU through package files and 0.21 s with any threshold above them; a
// 40 MB game (packages with a 32 KB median) took 0.140 s, 0.121 s at 48 KiB and 0.118 s at
// 256 KiB. Above this the gain is lost in the noise while a cut costs more and each of the two
// packages held at once grows.
constexpr std::int64_t kInMemoryPackageBytes = 48 * 1024;

// Package transfers in flight at once, each on its own connection to the update host: a build
// constant (DUSKMERE_PARALLEL_TRANSFERS), 6 unless the build says otherwise. At 50 ms round-trip
// time a transfer of a small package is mostly waiting, so a first install of many small files
// is bound by round trips, not bandwidth; bench/README.md has the measurements behind the number.
//
// Memory held for packages is bounded by this many packages being received into memory (each
// below kInMemoryPackageBytes) plus the unpacking queue's 256 KiB: with 6 transfers at most
// 6 x 48 + 256 = 544 KiB. On disk, each transfer of a large package keeps its package file
// (resumable), plus at most one package file waiting or being unpacked.
extern const int kParallelTransfers;

// Where the package of the list path `listPath` is served, below the list base URL.
std::string packageUrlOf(const std::string& listBaseUrl, const std::string& listPath);

// The compressed copy kept beside the target until it has been inflated, when no listed name is
// in the way (fetchFiles then picks another).
std::filesystem::path packagePathOf(const std::filesystem::path& gameFolder,
                                    const std::string& listPath);

// Fetches every entry marked needsDownload, starting transfers in list order, up to
// kParallelTransfers at once (one at first, one more for each package that arrives, back to one
// after a failed download, fewer for the rest of the run when the host refuses connections);
// sets failed and errorText on the entries that could not be brought in. A stop ends every
// transfer and lets the packages already handed over be inflated before this returns.
FetchResult fetchFiles(UpdateEngine& engine, const std::string& listBaseUrl,
                       const std::filesystem::path& gameFolder, FileManifest& manifest,
                       std::int32_t needCount, std::int64_t needBytes);

// After a finished run: removes the files being unpacked that a killed run left, and the
// packages of files that are current; packages of files still to be fetched stay.
void removeScratchLeftovers(const std::filesystem::path& gameFolder, const FileManifest& manifest);

}  // namespace duskmere
