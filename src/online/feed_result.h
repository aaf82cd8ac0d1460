// What a fetched feed does on the UI thread: the page calls, the tray notifications for news,
// season events and maintenance, the last-seen values in the settings, and maintenance taking
// over the launcher's status and giving it back.
#pragma once

#include <functional>
#include <string>

#include "config/settings_store.h"

namespace duskmere {

inline constexpr const char* kMaintenanceStartedTitle = "Maintenance started";
inline constexpr const char* kMaintenanceDefaultText = "Servers are down for maintenance.";
inline constexpr const char* kMaintenanceOverTitle = "Maintenance is over";
inline constexpr const char* kMaintenanceOverText = "Servers are back \u2014 you can play again.";
inline constexpr const char* kNewsTitle = "Duskmere news";
inline constexpr const char* kSeasonTitlePrefix = "New event: ";
inline constexpr const char* kSeasonDefaultText = "Check the launcher for details.";

// The launcher as a feed result reaches it. The maintenance state belongs to the page bridge,
// which also shows a held maintenance when an update run ends.
struct FeedResultTarget {
  SettingsStore& settings;
  bool& maintenanceShown;
  bool& maintenancePending;
  std::string& pendingMaintenanceMessage;
  // LauncherUI.<function>(argument), the argument already JSON text.
  std::function<void(const std::string& function, const std::string& argumentJson)> callPage;
  // Shows the maintenance status with its message and marks it shown.
  std::function<void(const std::string& message)> pushMaintenance;
  std::function<void(const std::string& title, const std::string& text)> trayNotify;
  std::function<bool()> updateBusy;
  // Starts an update run that checks the game (no repair).
  std::function<void()> startUpdateCheck;
};

// Handles the JSON text of one feed of kind `kind` (a FeedKind value). Text that does not
// parse, has the wrong top-level type or an unknown kind changes nothing; no content makes it
// throw.
void handleFeedResult(FeedResultTarget& target, int kind, const std::string& text);

}  // namespace duskmere
