/*
 * Carries out one update run on the worker thread: Run bundles the engine, the folder, the repair
 * flag and the fetched version manifest, and execute walks the steps in order. It locks the game
 * folder, fetches the signed version record, deals with a newer launcher first, refuses
 * downgrades, then installs the base version when needed and updates to the published game
 * version. A step that fails posts its final state through fail and the run returns; a stopped
 * step returns without posting anything.
 */
#include "update/update_run.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string>
#include <system_error>

#include "config/constants.h"
#include "config/folders.h"
#include "config/path_text.h"
#include "platform/files.h"
#include "platform/guarded_files.h"
#include "update/download_transport.h"
#include "update/failure_texts.h"
#include "update/file_fetch.h"
#include "update/file_manifest.h"
#include "update/installed_version.h"
#include "update/number_text.h"
#include "update/signed_document.h"
#include "update/version_manifest.h"

namespace duskmere {
namespace {

// A launcher announced under a higher number than it was built with would bring back this very
// file, and the restarted copy would find it newer again, for ever.
bool isThisLauncher(const std::string& announcedChecksum) {
  // Case is folded so a checksum published in uppercase hex still matches sha256FileHex's
  // lowercase output; an empty checksum never matches, nor does an executable that cannot be read,
  // whose digest is then "".
  const auto checksum = asciiLowerCase(announcedChecksum);
  return !checksum.empty() && sha256FileHex(platform::executablePath()) == checksum;
}

struct Run {
  UpdateEngine& engine;
  // A reference to runUpdate's argument; this is sound because the Run lives only inside
  // runUpdate.
  const std::filesystem::path& gameFolder;
  const bool repair;
  // The host as the player reads it in messages, and the update base URL.
  const std::string host = engine.updateHost();
  const std::string baseUrl = host + kPatchBasePath;
  VersionManifest published{};
  // Held for the whole run: one run per game folder, across processes.
  platform::FolderLock folderLock{};

  RunProgress& progress() { return engine.progress(); }
  std::filesystem::path inFolder(const std::string& name) const {
    return fileInFolder(gameFolder, name);
  }

  void fail(const std::string& message, const std::string& detail, const FailureCause& cause = {}) {
    engine.postStatus(kStateError, message, detail, cause);
  }
  void fail(const PlayerMessage& message, const FailureCause& cause) {
    fail(message.headline, message.detail, cause);
  }
  void ready(const std::string& message) {
    progress().installedBytes = installedSizeOf(gameFolder);
    engine.postStatus(kStateReady, message, "");
  }
  // Records a version the folder has completely reached; false (with the run's final state
  // posted) when the record cannot be written.
  bool recordVersion(std::int32_t version, bool installing);
  // Adds the list's paths to the uninstall list; false when the run ended on that write.
  bool recordPaths(const FileManifest& manifest, bool installing);
  // Posts the final state of a fetch that did not bring every file; false when all came.
  // `neededBytes`: what the fetch had to write.
  bool fetchFailed(const FetchResult& fetched, bool installing, std::int64_t neededBytes);
  // `neededBytes`: what the failed step had to write, for a full disk's missing room (0: unknown).
  void failWrite(bool installing, const FailureCause& cause, std::int64_t neededBytes = 0);

  void execute();
  // False when the run ended (stopped or with a final state); true to go on with the update.
  bool install();
  void update();
};

void Run::failWrite(bool installing, const FailureCause& cause, std::int64_t neededBytes) {
  // missing stays 0 unless both the need and the free space are known and the need is larger; e.g.
  // needing 5000 bytes with 3000 free reports 2000 missing.
  std::int64_t missing = 0;
  const std::uint64_t free = freeBytesFor(gameFolder);
  if (neededBytes > 0 && free != kFreeBytesUnknown && std::uint64_t(neededBytes) > free)
    missing = neededBytes - std::int64_t(free);
  fail(writeFailureMessage(cause, installing, gameFolder, missing), cause);
}

bool Run::recordVersion(std::int32_t version, bool installing) {
  // errno is zeroed first so a failure that sets no errno reports 0, not a code left over from an
  // earlier call.
  errno = 0;
  if (!writeInstalledVersion(gameFolder, version)) {
    failWrite(installing, writeFailure(installedVersionFile(gameFolder).string(),
                                       "cannot record the installed version", errno));
    return false;
  }
  errno = 0;
  if (!raiseVersionMark(gameFolder, version)) {
    failWrite(installing, writeFailure(versionMarkFile(gameFolder).string(),
                                       "cannot record the highest version reached", errno));
    return false;
  }
  // The shown installed version moves only after both records are written.
  progress().installedVersion = version;
  return true;
}

bool Run::recordPaths(const FileManifest& manifest, bool installing) {
  errno = 0;
  if (!recordInstalledPaths(gameFolder, manifest)) {
    failWrite(installing, writeFailure(uninstallListOf(gameFolder).string(),
                                       "cannot record the installed files", errno));
    return false;
  }
  return true;
}

bool Run::fetchFailed(const FetchResult& fetched, bool installing, std::int64_t neededBytes) {
  // Write failures are checked before content mismatches and download failures, so a full disk is
  // named even when downloads also failed.
  if (fetched.failedWrites > 0) {
    failWrite(installing, fetched.cause, neededBytes);
    return true;
  }
  if (fetched.failedContentChecks > 0) {
    fail("DOWNLOADED FILES DO NOT MATCH",
         "Some files from " + host +
             " do not unpack to what the file list says; the files in place were left as they "
             "were. Retry later.",
         fetched.cause);
    return true;
  }
  if (fetched.failedDownloads > 0) {
    fail(downloadFailureMessage(fetched.cause, host, installing), fetched.cause);
    return true;
  }
  return false;
}

void Run::execute() {
  // Counters from a previous run are reset before the first status post, so the UI does not show
  // them for this run.
  progress().bytesDone = 0;
  progress().carriedBytes = 0;
  progress().filesChecked = 0;
  progress().filesDownloaded = 0;
  progress().folderInUse = false;
  progress().shownVersion = readInstalledVersion(gameFolder);
  progress().installedVersion = completeVersionOf(gameFolder);
  engine.postStatus(kStateChecking, "", "");

  // The chosen folder may not exist yet; the lock is taken on the folder itself.
  std::error_code error;
  // A failure here is kept in error and reported only if the lock also fails, as the likelier
  // cause.
  std::filesystem::create_directories(gameFolder, error);
  errno = 0;
  folderLock = platform::tryLockFolder(gameFolder);
  // Three outcomes: held (go on), held elsewhere (another run, shown as folder in use), or neither
  // (a write failure carrying the folder's cause).
  if (!folderLock.held() && !folderLock.heldElsewhere()) {
    failWrite(true, writeFailure(gameFolder.string(), "cannot open or lock the game folder",
                                 error ? error.value() : errno));
    return;
  }
  if (!folderLock.held()) {
    progress().folderInUse = true;
    fail("GAME FOLDER IN USE",
         "Another update is running on this game folder. Wait until it has finished, then "
         "retry.");
    return;
  }

  FailureCause cause;
  if (!fetchVersionManifest(baseUrl, published, &cause)) {
    fail(documentFailureMessage(
             cause, host,
             {"CANNOT REACH UPDATE SERVER", "Could not load the version info from " + host + "."}),
         cause);
    return;
  }
  // The launcher comes first, before the game version is even looked at.
  if (!engine.skipLauncherCheckOnce() && published.launcherVersion > kLauncherVersion) {
    // When the announced launcher is this very executable, its build is recorded and the run goes
    // on with the game instead of offering it.
    if (isThisLauncher(published.launcherChecksum)) {
      engine.setOwnLauncherBuild(published.launcherVersion);
    } else {
      engine.offerLauncherUpdate(
          {published.launcherVersion, published.launcherChecksum, published.launcherSize});
      engine.post(WM_APP_LAUNCHER_UPDATE);
      // The run ends without a final state; what follows is left to whatever handles
      // WM_APP_LAUNCHER_UPDATE.
      return;
    }
  }
  // The one-time skip is used up here, whether or not it was set.
  engine.setSkipLauncherCheckOnce(false);
  if (published.gameVersion < 1) {
    const FailureCause noVersion{FailureKind::DocumentMismatch, 0,
                                 requestAddress(baseUrl + kLatestFile),
                                 "signed version record names no game version"};
    fail(documentFailureMessage(
             noVersion, host,
             {"CANNOT REACH UPDATE SERVER", "The update server returned an invalid version file."}),
         noVersion);
    return;
  }

  const std::int32_t installed = readInstalledVersion(gameFolder);
  // Outside repair, a folder at or past the published version is done; repair always goes on to
  // check the files.
  if (!repair && installed >= published.gameVersion) {
    progress().shownVersion = installed;
    ready("Latest version installed — you are ready to play.");
    return;
  }
  // A host replaying older signed documents must not take the game back to an older version.
  const std::int32_t highest = std::max(installed, readVersionMark(gameFolder));
  if (published.gameVersion < highest) {
    fail("OLDER VERSION REFUSED", "The update server offers version " +
                                      std::to_string(published.gameVersion) +
                                      ", older than version " + std::to_string(highest) +
                                      " that this folder already had. Nothing was changed.");
    return;
  }

  // install writes this marker first and removes it only after the base install is recorded, so
  // its presence means a base install did not finish.
  const bool interruptedInstall = fileExists(inFolder(kInstallIncompleteMarker));
  const bool gamePresent = fileExists(gameFolder / kGameExe);
  if (!repair) {
    // With no game, no base version on offer and no half-done install, there is nothing to install
    // from.
    if (!gamePresent && published.baseVersion < 1 && !interruptedInstall) {
      fail("INSTALLER NOT READY",
           "The game files are not available to install right now. Please retry in a moment, "
           "or download the full client from " +
               host + "/download.");
      return;
    }
    // Install runs only when a base version is offered and either the game executable is missing
    // or an earlier install was cut; e.g. base version 3 with the game present and no marker goes
    // straight to the update.
    const bool updateOnly = published.baseVersion < 1 || (gamePresent && !interruptedInstall);
    // install returns true only when the base version is older than the published one, so the
    // update step has to follow.
    if (!updateOnly && !install())
      return;
  }
  update();
}

bool Run::install() {
  std::error_code error;
  // Written before anything else, so a run cut at any later point leaves the marker for the next
  // run to find.
  std::ofstream(inFolder(kInstallIncompleteMarker), std::ios::binary | std::ios::trunc) << "1";

  const std::string listUrl = baseUrl + kBasePath + "/" + std::to_string(published.baseVersion);
  FailureCause cause;
  FileManifest manifest = fetchFileManifest(listUrl, progress(), published.baseListDigest, &cause);
  // An empty manifest is treated as failure, with cause feeding the message.
  if (manifest.empty()) {
    fail(documentFailureMessage(cause, host,
                                {"INSTALL INFO DOWNLOAD FAILED",
                                 "Could not load or verify the game file list. Check your "
                                 "connection, then retry."}),
         cause);
    return false;
  }

  engine.postStatus(kStateVerifying, "", "");
  const ScanResult scan = scanLocalFiles(manifest, gameFolder, progress());
  // A stopped scan ends the run without a final state.
  if (engine.cancelRequested())
    return false;
  if (scan.needCount > 0) {
    const FetchResult fetched =
        fetchFiles(engine, listUrl, gameFolder, manifest, scan.needCount, scan.needBytes);
    // An unfinished fetch (a stop) ends quietly; the leftover cleanup runs before the failure
    // check, so it happens whether the fetch succeeded or failed.
    if (!fetched.finished)
      return false;
    removeScratchLeftovers(gameFolder, manifest);
    if (fetchFailed(fetched, true, scan.needBytes))
      return false;
  } else {
    removeScratchLeftovers(gameFolder, manifest);
  }

  // Errors creating these folders are ignored; error only receives them.
  for (const char* folder : {"screenshot", "syserr", "upload", "lib/log"})
    std::filesystem::create_directories(gameFolder / folder, error);
  // The paths are recorded before the version, so a folder whose record says a version is
  // installed also has that version's files on the uninstall list.
  if (!recordPaths(manifest, true) || !recordVersion(published.baseVersion, true))
    return false;
  std::filesystem::remove(inFolder(kInstallIncompleteMarker), error);

  // A base older than the published version still needs the update step; otherwise the install
  // already reached the latest version and the run ends ready.
  if (published.baseVersion < published.gameVersion)
    return true;
  progress().shownVersion = published.baseVersion;
  ready("Installation complete — you are ready to play.");
  return false;
}

void Run::update() {
  // Until the update has completed, the next run must check every file again; a run that
  // cannot say so does not go on.
  errno = 0;
  if (!writeInstalledVersion(gameFolder, 0)) {
    failWrite(false, writeFailure(installedVersionFile(gameFolder).string(),
                                  "cannot record the installed version", errno));
    return;
  }

  const std::string listUrl = baseUrl + "/" + std::to_string(published.gameVersion);
  FailureCause cause;
  FileManifest manifest = fetchFileManifest(listUrl, progress(), published.gameListDigest, &cause);
  if (manifest.empty()) {
    fail(documentFailureMessage(
             cause, host,
             {"UPDATE INFO DOWNLOAD FAILED", "Could not load or verify the file list for version " +
                                                 std::to_string(published.gameVersion) + "."}),
         cause);
    return;
  }
  // Paths go on the uninstall list before any file is checked or fetched, so files this version
  // adds are listed even if the run stops part way.
  if (!recordPaths(manifest, false))
    return;
  progress().shownVersion = published.gameVersion;

  engine.postStatus(kStateVerifying, "", "");
  const ScanResult scan = scanLocalFiles(manifest, gameFolder, progress());
  if (engine.cancelRequested())
    return;
  // Files the scan could not read are named, at most three, each followed by the separator; e.g.
  // two locked files give "a · b · " before the closing advice.
  if (scan.lockedCount > 0) {
    std::string names;
    int named = 0;
    for (const FileEntry& entry : manifest) {
      if (named == 3)
        break;
      if (entry.failed) {
        names += entry.path + " · ";
        ++named;
      }
    }
    fail("SOME FILES COULD NOT BE VERIFIED",
         "Files may be locked by the game or need administrator rights: " + names +
             "Close the game, then retry.",
         scan.lockedCause);
    return;
  }
  // Nothing to download, so the version is recorded at once, replacing the 0 written above.
  if (scan.needCount == 0) {
    removeScratchLeftovers(gameFolder, manifest);
    if (!recordVersion(published.gameVersion, false))
      return;
    ready(repair ? "All files verified — your client is intact."
                 : "All files up to date — you are ready to play.");
    return;
  }

  const FetchResult fetched =
      fetchFiles(engine, listUrl, gameFolder, manifest, scan.needCount, scan.needBytes);
  // A stopped fetch ends quietly, leaving the installed record at 0 so the next run checks every
  // file again.
  if (!fetched.finished)
    return;
  removeScratchLeftovers(gameFolder, manifest);
  if (fetchFailed(fetched, false, scan.needBytes))
    return;
  // Recorded only after every needed file came, replacing the 0 written at the start of the
  // update.
  if (!recordVersion(published.gameVersion, false))
    return;
  ready("Update complete — you are ready to play.");
}

}  // namespace

void runUpdate(UpdateEngine& engine, const std::filesystem::path& gameFolder, bool repair) {
  // The Run lives on this thread's stack for the whole run, so its folder reference and its folder
  // lock last exactly as long as execute.
  Run run{engine, gameFolder, repair};
  run.execute();
}

}  // namespace duskmere
