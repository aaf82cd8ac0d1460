// The feed results wired to a page bridge the way the launcher wires them: page calls and the
// maintenance status through the bridge, the bridge's maintenance state.
#pragma once

#include <functional>
#include <string>

#include "online/feed_result.h"
#include "ui/ui_bridge.h"

namespace duskmere::test {

// A bridge's links where neither a game, an install nor usage reports take part.
BridgeLinks feedOnlyBridgeLinks();

FeedResultTarget bridgeFeedTarget(
    UiBridge& bridge, SettingsStore& settings,
    std::function<void(const std::string& title, const std::string& text)> trayNotify,
    std::function<bool()> updateBusy, std::function<void()> startUpdateCheck);

}  // namespace duskmere::test
