// The launcher object's first-install fields and the boot's choice between the install
// screen and the normal update check.
#pragma once

#include <functional>
#include <string>

namespace duskmere {

struct InstallState {
  // The first "uiReady" of this process has been handled.
  bool bootDone = false;
  // The install screen is active.
  bool installMode = false;
  // Folder proposed or chosen for the install.
  std::string installPath;
};

struct BootDecision {
  // Show the install screen (with installPath) instead of checking the game.
  bool installScreen = false;
  // The first boot of this process (else a page reload).
  bool firstBoot = false;
  std::string installPath;
};

// Run by the page's boot after its pushes: the install screen stays once entered, and is
// entered on the first boot when installNeeded says so, with defaultInstallDir proposed.
BootDecision decideBoot(InstallState& state, const std::function<bool()>& installNeeded,
                        const std::function<std::string()>& defaultInstallDir);

}  // namespace duskmere
