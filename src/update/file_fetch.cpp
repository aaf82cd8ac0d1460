#include "update/file_fetch.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/guarded_files.h"
#include "update/download_transport.h"
#include "update/scratch_paths.h"
#include "update/signed_document.h"

namespace duskmere {
namespace {

constexpr int kMaxPasses = 6;
// Files in a row whose download failed before the fetch stops trying the host: a host that is
// gone would otherwise cost a stall period for every remaining file.
constexpr int kMaxFailedInARow = 3;

const std::string kCouldNotWrite = "could not write file";
const std::string kDownloadFailed = "download failed";
const std::string kCouldNotOpen = "could not open for verification";
const std::string kVerificationFailed = "verification failed";
const std::string kDecompressionFailed = "decompression failed";
const std::string kContentMismatch = "unpacked file does not match the list";

// Escapes every byte outside the unreserved set (and "/"), so that a file name with spaces or
// other such characters still makes a valid request; the host decodes it back.
std::string escapedUrlPath(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  for (const char character : path) {
    const auto byte = static_cast<unsigned char>(character);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
        (byte >= '0' && byte <= '9') || character == '-' || character == '.' || character == '_' ||
        character == '~' || character == '/') {
      escaped += character;
    } else {
      escaped += '%';
      escaped += kHex[byte >> 4];
      escaped += kHex[byte & 0x0F];
    }
  }
  return escaped;
}

// Size of the package on disk, -1 when there is none. Anything but a regular file there (a
// link, a FIFO) is never followed or opened: it is removed.
std::int64_t packageSize(const std::filesystem::path& package) {
  if (platform::entryKindAt(package) == platform::EntryKind::Other)
    platform::removeUnlessFolder(package);
  return platform::regularFileSize(package);
}

void removePackage(const std::filesystem::path& package) {
  platform::removeUnlessFolder(package);
}

// The digest of the package, read only as the regular file it must be; "" when it cannot be.
std::string packageDigest(const std::filesystem::path& package) {
  const platform::FileStream file =
      platform::streamOf(platform::openRegularFile(package, platform::FileAccess::Read), "rb");
  return file ? sha256StreamHex(file.get()) : "";
}

// Takes back bytes counted for a package that is being dropped or re-requested.
void takeBack(std::atomic<std::int64_t>& counter, std::int64_t bytes) {
  if (bytes <= 0)
    return;
  std::int64_t current = counter.load();
  while (!counter.compare_exchange_weak(current, std::max<std::int64_t>(0, current - bytes))) {
  }
}

enum class PackageState { Downloaded, Failed, Stopped };

struct FileFetch {
  UpdateEngine& engine;
  FetchResult& result;
  FileEntry& entry;
  const std::string url;
  const std::filesystem::path package;
  const std::filesystem::path temporary;
  // The package holds bytes from before this fetch started it from 0: they may be stale.
  bool resumed = false;
  // Why the last transfer of the package failed.
  FailureCause transferCause{};

  void fail(const std::string& text, bool localDisk, const FailureCause& cause) {
    const bool decides = localDisk ? result.failedWrites == 0
                         : text == kContentMismatch
                             ? result.failedWrites == 0 && result.failedContentChecks == 0
                             : result.failedDownloads == 0;
    if (decides)
      result.cause = cause;
    entry.failed = true;
    entry.errorText = text;
    result.failedDownloads += 1;
    if (localDisk)
      result.failedWrites += 1;
  }

  // Brings the package to its listed size: at most six passes, resuming what is on disk.
  PackageState download() {
    RunProgress& progress = engine.progress();
    for (int pass = 0; pass < kMaxPasses; ++pass) {
      std::int64_t size = packageSize(package);
      if (size > entry.compressedSize) {
        // Longer than listed, e.g. after a range request was answered with the whole file.
        removePackage(package);
        size = -1;
      }
      // A complete package left by an earlier run counts as resumed too: it may belong to an
      // older version of the file.
      resumed = size > 0;
      // Bytes already present count as done, and are taken back if they are dropped.
      if (resumed)
        progress.bytesDone += size;
      if (size == entry.compressedSize)
        return PackageState::Downloaded;
      const std::int64_t offset = resumed ? size : 0;
      switch (downloadToFile(url, package, &progress.currentFileBytes, &progress.bytesDone, offset,
                             entry.compressedSize, &transferCause)) {
        case DownloadResult::Ok:
          return PackageState::Downloaded;
        case DownloadResult::CannotOpenFile:
        case DownloadResult::WriteFailed:
          fail(kCouldNotWrite, true, transferCause);
          return PackageState::Failed;
        case DownloadResult::Failed:
          if (!resumed) {
            fail(kDownloadFailed, false, transferCause);
            return PackageState::Failed;
          }
          // The earlier part may be stale or the host refused the range: start over from 0.
          takeBack(progress.bytesDone, std::max<std::int64_t>(0, packageSize(package)));
          removePackage(package);
          break;
        case DownloadResult::Cancelled:
          if (engine.cancelRequested())
            return PackageState::Stopped;
          // A pause, or one already lifted before this transfer noticed it: both wait (the
          // latter returns at once) and continue from the partial size.
          takeBack(progress.bytesDone, std::max<std::int64_t>(0, packageSize(package)));
          if (!engine.waitWhilePaused())
            return PackageState::Stopped;
          break;
      }
    }
    fail(kDownloadFailed, false,
         transferCause.empty()
             ? FailureCause{FailureKind::Transport, 0, requestAddress(url),
                            "no complete download in " + std::to_string(kMaxPasses) + " attempts"}
             : transferCause);
    return PackageState::Failed;
  }

  FailureCause unreadable() const {
    return readFailure(package.string(), "cannot be read for verification", errno);
  }
  FailureCause mismatch(const std::string& digest) const {
    return {FailureKind::PackageMismatch, 0, requestAddress(url),
            "SHA-256 " + digest + " differs from the list's " + entry.packageSha256};
  }

  // The package matches its listed digest; a mismatching one is removed.
  bool packageVerified(const std::string& digest) {
    if (entry.packageSha256.size() == 64 && digest == entry.packageSha256)
      return true;
    takeBack(engine.progress().bytesDone, std::max<std::int64_t>(0, packageSize(package)));
    removePackage(package);
    return false;
  }

  // False when the run was stopped.
  bool run(const std::filesystem::path& target) {
    switch (download()) {
      case PackageState::Stopped:
        return false;
      case PackageState::Failed:
        return true;
      case PackageState::Downloaded:
        break;
    }
    errno = 0;
    std::string digest = packageDigest(package);
    if (digest.size() != 64) {
      fail(kCouldNotOpen, true, unreadable());
      return true;
    }
    if (!packageVerified(digest)) {
      if (!resumed) {
        fail(kVerificationFailed, false, mismatch(digest));
        return true;
      }
      // A resumed package may have a stale beginning: one fresh download from 0.
      switch (download()) {
        case PackageState::Stopped:
          return false;
        case PackageState::Failed:
          if (entry.errorText == kDownloadFailed)
            entry.errorText = kVerificationFailed;
          removePackage(package);
          return true;
        case PackageState::Downloaded:
          break;
      }
      errno = 0;
      digest = packageDigest(package);
      if (digest.size() != 64) {
        fail(kCouldNotOpen, true, unreadable());
        return true;
      }
      if (!packageVerified(digest)) {
        fail(kVerificationFailed, false, mismatch(digest));
        return true;
      }
    }
    FailureCause inflateCause;
    switch (inflateFile(package, target, temporary, ListedContent{entry.size, entry.crc},
                        &inflateCause)) {
      case InflateResult::Inflated:
        break;
      case InflateResult::ContentMismatch:
        // The host serves what its list names, but it unpacks to something else: fetching it
        // again would give the same.
        fail(kContentMismatch, false,
             {FailureKind::PackageMismatch, 0, requestAddress(url),
              "unpacks to another size or CRC-32 than the list's " + std::to_string(entry.size) +
                  " bytes, " + entry.crc});
        result.failedContentChecks += 1;
        removePackage(package);
        return true;
      case InflateResult::CannotRead:
      case InflateResult::CannotWrite:
        // The verified package stays: the next run inflates it again without a request.
        fail(kDecompressionFailed, true, inflateCause);
        return true;
    }
    removePackage(package);
    engine.progress().filesDone += 1;
    engine.progress().filesDownloaded += 1;
    return true;
  }
};

}  // namespace

std::string packageUrlOf(const std::string& listBaseUrl, const std::string& listPath) {
  return listBaseUrl + "/files/" + escapedUrlPath(downloadPathOf(listPath)) + ".gz";
}

std::filesystem::path packagePathOf(const std::filesystem::path& gameFolder,
                                    const std::string& listPath) {
  const auto target = localPathOf(gameFolder, listPath);
  return target.empty() ? target : defaultPackagePath(target);
}

FetchResult fetchFiles(UpdateEngine& engine, const std::string& listBaseUrl,
                       const std::filesystem::path& gameFolder, FileManifest& manifest,
                       std::int32_t needCount, std::int64_t needBytes) {
  RunProgress& progress = engine.progress();
  progress.carriedBytes += progress.bytesDone.exchange(0);
  progress.bytesTotal = needBytes;
  progress.filesDone = 0;
  progress.filesTotal = needCount;
  engine.postStatus(kStateDownloading, "", "");

  FetchResult result;
  const std::vector<ScratchPaths> scratch = scratchPathsOf(gameFolder, manifest);
  int failedInARow = 0;
  for (std::size_t i = 0; i < manifest.size(); ++i) {
    FileEntry& entry = manifest[i];
    if (engine.cancelRequested()) {
      result.finished = false;
      return result;
    }
    entry.failed = false;
    const auto target = localPathOf(gameFolder, entry.path);
    // The list parser already drops paths that leave the game folder; never write one.
    if (!entry.needsDownload || target.empty())
      continue;
    if (failedInARow == kMaxFailedInARow) {
      result.hostGaveUp = true;
      continue;
    }
    progress.currentFileBytes = 0;
    progress.currentFileSize = entry.compressedSize;
    setCurrentItem(progress, entry.path);
    FileFetch fetch{engine,
                    result,
                    entry,
                    packageUrlOf(listBaseUrl, entry.path),
                    scratch[i].package,
                    scratch[i].temporary};
    if (!fetch.run(target)) {
      result.finished = false;
      return result;
    }
    failedInARow = entry.failed && entry.errorText == kDownloadFailed ? failedInARow + 1 : 0;
  }
  return result;
}

void removeScratchLeftovers(const std::filesystem::path& gameFolder, const FileManifest& manifest) {
  const std::vector<ScratchPaths> scratch = scratchPathsOf(gameFolder, manifest);
  for (std::size_t i = 0; i < manifest.size(); ++i) {
    if (scratch[i].temporary.empty())
      continue;
    platform::removeUnlessFolder(scratch[i].temporary);
    // A package still needed stays, so that the next run resumes it.
    if (!manifest[i].needsDownload && !manifest[i].failed)
      platform::removeUnlessFolder(scratch[i].package);
  }
}

}  // namespace duskmere
