/*
 * Builds the tray icon's tooltip and the notice shown the first time the window hides to the tray.
 */
#include "app/tray_texts.h"

#include "config/constants.h"
#include "config/version_text.h"

namespace duskmere {

std::string trayTooltip(std::int32_t clientVersion) {
  std::string tooltip = std::string(kTrayTitle) + " v" + kLauncherVersionText;
  // When the client version is zero or below, the tooltip names only the launcher.
  if (clientVersion > 0)
    tooltip += " \u00B7 Client " + formatVersionNumber(clientVersion);
  return tooltip;
}

std::string firstHideText(bool gameRunning) {
  return gameRunning ? "Still here \u2014 the launcher comes back when the game closes."
                     : "Minimized to the tray \u2014 right-click the icon to exit.";
}

}  // namespace duskmere
