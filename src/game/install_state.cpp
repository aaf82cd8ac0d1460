/*
 * Marks the boot done and chooses the install screen when it is already active, or on the first
 * boot only when an install is needed.
 */
#include "game/install_state.h"

namespace duskmere {

BootDecision decideBoot(InstallState& state, const std::function<bool()>& installNeeded,
                        const std::function<std::string()>& defaultInstallDir) {
  const bool firstBoot = !state.bootDone;
  state.bootDone = true;
  // installNeeded runs only on the first boot while install mode is off, so a page reload never
  // re-checks the disk.
  if (state.installMode || (firstBoot && installNeeded())) {
    state.installMode = true;
    // A path already proposed or chosen survives reloads; the default is asked for only while it
    // is empty.
    if (state.installPath.empty())
      state.installPath = defaultInstallDir();
    return {true, firstBoot, state.installPath};
  }
  return {false, firstBoot, {}};
}

}  // namespace duskmere
