// Entry point of the desktop launcher: the uninstaller, the hand-over to a running launcher,
// or a normal run.
#include <curl/curl.h>

#include <chrono>
#include <cstdio>

#include "app/launch_switches.h"
#include "app/launcher_app.h"
#include "app/uninstall.h"
#include "config/constants.h"
#include "config/folders.h"
#include "platform/instance.h"

int main(int argc, char** argv) {
  using namespace duskmere;
  const LaunchSwitches switches = readLaunchSwitches(argc, argv);
  if (switches.uninstall) {
    // A launcher left running would go on from removed files and write its data folder anew.
    if (!platform::requestInstanceQuit(kInstanceName, dataDir(), std::chrono::seconds(30))) {
      std::fputs("The running launcher did not quit; nothing was removed.\n", stderr);
      return 1;
    }
    uninstallLauncher(appDir(), {dataDir(), desktopDir(), startMenuProgramsDir()});
    return 0;
  }

  const bool installed = isInstalledLauncher(appDir());
  const bool ignoreInstances = switches.ignoreInstances || !installed;
  if (!ignoreInstances && platform::anotherInstanceRunning(kInstanceName, dataDir())) {
    platform::requestInstanceRaise(kInstanceName, dataDir());
    return 0;
  }

  // Once, before any thread exists.
  curl_global_init(CURL_GLOBAL_ALL);
  int exitCode = 1;
  {
    // Let go of only once the application is gone: an uninstaller waiting for this launcher to
    // quit must find nothing of it still writing.
    platform::InstanceLockHandle instanceLock;
    LauncherApp app;
    auto raise = [&app] { app.raiseFromAnotherInstance(); };
    auto quit = [&app] { app.quit(); };
    if (!ignoreInstances)
      instanceLock = platform::holdInstanceLock(kInstanceName, dataDir(), raise, quit);
    // Started by the install or a self-update: the launcher that started this one lets go of
    // the lock as it ends, and from then on this one is the launcher a second start finds.
    else if (installed)
      instanceLock = platform::awaitInstanceLock(kInstanceName, dataDir(), raise, quit);
    exitCode = app.run(switches);
  }
  curl_global_cleanup();
  return exitCode;
}
