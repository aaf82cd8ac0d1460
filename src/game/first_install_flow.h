// The first install as one object: the boot's choice of the install screen, the player's
// choice of a folder and the confirmation that makes it the launcher's home. It owns the
// install state; the steps themselves are in first_install.h and install_state.h.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "config/settings_store.h"
#include "game/first_install.h"
#include "game/install_state.h"

namespace duskmere {

class FirstInstallFlow {
 public:
  // The folder picker, opened at `initial`; nothing when cancelled.
  using PickFolder =
      std::function<std::optional<std::filesystem::path>(const std::string& initial)>;
  // The install screen on the page, with an error text or none.
  using ShowInstall = std::function<void(const std::string& installPath, const std::string& error)>;

  // `places` is asked when the install is confirmed.
  FirstInstallFlow(const SettingsStore& settings, std::function<InstallPlaces()> places,
                   PickFolder pickFolder, ShowInstall showInstall);

  // UI thread, each of them: the page's boot, "chooseInstallPath" and "installConfirm".
  BootDecision boot();
  void choosePath();
  // Ends this process when the new home is ready.
  void confirm(const nlohmann::json& payload);

 private:
  const SettingsStore& settings_;
  std::function<InstallPlaces()> places_;
  PickFolder pickFolder_;
  ShowInstall showInstall_;
  InstallState state_;
};

}  // namespace duskmere
