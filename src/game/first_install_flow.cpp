/*
 * Connects the first install to the page. boot decides whether the install screen shows,
 * choosePath turns a picked folder into the proposed install folder, and confirm makes that folder
 * the home and restarts there. All three share state_, whose installPath carries the proposal to
 * confirm. An error is shown on the install screen and leaves the proposal unchanged.
 */
#include "game/first_install_flow.h"

#include <utility>

#include "config/folders.h"
#include "game/install_needed.h"
#include "platform/shortcut.h"

namespace duskmere {

FirstInstallFlow::FirstInstallFlow(const SettingsStore& settings,
                                   std::function<InstallPlaces()> places, PickFolder pickFolder,
                                   ShowInstall showInstall)
    : settings_(settings),
      places_(std::move(places)),
      pickFolder_(std::move(pickFolder)),
      showInstall_(std::move(showInstall)) {}

BootDecision FirstInstallFlow::boot() {
  return decideBoot(
      state_, [this] { return installNeeded(appDir(), settings_.gamePath); },
      [] { return defaultInstallDir().string(); });
}

void FirstInstallFlow::choosePath() {
  const auto chosen = pickFolder_(state_.installPath);
  if (!chosen)
    return;
  // Picking /data/games proposes the product folder inside /data/games.
  const std::string folder = installFolderFor(*chosen);
  // The page would show that name with its bytes replaced and send another folder back.
  if (!platform::shortcutCanTarget(folder)) {
    showInstall_(state_.installPath, kFolderNameNotUsableText);
    return;
  }
  state_.installPath = folder;
  showInstall_(state_.installPath, {});
}

void FirstInstallFlow::confirm(const nlohmann::json& payload) {
  // places_ is called only now, so the free space and shortcut folders are read at confirmation.
  const InstallOutcome outcome = installConfirm(payload, state_, places_());
  if (!outcome.attempted)
    return;
  if (!outcome.error.empty()) {
    showInstall_(state_.installPath, outcome.error);
    return;
  }
  // Does not return: this process ends once the copy is started.
  relaunchFromHome(outcome.launcher);
}

}  // namespace duskmere
