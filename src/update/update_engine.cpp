/*
 * Runs each update on one worker thread and coordinates it with the controlling thread through
 * atomics, a pause lock with its condition variable, and lock-guarded progress, target and
 * launcher state. start launches runUpdate on a copy of the game path; pause and stop raise the
 * download abort flag to cut the running transfer, and the worker parks in waitWhilePaused until
 * resume or stop wakes it. snapshot and post read shared state under their own locks so the UI
 * gets consistent values.
 */
#include "update/update_engine.h"

#include <algorithm>
#include <utility>

#include "config/constants.h"
#include "update/download_transport.h"
#include "update/installed_version.h"
#include "update/update_run.h"

namespace duskmere {

double progressPercent(std::int32_t state, std::int64_t downloadedBytes, std::int64_t totalBytes,
                       std::int32_t filesDone, std::int32_t filesTotal) {
  double percent = 0;
  // While verifying, progress counts files; otherwise bytes. E.g. 30 of 120 files gives 25, and 5
  // MB of 20 MB also gives 25; a zero total leaves 0.
  if (state == kStateVerifying) {
    if (filesTotal > 0)
      percent = static_cast<double>(filesDone) * 100.0 / static_cast<double>(filesTotal);
  } else if (totalBytes > 0) {
    percent = static_cast<double>(downloadedBytes) * 100.0 / static_cast<double>(totalBytes);
  }
  // The clamp keeps the result at most 100 whatever the counters hold.
  return std::min(percent, 100.0);
}

UpdateEngine::UpdateEngine() : UpdateEngine(kPatchHost) {}

UpdateEngine::UpdateEngine(std::string updateHost) : updateHost_(std::move(updateHost)) {}

UpdateEngine::~UpdateEngine() {
  stop();
}

void UpdateEngine::setMessageTarget(MessageTarget target) {
  std::lock_guard lock(targetLock_);
  target_ = std::move(target);
}

void UpdateEngine::setGamePath(const std::filesystem::path& gamePath) {
  gamePath_ = gamePath;
  progress_.installedVersion = completeVersionOf(gamePath);
}

std::filesystem::path UpdateEngine::gamePath() const {
  return gamePath_;
}

void UpdateEngine::start(bool repair) {
  // Only a busy run blocks a start; a finished worker is joined first because assigning a new
  // thread to a joinable std::thread would call std::terminate.
  if (busy_.load())
    return;
  if (worker_.joinable())
    worker_.join();
  // The flags are reset before busy_ turns true and before the thread exists, so the new run never
  // sees a cancel, pause or abort left from the last one.
  progress_.cancelRequested.store(false);
  paused_.store(false);
  setDownloadAbort(false);
  busy_.store(true);
  // The run works on its own copy of the folder, so a later setGamePath cannot race it.
  worker_ = std::thread([this, folder = gamePath_, repair] {
    runUpdate(*this, folder, repair);
    // busy_ is cleared by the worker itself, only once runUpdate has returned.
    busy_.store(false);
  });
}

bool UpdateEngine::pause() {
  // With no run there is nothing to pause; the flag is only reported as it stands.
  if (!busy_.load())
    return downloadAbortRequested();
  // Both under the pause lock, so a worker that is just leaving its wait cannot clear the
  // abort flag of this newer pause.
  std::lock_guard lock(pauseLock_);
  paused_.store(true);
  return setDownloadAbort(true);
}

void UpdateEngine::resume() {
  {
    std::lock_guard lock(pauseLock_);
    paused_.store(false);
  }
  pauseSignal_.notify_all();
}

void UpdateEngine::stop() {
  // Without a worker there is no run to cancel, and no transfer of ours to abort.
  if (!worker_.joinable())
    return;
  // Cancel is raised before the pause is cleared, so a worker woken in waitWhilePaused sees
  // cancelRequested and returns false rather than resuming.
  progress_.cancelRequested.store(true);
  setDownloadAbort(true);
  {
    std::lock_guard lock(pauseLock_);
    paused_.store(false);
  }
  pauseSignal_.notify_all();
  // Called on the worker thread itself, a join would deadlock; the run then ends on the flags
  // alone, and the abort flag stays set.
  if (worker_.get_id() == std::this_thread::get_id())
    return;
  worker_.join();
  // No transfer of this engine is left to abort; a later version probe must not fail on it.
  setDownloadAbort(false);
}

void UpdateEngine::waitUntilIdle() {
  // The same guard as in stop: the worker cannot join itself.
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id())
    worker_.join();
}

ProgressSnapshot UpdateEngine::snapshot() {
  ProgressSnapshot snapshot;
  // Everything is read under statusLock, so state, message, detail and cause all come from one
  // postStatus call; the atomic counters are loaded alongside.
  std::lock_guard lock(progress_.statusLock);
  snapshot.state = progress_.state;
  snapshot.message = progress_.message;
  snapshot.detail = progress_.detail;
  snapshot.cause = progress_.cause;
  snapshot.currentItem = progress_.currentItem;
  snapshot.downloadedBytes = progress_.bytesDone.load();
  // runBytes adds the bytes carried over from earlier phases to the current phase's count.
  snapshot.runBytes = snapshot.downloadedBytes + progress_.carriedBytes.load();
  snapshot.totalBytes = progress_.bytesTotal.load();
  snapshot.installedBytes = progress_.installedBytes.load();
  snapshot.filesDone = progress_.filesDone.load();
  snapshot.filesTotal = progress_.filesTotal.load();
  snapshot.version = progress_.shownVersion.load();
  snapshot.installedVersion = progress_.installedVersion.load();
  snapshot.filesChecked = progress_.filesChecked.load();
  snapshot.filesDownloaded = progress_.filesDownloaded.load();
  snapshot.folderInUse = progress_.folderInUse.load();
  snapshot.percent = progressPercent(snapshot.state, snapshot.downloadedBytes, snapshot.totalBytes,
                                     snapshot.filesDone, snapshot.filesTotal);
  return snapshot;
}

SelfUpdateRequest UpdateEngine::offeredLauncherUpdate() {
  std::lock_guard lock(launcherInfoLock_);
  return offeredLauncher_;
}

void UpdateEngine::postStatus(std::int32_t state, const std::string& message,
                              const std::string& detail, const FailureCause& cause) {
  {
    std::lock_guard lock(progress_.statusLock);
    progress_.state = state;
    progress_.message = message;
    progress_.detail = detail;
    progress_.cause = cause;
  }
  // Posted after the lock is released, so statusLock is never held while the target's post runs.
  post(WM_APP_UPDATE_STATE);
}

bool UpdateEngine::waitWhilePaused() {
  postStatus(kStatePaused, "", "");
  {
    std::unique_lock lock(pauseLock_);
    // Wakes on resume or on stop; stop clears paused_ too, so cancelRequested decides which one it
    // was.
    pauseSignal_.wait(lock, [this] { return !paused_.load() || cancelRequested(); });
    if (cancelRequested())
      return false;
    // Still under pauseLock_, so a pause() cannot fall between the wake and this clear and lose
    // its abort flag; a later pause sets it again.
    setDownloadAbort(false);
  }
  postStatus(kStateDownloading, "", "");
  return true;
}

void UpdateEngine::offerLauncherUpdate(const SelfUpdateRequest& request) {
  std::lock_guard lock(launcherInfoLock_);
  offeredLauncher_ = request;
}

void UpdateEngine::post(AppMessage message) {
  // The callback is copied under targetLock_ and called outside it, so setMessageTarget never
  // waits on a running post.
  std::function<void(AppMessage)> post;
  {
    std::lock_guard lock(targetLock_);
    post = target_.post;
  }
  if (post)
    post(message);
}

}  // namespace duskmere
