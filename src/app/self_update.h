// The launcher's own update as the UI thread runs it: the splash in place of the main window
// and the worker that replaces the executable, one at a time.
#pragma once

#include <functional>
#include <string>
#include <thread>

#include "platform/splash_window.h"
#include "update/app_messages.h"
#include "update/self_update_request.h"
#include "update/self_update_worker.h"
#include "update/update_engine.h"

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

// The launcher's own update as one object: an update run's offer of a newer launcher puts the
// splash in place of the main window; a worker that gave up brings the window back and lets
// the run go on without the launcher check.
class SelfUpdateFlow {
 public:
  // `hideWindow` and `showWindow`: the main window making way for the splash and coming back.
  SelfUpdateFlow(UpdateEngine& engine, std::function<void()> hideWindow,
                 std::function<void()> showWindow);

  // UI thread: WM_APP_LAUNCHER_UPDATE and WM_APP_SELF_UPDATE_ABORTED.
  void offered();
  void aborted();

 private:
  UpdateEngine& engine_;
  std::function<void()> hideWindow_;
  std::function<void()> showWindow_;
  SelfUpdateState state_;
};

}  // namespace duskmere
