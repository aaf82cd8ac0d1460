#include "update/file_fetch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/guarded_files.h"
#include "update/download_transport.h"
#include "update/file_fetch_testing.h"
#include "update/scratch_paths.h"
#include "update/signed_document.h"

namespace duskmere {
namespace {

constexpr int kMaxPasses = 6;
// Files in a row whose download failed before the fetch stops trying the host: a host that is
// gone would otherwise cost a stall period for every remaining file.
constexpr int kMaxFailedInARow = 3;
// Transfers ended by the stall limit in one run before the host is given up for the rest of
// it: a host that stalls every other file would otherwise cost a stall period for each of them.
constexpr int kMaxStallsPerRun = 3;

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

// What the downloading and the unpacking thread both write: the failure counts, under one lock.
struct FetchRecord {
  std::mutex lock;
  FetchResult result;
  // Downloading thread only.
  int stalls = 0;
  FailureCause lastStall;

  bool stallBudgetSpent() const { return stalls >= kMaxStallsPerRun; }
};

// One file on its way in. The downloading thread brings its package and checks its digest
// (fetching a resumed one again when needed); the unpacking thread inflates it.
struct FileFetch {
  UpdateEngine& engine;
  FetchRecord& record;
  FileEntry& entry;
  std::string url;
  std::filesystem::path package;
  std::filesystem::path temporary;
  std::filesystem::path target;
  // The package holds bytes from before this fetch started it from 0: they may be stale.
  bool resumed = false;
  // The package is in `bytes` and was never written to disk.
  bool inMemory = false;
  std::string bytes = {};
  // Why the last transfer of the package failed.
  FailureCause transferCause{};

  void fail(const std::string& text, bool localDisk, const FailureCause& cause) {
    std::lock_guard lock(record.lock);
    FetchResult& result = record.result;
    // The run reports the first failure of the kind that decides its final state.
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

  void countContentCheck() {
    std::lock_guard lock(record.lock);
    record.result.failedContentChecks += 1;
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
          if (countStall())
            return failStalled();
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
    failAfterPasses();
    return PackageState::Failed;
  }

  // Counts a transfer the stall limit ended; whether the run's stall budget is now spent.
  bool countStall() {
    if (transferCause.kind != FailureKind::Stalled)
      return false;
    record.stalls += 1;
    record.lastStall = transferCause;
    return record.stallBudgetSpent();
  }

  PackageState failStalled() {
    fail(kDownloadFailed, false, transferCause);
    return PackageState::Failed;
  }

  void failAfterPasses() {
    fail(kDownloadFailed, false,
         transferCause.empty()
             ? FailureCause{FailureKind::Transport, 0, requestAddress(url),
                            "no complete download in " + std::to_string(kMaxPasses) + " attempts"}
             : transferCause);
  }

  FailureCause unreadable() const {
    return readFailure(package.string(), "cannot be read for verification", errno);
  }
  FailureCause mismatch(const std::string& digest) const {
    return {FailureKind::PackageMismatch, 0, requestAddress(url),
            "SHA-256 " + digest + " differs from the list's " + entry.packageSha256};
  }

  // Receives a small package into `bytes`; whatever a pause cut short is fetched again from 0,
  // within the same six passes.
  PackageState receive() {
    RunProgress& progress = engine.progress();
    for (int pass = 0; pass < kMaxPasses; ++pass) {
      const DownloadResult received =
          downloadToMemory(url, bytes, &progress.currentFileBytes, &progress.bytesDone,
                           entry.compressedSize, &transferCause);
      if (received == DownloadResult::Ok)
        return PackageState::Downloaded;
      takeBack(progress.bytesDone, static_cast<std::int64_t>(bytes.size()));
      bytes.clear();
      if (received == DownloadResult::Failed && countStall())
        return failStalled();
      switch (received) {
        case DownloadResult::Ok:
        case DownloadResult::CannotOpenFile:
        case DownloadResult::WriteFailed:
        case DownloadResult::Failed:
          fail(kDownloadFailed, false, transferCause);
          return PackageState::Failed;
        case DownloadResult::Cancelled:
          if (engine.cancelRequested() || !engine.waitWhilePaused())
            return PackageState::Stopped;
          break;
      }
    }
    failAfterPasses();
    return PackageState::Failed;
  }

  // The package matches its listed digest; a mismatching one is dropped.
  bool packageVerified(const std::string& digest) {
    if (entry.packageSha256.size() == 64 && digest == entry.packageSha256)
      return true;
    if (inMemory) {
      takeBack(engine.progress().bytesDone, static_cast<std::int64_t>(bytes.size()));
      bytes.clear();
    } else {
      takeBack(engine.progress().bytesDone, std::max<std::int64_t>(0, packageSize(package)));
      removePackage(package);
    }
    return false;
  }

  // Downloading thread: the package is here whole, ready to be handed over, unless this returns
  // Failed (recorded on the entry) or Stopped.
  PackageState bring() {
    // Whatever an earlier run left at the package's name (a partial or complete package, even
    // of a small file) goes through the disk as before, so that it is resumed or used.
    const bool nothingOnDisk =
        packageSize(package) < 0 && platform::entryKindAt(package) == platform::EntryKind::None;
    inMemory = entry.compressedSize < kInMemoryPackageBytes && nothingOnDisk;
    const PackageState state = inMemory ? receive() : download();
    if (state != PackageState::Downloaded)
      return state;
    // Checked here rather than on the unpacking thread, which has the heavier share (reading
    // the package again and writing the file), and where a resumed package with a stale
    // beginning can still be fetched once more from 0.
    std::string digest;
    if (!checkedDigest(digest))
      return PackageState::Failed;
    if (packageVerified(digest))
      return PackageState::Downloaded;
    if (!resumed) {
      fail(kVerificationFailed, false, mismatch(digest));
      return PackageState::Failed;
    }
    switch (download()) {
      case PackageState::Stopped:
        return PackageState::Stopped;
      case PackageState::Failed:
        if (entry.errorText == kDownloadFailed)
          entry.errorText = kVerificationFailed;
        removePackage(package);
        return PackageState::Failed;
      case PackageState::Downloaded:
        break;
    }
    if (!checkedDigest(digest))
      return PackageState::Failed;
    if (!packageVerified(digest)) {
      fail(kVerificationFailed, false, mismatch(digest));
      return PackageState::Failed;
    }
    return PackageState::Downloaded;
  }

  // The package's digest; false (the file failed) when the package cannot be read back.
  bool checkedDigest(std::string& digest) {
    errno = 0;
    digest = inMemory ? sha256Hex(bytes) : packageDigest(package);
    if (digest.size() == 64)
      return true;
    fail(kCouldNotOpen, true, unreadable());
    return false;
  }

  // A verified package that could not be inflated stays for the next run, which inflates it
  // without a request; one held in memory is written out for that.
  void keepInMemoryPackage() {
    const platform::FileDescriptor file = platform::createFreshFile(package);
    if (!file || !platform::writeAtStart(file, bytes))
      removePackage(package);
  }

  // Unpacking thread: inflates the verified package over the target.
  void unpack() {
    const ListedContent listed{entry.size, entry.crc};
    InflateResult inflated = InflateResult::CannotWrite;
    FailureCause inflateCause;
    errno = 0;
    if (!inMemory)
      inflated = inflateFile(package, target, temporary, listed, &inflateCause);
    else if (createParentDirectories(target))
      inflated = inflateBytes(bytes, target, temporary, listed, &inflateCause);
    else
      inflateCause = writeFailure(target.parent_path().string(), "cannot create folder", errno);
    switch (inflated) {
      case InflateResult::Inflated:
        break;
      case InflateResult::ContentMismatch:
        // The host serves what its list names, but it unpacks to something else: fetching it
        // again would give the same.
        fail(kContentMismatch, false,
             {FailureKind::PackageMismatch, 0, requestAddress(url),
              "unpacks to another size or CRC-32 than the list's " + std::to_string(entry.size) +
                  " bytes, " + entry.crc});
        countContentCheck();
        if (!inMemory)
          removePackage(package);
        return;
      case InflateResult::CannotRead:
      case InflateResult::CannotWrite:
        // The verified package stays: the next run inflates it again without a request.
        if (inMemory && inflated == InflateResult::CannotWrite)
          keepInMemoryPackage();
        fail(kDecompressionFailed, true, inflateCause);
        return;
    }
    if (!inMemory)
      removePackage(package);
    engine.progress().filesDone += 1;
    engine.progress().filesDownloaded += 1;
  }
};

// Packages handed over may wait in a short queue, so that one slow file to create or one slow
// answer does not stall the other thread: at most this many waiting, holding at most this many
// bytes in memory, and never more than one package file (so disk use stays at one package being
// unpacked plus one arriving).
constexpr std::size_t kMaxWaitingPackages = 8;
constexpr std::size_t kMaxHeldMemoryBytes = 256 * 1024;
// How soon a hand-over that waits sees a stop.
constexpr auto kStopCheckPeriod = std::chrono::milliseconds(50);

UnpackQueueWatchForTesting& unpackQueueWatch() {
  static UnpackQueueWatchForTesting watch;
  return watch;
}

// Inflates, on a thread of its own and in the order they come, the verified packages the
// downloading thread hands over. Destroying it lets the packages already handed over finish,
// then joins.
class PackageUnpacker {
 public:
  PackageUnpacker() : thread_([this] { unpackHandedOver(); }) {}
  ~PackageUnpacker() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    signal_.notify_all();
    thread_.join();
  }
  PackageUnpacker(const PackageUnpacker&) = delete;
  PackageUnpacker& operator=(const PackageUnpacker&) = delete;

  // Waits until the package fits within the limits, then hands it over; false, without
  // handing it over, when the run was stopped meanwhile. A package that could never fit within
  // them is taken once nothing else is held, so that the wait always ends.
  bool handOver(FileFetch&& fetch) {
    std::unique_lock lock(mutex_);
    const auto fits = [&] {
      const bool nothingHeld = waiting_.empty() && heldMemoryBytes_ == 0 && packageFilesHeld_ == 0;
      return nothingHeld ||
             (waiting_.size() < kMaxWaitingPackages &&
              (fetch.inMemory ? heldMemoryBytes_ + fetch.bytes.size() <= kMaxHeldMemoryBytes
                              : packageFilesHeld_ == 0));
    };
    if (!fits())
      report(lock, UnpackQueueEvent::NoRoom);
    // The stop is the engine's flag, which nothing here is told of: it is looked at often.
    while (!signal_.wait_for(lock, kStopCheckPeriod, fits)) {
      if (fetch.engine.cancelRequested())
        return false;
    }
    const Held held = heldBy(fetch);
    heldMemoryBytes_ += held.memoryBytes;
    packageFilesHeld_ += held.packageFiles;
    waiting_.push_back(std::move(fetch));
    signal_.notify_all();
    report(lock, UnpackQueueEvent::HandedOver);
    return true;
  }

 private:
  struct Held {
    std::size_t memoryBytes = 0;
    int packageFiles = 0;
  };
  static Held heldBy(const FileFetch& fetch) {
    return fetch.inMemory ? Held{fetch.bytes.size(), 0} : Held{0, 1};
  }

  // Tells a test's watch, when there is one, with the lock let go meanwhile.
  void report(std::unique_lock<std::mutex>& lock, UnpackQueueEvent event) {
    const UnpackQueueWatchForTesting& watch = unpackQueueWatch();
    if (!watch)
      return;
    const UnpackQueueLoad load{waiting_.size(), heldMemoryBytes_, packageFilesHeld_};
    lock.unlock();
    watch(event, load);
    lock.lock();
  }

  void unpackHandedOver() {
    std::unique_lock lock(mutex_);
    for (;;) {
      signal_.wait(lock, [this] { return !waiting_.empty() || closing_; });
      if (waiting_.empty())
        return;
      FileFetch fetch = std::move(waiting_.front());
      waiting_.pop_front();
      const Held held = heldBy(fetch);
      report(lock, UnpackQueueEvent::Unpacking);
      lock.unlock();
      fetch.unpack();
      lock.lock();
      heldMemoryBytes_ -= held.memoryBytes;
      packageFilesHeld_ -= held.packageFiles;
      signal_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable signal_;
  std::deque<FileFetch> waiting_;
  // Of the packages waiting and the one being unpacked.
  std::size_t heldMemoryBytes_ = 0;
  int packageFilesHeld_ = 0;
  bool closing_ = false;
  // Last, so that it starts once everything it uses exists.
  std::thread thread_;
};

}  // namespace

void setUnpackQueueWatchForTesting(UnpackQueueWatchForTesting watch) {
  unpackQueueWatch() = std::move(watch);
}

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

  FetchRecord record;
  bool finished = true;
  bool hostGaveUp = false;
  const std::vector<ScratchPaths> scratch = scratchPathsOf(gameFolder, manifest);
  {
    // While one package is inflated there, the next one downloads and is verified here.
    PackageUnpacker unpacker;
    int failedInARow = 0;
    for (std::size_t i = 0; i < manifest.size(); ++i) {
      FileEntry& entry = manifest[i];
      if (engine.cancelRequested()) {
        finished = false;
        break;
      }
      entry.failed = false;
      const auto target = localPathOf(gameFolder, entry.path);
      // The list parser already drops paths that leave the game folder; never write one.
      if (!entry.needsDownload || target.empty())
        continue;
      if (failedInARow == kMaxFailedInARow || record.stallBudgetSpent()) {
        hostGaveUp = true;
        continue;
      }
      progress.currentFileBytes = 0;
      progress.currentFileSize = entry.compressedSize;
      setCurrentItem(progress, entry.path);
      FileFetch fetch{engine,
                      record,
                      entry,
                      packageUrlOf(listBaseUrl, entry.path),
                      scratch[i].package,
                      scratch[i].temporary,
                      target};
      const PackageState state = fetch.bring();
      if (state == PackageState::Stopped) {
        finished = false;
        break;
      }
      if (state == PackageState::Failed) {
        failedInARow = entry.errorText == kDownloadFailed ? failedInARow + 1 : 0;
        continue;
      }
      failedInARow = 0;
      if (!unpacker.handOver(std::move(fetch))) {
        finished = false;
        break;
      }
    }
  }
  // The unpacking thread has ended: the record is this thread's alone again.
  record.result.finished = finished;
  record.result.hostGaveUp = hostGaveUp;
  FetchResult& result = record.result;
  // Said in the cause unless a failure of a kind that decides before it is there.
  if (record.stallBudgetSpent() && result.failedWrites == 0 && result.failedContentChecks == 0) {
    result.cause = record.lastStall;
    result.cause.reason += "; " + std::to_string(record.stalls) +
                           " transfers stalled in this run, so the host was given up until the "
                           "next run";
  }
  return record.result;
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
