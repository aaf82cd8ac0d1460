// The launcher's own update as the UI thread runs it: the splash in place of the main window
// and the worker that replaces the executable, one at a time.
#pragma once

#include <string>
#include <thread>

#include "update/self_update_worker.h"
#include "platform/splash_window.h"
#include "update/app_messages.h"
#include "update/self_update_request.h"

namespace duskmere {

// The process's self-update: the open splash, the worker and what they share. Destroying it
// cuts a failure display short, waits for the worker and closes the splash.
struct SelfUpdateState {
  SelfUpdateState() = default;
  ~SelfUpdateState();
  SelfUpdateState(const SelfUpdateState&) = delete;
  SelfUpdateState& operator=(const SelfUpdateState&) = delete;

  // From the start until the worker's abort has been handled; a success never comes back.
  bool active = false;
  platform::SplashWindowHandle splash;
  SelfUpdateProgress progress;
  std::string versionText;
  std::thread worker;
};

// UI thread: opens the splash and starts the worker on the request. The worker either ends the
// process with the new launcher running, or posts WM_APP_SELF_UPDATE_ABORTED to `target`,
// whose handler calls closeSelfUpdateSplash. An offer that arrives while a self-update is
// active is ignored: two workers would fight over the same files.
void startLauncherSelfUpdate(SelfUpdateState& state, const SelfUpdateRequest& request,
                             const std::string& updateRoot, MessageTarget target);

// UI thread: closes the splash once the worker has given up; a later offer starts afresh.
void closeSelfUpdateSplash(SelfUpdateState& state);

}  // namespace duskmere
