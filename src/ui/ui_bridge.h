// The host side of the page channel: commands the page posts, calls into the page's
// LauncherUI object, the boot sequence and the engine's status and progress pushes. Runs on
// the UI thread only; workers post to the main loop and the loop calls in here.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/settings_store.h"
#include "game/install_state.h"
#include "update/transfer_rate.h"
#include "update/update_engine.h"

namespace duskmere {

// The web view as the bridge needs it: something that runs a script text. Empty while no web
// view exists; page calls are then dropped. The page's messages come in through
// UiBridge::handleWebMessage.
struct PageView {
  std::function<void(const std::string& script)> runScript;
};

// The update engine's controls the bridge uses.
struct EngineControls {
  std::function<ProgressSnapshot()> snapshot;
  std::function<bool()> busy;
  // Ignores a busy engine.
  std::function<void(bool repair)> start;
  std::function<void()> pause;
  std::function<void()> resume;
};

// A page command's handler; `payload` is the object the page sent with it, or an empty object.
using CommandHandler = std::function<void(const nlohmann::json& payload)>;

// Milliseconds of the wall clock, for the transfer rate.
using WallClockMs = std::function<std::int64_t()>;
std::int64_t systemWallClockMs();

// What the bridge's own commands and pushes need from the rest of the launcher. Every member
// is set.
struct BridgeLinks {
  // While the game this launcher started runs, the engine's pushes are held back.
  std::function<bool()> gameRunning;
  std::function<BootDecision()> decideBoot;
  std::function<std::uint64_t(const std::string& path)> freeBytesFor;
  // Opens a web address in the player's browser.
  std::function<void(const std::string& url)> openUri;
  // Game folder .gz clean; returns the number of files removed.
  std::function<int()> clearPatchCache;
  // After each engine state the page was shown: the tray tooltip, the download report.
  std::function<void(const ProgressSnapshot& snapshot)> statePublished;
  // The usage report of an event ("boot").
  std::function<void(const std::string& event)> reportEvent;
  std::function<void()> startFeedPoll;
};

// Every command the page may post; only these names can be bound.
inline constexpr std::array<std::string_view, 18> kBridgeCommands = {
    "uiReady",        "play",           "pause",
    "resume",         "retry",          "repair",
    "clearCache",     "login",          "logout",
    "applySettings",  "chooseGamePath", "chooseInstallPath",
    "installConfirm", "gameConfig",     "checkLauncherUpdate",
    "openExternal",   "minimize",       "close"};

inline constexpr const char* kCheckingLauncherUpdateScript =
    "(function(){var e=document.getElementById('setVer');if(e)e.textContent='Checking for "
    "launcher updates\u2026';})();";
inline constexpr const char* kRestoreVersionFooterScript =
    "(function(){try{var e=document.getElementById('setVer');if(e&&e.textContent.indexOf("
    "'Checking')===0)LauncherUI.setVersions({});}catch(x){}})();";

class UiBridge {
 public:
  UiBridge(SettingsStore& settings, EngineControls engine, BridgeLinks links,
           WallClockMs wallClockMs = systemWallClockMs);

  // Routes the page command `name` to `handler`, replacing an earlier one. The bridge binds its
  // own commands; the objects that own the others bind theirs.
  void bind(std::string_view name, CommandHandler handler);

  void setPageView(PageView view) { view_ = std::move(view); }

  // The JSON text of one object the page posted. Anything malformed is dropped.
  void handleWebMessage(const std::string& json);

  void callPage(const std::string& function, const nlohmann::json& argument);
  void callPageRaw(const std::string& function, const std::string& argumentJson);
  void runScript(const std::string& script);

  void bootPage();
  void publishUpdateState();
  void publishProgress();
  void pushVersions();
  void pushLinks();
  void pushGamePath();
  void pushSettings();
  void pushInstallState(const std::string& installPath, const std::string& error);
  void pushMaintenance(const std::string& message);

  // State shared with the feed and report parts.
  bool maintenanceShown = false;
  bool maintenancePending = false;
  std::string pendingMaintenanceMessage;

 private:
  void bindOwnCommands();
  void clearCache();
  void openExternal(const nlohmann::json& payload);

  SettingsStore& settings_;
  EngineControls engine_;
  BridgeLinks links_;
  WallClockMs wallClockMs_;
  std::map<std::string, CommandHandler, std::less<>> commands_;
  PageView view_;
  TransferRateState rate_;
};

}  // namespace duskmere
