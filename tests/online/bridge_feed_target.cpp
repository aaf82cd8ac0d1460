#include "online/bridge_feed_target.h"

namespace duskmere::test {

FeedResultTarget bridgeFeedTarget(
    UiBridge& bridge, SettingsStore& settings,
    std::function<void(const std::string& title, const std::string& text)> trayNotify,
    std::function<bool()> updateBusy, std::function<void()> startUpdateCheck) {
  return {settings,
          bridge.maintenanceShown,
          bridge.maintenancePending,
          bridge.pendingMaintenanceMessage,
          [&bridge](const std::string& function, const std::string& argumentJson) {
            bridge.callPageRaw(function, argumentJson);
          },
          [&bridge](const std::string& message) { bridge.pushMaintenance(message); },
          std::move(trayNotify),
          std::move(updateBusy),
          std::move(startUpdateCheck)};
}

}  // namespace duskmere::test
