/*
 * Test wiring between feed results and a UiBridge. It provides bridge links whose hooks return
 * neutral values or do nothing, and a FeedResultTarget that receives the bridge's maintenance
 * fields. Page calls and maintenance messages go through the bridge.
 */
#include "online/bridge_feed_target.h"

namespace duskmere::test {

// Reports no game running, a default boot decision, zero free bytes and zero cleared patches. The
// other hooks do nothing.
BridgeLinks feedOnlyBridgeLinks() {
  BridgeLinks links;
  links.gameRunning = [] { return false; };
  links.decideBoot = [] { return BootDecision{}; };
  links.freeBytesFor = [](const std::string&) { return std::uint64_t{0}; };
  links.openUri = [](const std::string&) {};
  links.clearPatchCache = [] { return 0; };
  links.statePublished = [](const ProgressSnapshot&) {};
  links.reportEvent = [](const std::string&) {};
  links.startFeedPoll = [] {};
  return links;
}

// Both lambdas capture bridge by reference, so the bridge must outlive the returned target. The
// three callbacks are moved in.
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
