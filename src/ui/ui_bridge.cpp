/*
 * Routes JSON messages from the page to named command handlers and sends state back as LauncherUI
 * calls built from the page objects. handleWebMessage parses each message, finds its cmd in
 * commands_ and calls the bound handler with the payload. The constructor binds the bridge's own
 * commands, and other objects bind the rest through bind(). bootPage runs when the page posts
 * uiReady: it pushes the static data, then follows links_' boot decision. All page output goes
 * through runScript and is dropped while no view is set.
 */
#include "ui/ui_bridge.h"

#include <algorithm>
#include <cassert>
#include <chrono>

#include "online/json_body.h"
#include "online/sign_in.h"
#include "online/web_address.h"
#include "ui/page_call.h"
#include "ui/page_objects.h"

namespace duskmere {

std::int64_t systemWallClockMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

UiBridge::UiBridge(SettingsStore& settings, EngineControls engine, BridgeLinks links,
                   WallClockMs wallClockMs)
    : settings_(settings),
      engine_(std::move(engine)),
      links_(std::move(links)),
      wallClockMs_(std::move(wallClockMs)) {
  bindOwnCommands();
}

void UiBridge::bind(std::string_view name, CommandHandler handler) {
  // A name the page never posts would be a handler that never runs.
  assert(std::find(kBridgeCommands.begin(), kBridgeCommands.end(), name) != kBridgeCommands.end());
  // A later bind for the same name replaces the earlier handler.
  commands_.insert_or_assign(std::string(name), std::move(handler));
}

void UiBridge::bindOwnCommands() {
  // start() itself ignores a busy engine.
  bind("uiReady", [this](const nlohmann::json&) { bootPage(); });
  bind("pause", [this](const nlohmann::json&) { engine_.pause(); });
  bind("resume", [this](const nlohmann::json&) { engine_.resume(); });
  bind("retry", [this](const nlohmann::json&) { engine_.start(false); });
  bind("repair", [this](const nlohmann::json&) { engine_.start(true); });
  bind("checkLauncherUpdate", [this](const nlohmann::json&) {
    // The footer shows the checking text before the engine starts. publishUpdateState restores it
    // once the engine reports ready.
    runScript(kCheckingLauncherUpdateScript);
    engine_.start(false);
  });
  bind("clearCache", [this](const nlohmann::json&) { clearCache(); });
  bind("logout", [this](const nlohmann::json&) { onLogout(settings_); });
  bind("applySettings",
       [this](const nlohmann::json& payload) { applySettings(settings_, payload); });
  bind("openExternal", [this](const nlohmann::json& payload) { openExternal(payload); });
}

void UiBridge::handleWebMessage(const std::string& json) {
  // Parsing without exceptions gives a discarded value on bad JSON. That value is not an object,
  // so the message is dropped.
  const nlohmann::json message = nlohmann::json::parse(json, nullptr, false);
  if (!message.is_object())
    return;
  // The page never sends a wrongly typed field; if something does, that message is dropped.
  try {
    // A missing cmd becomes an empty name, which is not among kBridgeCommands.
    const std::string command = message.value("cmd", std::string());
    const auto handler = commands_.find(command);
    if (handler == commands_.end())
      return;
    const auto found = message.find("payload");
    // A payload that is absent or not an object becomes an empty object, so handlers can call
    // value() on it without a type error.
    const nlohmann::json payload =
        found != message.end() && found->is_object() ? *found : nlohmann::json::object();
    handler->second(payload);
  } catch (const nlohmann::json::exception&) {
  }
}

void UiBridge::clearCache() {
  // Nothing is removed while the engine is busy, and the page gets no reply.
  if (engine_.busy())
    return;
  // The page receives the number of files removed.
  callPage("cacheCleared", links_.clearPatchCache());
}

void UiBridge::openExternal(const nlohmann::json& payload) {
  // A missing url gives an empty string. A non-string url throws, and handleWebMessage's catch
  // drops the message.
  const std::string url = payload.value("url", std::string());
  // Web addresses only: the page must not make the host open local files or other handlers.
  if (isWebAddress(url))
    links_.openUri(url);
}

void UiBridge::callPage(const std::string& function, const nlohmann::json& argument) {
  callPageRaw(function, compactBody(argument));
}

void UiBridge::callPageRaw(const std::string& function, const std::string& argumentJson) {
  runScript(pageCallScript(function, argumentJson));
}

void UiBridge::runScript(const std::string& script) {
  if (view_.runScript)
    view_.runScript(script);
}

void UiBridge::bootPage() {
  pushVersions();
  pushLinks();
  pushGamePath();
  pushStoredUser(settings_, [this](const std::string& function, const nlohmann::json& argument) {
    callPage(function, argument);
  });
  pushSettings();
  // Sent after the settings script, which has already set the language select.
  callPage("setLanguage", settings_.language);
  const BootDecision boot = links_.decideBoot();
  if (boot.installScreen) {
    // The install screen is shown with an empty error, and the engine is not started in this
    // branch.
    pushInstallState(boot.installPath, {});
    if (boot.firstBoot)
      links_.reportEvent("boot");
  } else {
    // "checking" is shown at once. On a first boot the engine is started; otherwise the last
    // snapshot is published, but only while the engine is idle.
    callPage("setStatus", {{"state", "checking"}});
    if (boot.firstBoot) {
      engine_.start(false);
      links_.reportEvent("boot");
    } else if (!engine_.busy()) {
      publishUpdateState();
    }
  }
  // The feed poll starts in both branches.
  links_.startFeedPoll();
}

void UiBridge::publishUpdateState() {
  const ProgressSnapshot snapshot = engine_.snapshot();
  // State 0 means the engine has reported nothing yet. While the game runs nothing is shown, and a
  // pending maintenance notice keeps waiting.
  if (snapshot.state == 0 || links_.gameRunning())
    return;
  if (snapshot.state == kStateReady)
    runScript(kRestoreVersionFooterScript);
  callPage("setStatus", engineStatusObject(snapshot));
  pushVersions();
  links_.statePublished(snapshot);
  // A maintenance notice held back during an update is shown once the engine settles in ready or
  // error. The flag is cleared first, so the notice is shown only once, and its setStatus replaces
  // the engine status just sent.
  if ((snapshot.state == kStateReady || snapshot.state == kStateError) && maintenancePending) {
    maintenancePending = false;
    pushMaintenance(pendingMaintenanceMessage);
  }
}

void UiBridge::publishProgress() {
  if (!engine_.busy() || links_.gameRunning())
    return;
  const ProgressSnapshot snapshot = engine_.snapshot();
  // Only downloading and verifying produce progress; every other state is left to
  // publishUpdateState.
  if (snapshot.state != kStateDownloading && snapshot.state != kStateVerifying)
    return;
  nlohmann::json progress = {{"progress", snapshot.percent},
                             {"file", snapshot.currentItem},
                             {"fileIndex", snapshot.filesDone},
                             {"fileCount", snapshot.filesTotal}};
  if (snapshot.state == kStateDownloading) {
    // rate_ carries the previous sample from call to call, so speed and ETA come from successive
    // downloading calls. It is replaced only in the downloading state.
    const TransferRate rate =
        sampleTransferRate(rate_, wallClockMs_(), snapshot.downloadedBytes, snapshot.totalBytes);
    rate_ = rate.next;
    progress["downloadedBytes"] = snapshot.downloadedBytes;
    progress["totalBytes"] = snapshot.totalBytes;
    progress["speedBps"] = rate.bytesPerSecond;
    // etaSeconds is left out when the rate gives no estimate.
    if (rate.secondsLeft)
      progress["etaSeconds"] = *rate.secondsLeft;
  }
  callPage("setProgress", progress);
}

void UiBridge::pushVersions() {
  // The badge names what is installed, not a version still on its way.
  callPage("setVersions", versionsObject(engine_.snapshot().installedVersion));
}

void UiBridge::pushLinks() {
  callPage("setLinks", linksObject());
}

void UiBridge::pushGamePath() {
  callPage("setGamePath", settings_.gamePath);
}

void UiBridge::pushSettings() {
  runScript(settingsScript(settings_.language, settings_.downloadLimitMBps, settings_.closeOnLaunch,
                           settings_.startWithWindows, settings_.notifyEvents));
}

void UiBridge::pushInstallState(const std::string& installPath, const std::string& error) {
  // freeBytesFor is asked on each push, so the free space shown is current.
  callPage("setStatus", installStatusObject(installPath, links_.freeBytesFor(installPath), error));
}

void UiBridge::pushMaintenance(const std::string& message) {
  // Nothing in this file clears the flag again.
  maintenanceShown = true;
  callPage("setStatus", {{"state", "maintenance"}, {"message", message}});
}

}  // namespace duskmere
