// The launcher's own update on its worker thread: download the announced build, check its
// digest, swap it in, start it and end this process; or give up with the old launcher whole
// at its path and let the UI thread carry on without the self-update.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "update/app_messages.h"
#include "update/self_update_leftovers.h"
#include "update/self_update_request.h"

namespace duskmere {

// What the worker shares with the UI thread while the splash is up.
struct SelfUpdateProgress {
  std::atomic<bool> failed{false};
  std::atomic<std::int64_t> totalBytes{1};  // never 0, so a fraction is always defined
  std::atomic<std::int64_t> downloadedBytes{0};
  // The launcher is quitting: cut the failure display short.
  std::atomic<bool> stopRequested{false};
};

struct SelfUpdateJob {
  SelfUpdateRequest request;
  std::string updateRoot;            // host followed by "/autopatcher", no scheme
  std::filesystem::path executable;  // the running launcher
};

enum class SelfUpdateStep {
  None,           // nothing failed: the new launcher has been started
  Download,       // transfer, server status or writing the download
  Checksum,       // the download's digest is not the announced one
  MoveAside,      // the running launcher could not be kept as the backup
  MoveIntoPlace,  // the download could not take the executable's place
  Start,          // the new launcher could not be started
};

struct SelfUpdateOutcome {
  SelfUpdateStep failedAt = SelfUpdateStep::None;
  std::string reason;  // for whoever investigates; the player sees the splash text

  bool ok() const { return failedAt == SelfUpdateStep::None; }
};

// The address of the new build: root + "/latest_ostrel_linux" + "?v=" + version.
std::string launcherDownloadUrl(const std::string& updateRoot, std::int32_t version);

// Downloads, checks, swaps and starts the new launcher with "-ignoreinstances". On success the
// new launcher runs and the caller must end this process; on failure the running launcher is
// whole at its path and neither the download nor the backup is left.
SelfUpdateOutcome installLauncherUpdate(const SelfUpdateJob& job, SelfUpdateProgress& progress);

// The worker thread's body. Success ends the process at once with exit code 0. A failure sets
// `failed`, waits `failureShownFor` so the splash can say so, posts WM_APP_SELF_UPDATE_ABORTED
// once and returns what failed.
SelfUpdateOutcome selfUpdateWorker(
    const SelfUpdateJob& job, SelfUpdateProgress& progress, const MessageTarget& target,
    std::chrono::milliseconds failureShownFor = std::chrono::milliseconds(1200));

}  // namespace duskmere
