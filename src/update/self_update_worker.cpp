#include "update/self_update_worker.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "config/constants.h"
#include "platform/guarded_files.h"
#include "platform/process.h"
#include "update/download_transport.h"
#include "update/self_update_swap.h"
#include "update/signed_document.h"

namespace duskmere {

namespace fs = std::filesystem;

namespace {

std::string downloadResultText(DownloadResult result) {
  switch (result) {
    case DownloadResult::Ok:
      return "complete";
    case DownloadResult::Cancelled:
      return "cancelled";
    case DownloadResult::CannotOpenFile:
      return "the download file could not be written";
    case DownloadResult::WriteFailed:
      return "the download file could not be written in full";
    case DownloadResult::Failed:
      break;
  }
  return "the transfer failed";
}

SelfUpdateOutcome failed(SelfUpdateStep step, std::string reason) {
  return {step, std::move(reason)};
}

// The most a launcher announced without a size may take on the disk.
constexpr std::int64_t kUnannouncedLauncherBytes = 512ll * 1024 * 1024;

void removeQuietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

}  // namespace

std::string launcherDownloadUrl(const std::string& updateRoot, std::int32_t version) {
  return updateRoot + kLauncherDownloadFile + "?v=" + std::to_string(version);
}

SelfUpdateOutcome installLauncherUpdate(const SelfUpdateJob& job, SelfUpdateProgress& progress) {
  // Without it there is nothing to replace, and the download would land in whatever folder
  // the process happens to be in.
  if (job.executable.empty())
    return failed(SelfUpdateStep::MoveAside, "the running launcher's path is unknown");
  const fs::path folder = job.executable.parent_path();
  const fs::path download = folder / kLauncherDownloadName;
  const fs::path backup = folder / kLauncherBackupName;
  const std::string url = launcherDownloadUrl(job.updateRoot, job.request.version);

  progress.totalBytes = job.request.size > 0 ? job.request.size : 1;
  progress.downloadedBytes = 0;
  // Written, read back and swapped in through this one descriptor: whatever else turns up at
  // the name meanwhile (a link, a FIFO) is never read, waited on or put in place.
  platform::FileDescriptor file = platform::createFreshFile(download, true);
  platform::FileStream stream = platform::streamOf(platform::duplicateDescriptor(file), "w+b");
  if (!stream) {
    removeQuietly(download);
    return failed(SelfUpdateStep::Download,
                  url + ": " + downloadResultText(DownloadResult::CannotOpenFile));
  }
  // The announced size is signed: a host that sends more is not believed further.
  const std::int64_t limit = job.request.size > 0 ? job.request.size : kUnannouncedLauncherBytes;
  const DownloadResult downloaded = downloadToOpenFile(url, stream.get(), download.string(),
                                                       &progress.downloadedBytes, nullptr, limit);
  if (downloaded != DownloadResult::Ok) {
    removeQuietly(download);
    return failed(SelfUpdateStep::Download, url + ": " + downloadResultText(downloaded));
  }

  // Case matters: the record announces lowercase digits, and anything else is not that digest.
  std::rewind(stream.get());
  const std::string digest = sha256StreamHex(stream.get());
  stream.reset();
  if (digest != job.request.checksum) {
    removeQuietly(download);
    return failed(SelfUpdateStep::Checksum,
                  "SHA-256 " + digest + " of " + url + " is not " + job.request.checksum);
  }

  const SwapResult swap = swapInLauncher(file, download, job.executable, backup);
  if (!swap.ok()) {
    removeQuietly(download);
    const bool aside = swap.failure == SwapFailure::BackupNotKept;
    return failed(aside ? SelfUpdateStep::MoveAside : SelfUpdateStep::MoveIntoPlace,
                  (aside ? "cannot keep the running launcher as " + backup.string()
                         : "cannot move " + download.string() + " to " + job.executable.string()) +
                      ": " + swap.error.message());
  }

  // A file still open for writing cannot be started.
  file = {};
  // This process still holds the one-launcher lock; the new one must not wait for it.
  if (platform::startDetached({job.executable, {kIgnoreInstancesSwitch}}, {}))
    return {};
  // One rename puts the old launcher back over the new one, so the path is never empty.
  const std::error_code restore = restoreLauncher(backup, job.executable);
  return failed(SelfUpdateStep::Start,
                "cannot start " + job.executable.string() +
                    (restore ? "; the old launcher could not be put back: " + restore.message()
                             : std::string()));
}

SelfUpdateOutcome selfUpdateWorker(const SelfUpdateJob& job, SelfUpdateProgress& progress,
                                   const MessageTarget& target,
                                   std::chrono::milliseconds failureShownFor) {
  const SelfUpdateOutcome outcome = installLauncherUpdate(job, progress);
  if (outcome.ok())
    std::_Exit(0);  // at once: nothing of this process may run on beside the new launcher

  progress.failed = true;
  constexpr auto kSlice = std::chrono::milliseconds(50);
  for (auto waited = std::chrono::milliseconds(0);
       waited < failureShownFor && !progress.stopRequested.load(); waited += kSlice)
    std::this_thread::sleep_for(std::min(kSlice, failureShownFor - waited));
  if (target.post)
    target.post(WM_APP_SELF_UPDATE_ABORTED);
  return outcome;
}

}  // namespace duskmere
