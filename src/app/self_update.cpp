/*
 * Runs the launcher's self-update from the UI thread. SelfUpdateFlow hides the main window and
 * starts one worker that replaces the executable, while the splash redraws from the progress it
 * shares with that worker. A worker that gives up posts an abort; the flow then closes the splash,
 * shows the window and restarts the update run without the launcher check.
 */
#include "app/self_update.h"

#include "app/self_update_splash.h"
#include "config/constants.h"
#include "config/folders.h"
#include "config/version_text.h"
#include "platform/main_loop.h"
#include "update/download_transport.h"

namespace duskmere {

SelfUpdateState::~SelfUpdateState() {
  if (!worker.joinable())
    return;
  // The launcher is quitting: a download still running gives up at once, and so does the
  // failure display; a swap that has begun is finished.
  setDownloadAbort(true);
  // Set before the join so the join does not have to wait out the failure display.
  progress.stopRequested = true;
  worker.join();
}

void startLauncherSelfUpdate(SelfUpdateState& state, const SelfUpdateRequest& request,
                             const std::string& updateRoot, MessageTarget target) {
  if (state.active)
    return;
  state.active = true;
  // The previous worker posted its last message before this start could happen.
  if (state.worker.joinable())
    state.worker.join();
  state.progress.failed = false;
  state.progress.stopRequested = false;
  // A size of zero or below becomes 1, so the splash always has a positive total to divide by.
  state.progress.totalBytes = request.size > 0 ? request.size : 1;
  state.progress.downloadedBytes = 0;
  state.versionText = formatVersionNumber(request.version);
  state.splash = platform::createSplashWindow(
      [&state] { return selfUpdateSplashContent(state.progress, state.versionText); });
  // The worker holds the progress by reference, so the state must outlive the worker; the
  // destructor's join keeps that true.
  state.worker =
      std::thread([&progress = state.progress, job = SelfUpdateJob{request, updateRoot, exePath()},
                   target = std::move(target)] { selfUpdateWorker(job, progress, target); });
}

void closeSelfUpdateSplash(SelfUpdateState& state) {
  state.splash.reset();
  state.active = false;
}

SelfUpdateFlow::SelfUpdateFlow(UpdateEngine& engine, std::function<void()> hideWindow,
                               std::function<void()> showWindow)
    : engine_(engine), hideWindow_(std::move(hideWindow)), showWindow_(std::move(showWindow)) {}

void SelfUpdateFlow::offered() {
  hideWindow_();
  startLauncherSelfUpdate(
      state_, engine_.offeredLauncherUpdate(), engine_.updateHost() + kPatchBasePath,
      MessageTarget{[](AppMessage message) { platform::postMessage(message, 0, 0); }});
}

void SelfUpdateFlow::aborted() {
  closeSelfUpdateSplash(state_);
  showWindow_();
  engine_.setSkipLauncherCheckOnce(true);
  engine_.start(false);
}

}  // namespace duskmere
