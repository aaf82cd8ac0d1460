#include "update/file_fetch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/guarded_files.h"
#include "update/download_transport.h"
#include "update/download_transport_handles.h"
#include "update/file_fetch_testing.h"
#include "update/scratch_paths.h"
#include "update/shared_pause.h"
#include "update/signed_document.h"
#include "update/transfer_window.h"

namespace duskmere {

const int kParallelTransfers = DUSKMERE_PARALLEL_TRANSFERS;

namespace {

constexpr int kMaxPasses = 6;
// Files in a row whose download failed before the fetch stops trying the host: a host that is
// gone would otherwise cost a stall period for every remaining file.
constexpr int kMaxFailedInARow = 3;
// How much longer a transfer the host refused waits before each further try.
constexpr auto kRefusalBackOff = std::chrono::milliseconds(100);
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

// What the downloading threads and the unpacking thread all write: the failure counts and the
// stalls, under one lock.
struct FetchRecord {
  std::mutex lock;
  FetchResult result;
  int stalls = 0;
  FailureCause lastStall;

  bool stallBudgetSpent() {
    std::lock_guard guard(lock);
    return stalls >= kMaxStallsPerRun;
  }
};

// What a transfer shares with the others of the run.
struct TransferShare {
  TransferWindow::Slot& slot;
  SharedPause& pause;
  // The bytes of this package present so far, for the progress shown.
  std::atomic<std::int64_t>& bytesHere;
};

// One file on its way in. The downloading thread brings its package and checks its digest
// (fetching a resumed one again when needed); the unpacking thread inflates it.
struct FileFetch {
  UpdateEngine& engine;
  FetchRecord& record;
  // Only while the package is being brought in.
  TransferShare* share;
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
  // Transfers of this package the host refused for want of room.
  int refusals = 0;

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
      const std::uint64_t pausesSeen = share->pause.seen();
      const DownloadResult result =
          downloadToFile(url, package, &share->bytesHere, &progress.bytesDone, offset,
                         entry.compressedSize, &transferCause);
      if (result == DownloadResult::Failed) {
        const Refusal refusal = refusalAfterFailure();
        if (refusal == Refusal::Stopped)
          return PackageState::Stopped;
        if (refusal == Refusal::TryAgain) {
          // What arrived stays and is counted again when the transfer goes on from it.
          takeBack(progress.bytesDone, std::max<std::int64_t>(0, packageSize(package)));
          --pass;
          continue;
        }
      }
      switch (result) {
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
          if (!share->pause.waitOut(pausesSeen))
            return PackageState::Stopped;
          break;
      }
    }
    failAfterPasses();
    return PackageState::Failed;
  }

  enum class Refusal { None, TryAgain, Stopped };

  // After a failed transfer: whether the host turned away a connection it had no room for,
  // which is not this file's fault. The transfer then waits for a place among the fewer the
  // host takes, a little longer each time, and tries again (at most six times per file).
  Refusal refusalAfterFailure() {
    if (!isRefusedConnection(transferCause) || refusals == kMaxPasses ||
        !share->slot.refusedByHost())
      return Refusal::None;
    refusals += 1;
    // Idle connections count against the host's limit too; the next transfers open what they
    // need within the narrower window.
    closeIdleTransferHandles();
    return share->slot.waitAgain(kRefusalBackOff * refusals) ? Refusal::TryAgain : Refusal::Stopped;
  }

  // Counts a transfer the stall limit ended; whether the run's stall budget is now spent.
  bool countStall() {
    if (transferCause.kind != FailureKind::Stalled)
      return false;
    std::lock_guard lock(record.lock);
    record.stalls += 1;
    record.lastStall = transferCause;
    return record.stalls >= kMaxStallsPerRun;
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
      const std::uint64_t pausesSeen = share->pause.seen();
      const DownloadResult received = downloadToMemory(
          url, bytes, &share->bytesHere, &progress.bytesDone, entry.compressedSize, &transferCause);
      if (received == DownloadResult::Ok)
        return PackageState::Downloaded;
      takeBack(progress.bytesDone, static_cast<std::int64_t>(bytes.size()));
      bytes.clear();
      if (received == DownloadResult::Failed) {
        const Refusal refusal = refusalAfterFailure();
        if (refusal == Refusal::Stopped)
          return PackageState::Stopped;
        if (refusal == Refusal::TryAgain) {
          --pass;
          continue;
        }
      }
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
          if (!share->pause.waitOut(pausesSeen))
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
// answer does not stall the other threads: at most this many waiting, holding at most this many
// bytes in memory, and never more than one package file (so disk use stays at one package being
// unpacked plus those arriving).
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

// The files in flight, for the progress the player sees: the first of them in list order is
// shown with its size and the bytes it has so far.
class TransfersShown {
 public:
  explicit TransfersShown(RunProgress& progress) : progress_(progress) {}

  void begin(std::size_t index, const FileEntry& entry, const std::atomic<std::int64_t>& bytes) {
    std::lock_guard lock(mutex_);
    inFlight_[index] = {&entry, &bytes};
    showLocked();
  }
  void end(std::size_t index) {
    std::lock_guard lock(mutex_);
    inFlight_.erase(index);
    showLocked();
  }
  // Brings the bytes shown up to date.
  void show() {
    std::lock_guard lock(mutex_);
    showLocked();
  }

 private:
  struct Transfer {
    const FileEntry* entry;
    const std::atomic<std::int64_t>* bytes;
  };

  // With nothing in flight the last file stays shown, as it did between two files.
  void showLocked() {
    if (inFlight_.empty())
      return;
    const auto& [index, transfer] = *inFlight_.begin();
    if (index != shownIndex_) {
      shownIndex_ = index;
      progress_.currentFileSize = transfer.entry->compressedSize;
      setCurrentItem(progress_, transfer.entry->path);
    }
    progress_.currentFileBytes = transfer.bytes->load();
  }

  RunProgress& progress_;
  std::mutex mutex_;
  std::map<std::size_t, Transfer> inFlight_;
  std::size_t shownIndex_ = static_cast<std::size_t>(-1);
};

std::atomic<int>& parallelTransfersSetting() {
  static std::atomic<int> setting{0};
  return setting;
}

int parallelTransfers() {
  const int set = parallelTransfersSetting().load();
  return set > 0 ? set : kParallelTransfers;
}

// One pass over the list: up to N threads each take the next file in list order, bring its
// package and hand it to the unpacker, until the list ends, the run stops or the host is
// given up.
class FetchPass {
 public:
  FetchPass(UpdateEngine& engine, FetchRecord& record, const std::string& listBaseUrl,
            const std::filesystem::path& gameFolder, FileManifest& manifest,
            const std::vector<ScratchPaths>& scratch, PackageUnpacker& unpacker)
      : engine_(engine),
        record_(record),
        listBaseUrl_(listBaseUrl),
        gameFolder_(gameFolder),
        manifest_(manifest),
        scratch_(scratch),
        unpacker_(unpacker),
        pause_(engine),
        shown_(engine.progress()) {}

  void run(int transfers) {
    TransferWindow window(transfers);
    std::vector<std::atomic<std::int64_t>> bytesHere(static_cast<std::size_t>(transfers));
    int running = transfers;
    std::mutex runningLock;
    std::condition_variable ended;
    std::vector<std::thread> threads;
    for (auto& bytes : bytesHere) {
      threads.emplace_back([&, this] {
        work(window, bytes);
        {
          std::lock_guard lock(runningLock);
          running -= 1;
        }
        ended.notify_all();
      });
    }
    // The progress counters move with every block received; the shown file's bytes follow
    // them a few times between two looks of the player's page.
    std::unique_lock lock(runningLock);
    while (!ended.wait_for(lock, kShowPeriod, [&] { return running == 0; })) {
      lock.unlock();
      shown_.show();
      lock.lock();
    }
    lock.unlock();
    for (std::thread& thread : threads)
      thread.join();
    shown_.show();
  }

  bool stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
  }
  bool hostGaveUp() const {
    std::lock_guard lock(mutex_);
    return hostGaveUp_;
  }

 private:
  static constexpr auto kShowPeriod = std::chrono::milliseconds(20);

  void work(TransferWindow& window, std::atomic<std::int64_t>& bytesHere) {
    for (;;) {
      TransferWindow::Slot slot(window, [this] { return engine_.cancelRequested(); });
      if (!slot.held())
        return stop();
      const std::optional<std::size_t> index = nextFile();
      if (!index)
        return;
      FileEntry& entry = manifest_[*index];
      bytesHere = 0;
      shown_.begin(*index, entry, bytesHere);
      TransferShare share{slot, pause_, bytesHere};
      FileFetch fetch{engine_,
                      record_,
                      &share,
                      entry,
                      packageUrlOf(listBaseUrl_, entry.path),
                      scratch_[*index].package,
                      scratch_[*index].temporary,
                      localPathOf(gameFolder_, entry.path)};
      const PackageState state = fetch.bring();
      fetch.share = nullptr;
      shown_.end(*index);
      slot.release();
      settle(window, state, entry);
      if (state == PackageState::Stopped)
        return stop();
      if (state == PackageState::Downloaded && !unpacker_.handOver(std::move(fetch)))
        return stop();
    }
  }

  // The next file to bring, in list order; none when the list is done, the run was stopped
  // or the host was given up.
  std::optional<std::size_t> nextFile() {
    std::lock_guard lock(mutex_);
    while (next_ < manifest_.size()) {
      if (engine_.cancelRequested()) {
        stopped_ = true;
        return std::nullopt;
      }
      const std::size_t index = next_++;
      FileEntry& entry = manifest_[index];
      entry.failed = false;
      // The list parser already drops paths that leave the game folder; never write one.
      if (!entry.needsDownload || localPathOf(gameFolder_, entry.path).empty())
        continue;
      if (failedInARow_ >= kMaxFailedInARow || record_.stallBudgetSpent()) {
        hostGaveUp_ = true;
        continue;
      }
      return index;
    }
    return std::nullopt;
  }

  // Files fail "in a row" in the order their transfers end.
  void settle(TransferWindow& window, PackageState state, const FileEntry& entry) {
    std::lock_guard lock(mutex_);
    if (state == PackageState::Downloaded) {
      failedInARow_ = 0;
      window.succeeded();
    } else if (state == PackageState::Failed) {
      const bool download = entry.errorText == kDownloadFailed;
      failedInARow_ = download ? failedInARow_ + 1 : 0;
      if (download)
        window.failed();
    }
  }

  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }

  UpdateEngine& engine_;
  FetchRecord& record_;
  const std::string& listBaseUrl_;
  const std::filesystem::path& gameFolder_;
  FileManifest& manifest_;
  const std::vector<ScratchPaths>& scratch_;
  PackageUnpacker& unpacker_;
  SharedPause pause_;
  TransfersShown shown_;

  mutable std::mutex mutex_;
  std::size_t next_ = 0;
  int failedInARow_ = 0;
  bool stopped_ = false;
  bool hostGaveUp_ = false;
};

}  // namespace

void setUnpackQueueWatchForTesting(UnpackQueueWatchForTesting watch) {
  unpackQueueWatch() = std::move(watch);
}

void setParallelTransfersForTesting(int transfers) {
  parallelTransfersSetting() = transfers;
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
  const std::vector<ScratchPaths> scratch = scratchPathsOf(gameFolder, manifest);
  bool finished = true;
  bool hostGaveUp = false;
  {
    // While packages are inflated there, the next ones download and are verified here.
    PackageUnpacker unpacker;
    FetchPass pass{engine, record, listBaseUrl, gameFolder, manifest, scratch, unpacker};
    pass.run(parallelTransfers());
    finished = !pass.stopped();
    hostGaveUp = pass.hostGaveUp();
  }
  // Every thread has ended: the record is this thread's alone again.
  FetchResult& result = record.result;
  result.finished = finished;
  result.hostGaveUp = hostGaveUp;
  // Said in the cause unless a failure of a kind that decides before it is there.
  if (record.stalls >= kMaxStallsPerRun && result.failedWrites == 0 &&
      result.failedContentChecks == 0) {
    result.cause = record.lastStall;
    result.cause.reason += "; " + std::to_string(record.stalls) +
                           " transfers stalled in this run, so the host was given up until the "
                           "next run";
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
