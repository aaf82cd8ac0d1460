// The one application object: main window, web view, tray icon, settings, update engine and
// the UI thread's loop. Workers talk to it only by posting messages to that loop.
#pragma once

#include <optional>
#include <string>

#include "app/launch_switches.h"
#include "app/self_update.h"
#include "config/build_settings.h"
#include "config/settings_store.h"
#include "game/first_install_flow.h"
#include "game/game_folder.h"
#include "game/play_flow.h"
#include "online/download_report_timer.h"
#include "online/feed_service.h"
#include "online/sign_in_flow.h"
#include "platform/main_loop.h"
#include "platform/main_window.h"
#include "platform/tray.h"
#include "platform/webview.h"
#include "ui/ui_bridge.h"
#include "update/update_engine.h"

namespace duskmere {

inline constexpr unsigned kTimerProgress = 1;
inline constexpr unsigned kTimerFeeds = 2;
inline constexpr unsigned kProgressPeriodMs = 250;
inline constexpr unsigned kFeedsPeriodMs = DUSKMERE_FEED_POLL_MS;

class LauncherApp {
 public:
  LauncherApp();
  ~LauncherApp();
  LauncherApp(const LauncherApp&) = delete;
  LauncherApp& operator=(const LauncherApp&) = delete;

  // Sets everything up and runs the loop; the exit code.
  int run(const LaunchSwitches& switches);

  void showWindow(bool probe);
  void hideWindow();
  void hideToTray();
  // The window's close button and the page's close action.
  void closeWindow();
  // A later start of the launcher asked for this one: back to the front, wherever it was.
  void raiseFromAnotherInstance();
  void startVersionProbe();
  // A usage report: "boot" from the page's first boot, "play" once the game has started.
  void reportEvent(const std::string& event);
  void quit();

  void addTrayIcon();
  void updateTrayTooltip();
  void trayNotify(const std::string& title, const std::string& text);

  void publishUpdateState() { bridge_.publishUpdateState(); }
  void publishProgress() { bridge_.publishProgress(); }

 private:
  void handleMessage(const platform::Message& message);
  bool createWebView();
  BridgeLinks bridgeLinks();
  void bindCommands();
  FeedResultTarget feedResultTarget();
  PlayCalls playCalls();

  platform::MainWindowHandle window_;
  platform::WebViewHandle webview_;
  SettingsStore settings_;
  UpdateEngine engine_;
  GameFolder gameFolder_;
  FirstInstallFlow install_;
  PlayFlow play_;
  UiBridge bridge_;
  DownloadReportTimer downloadReports_;
  FeedService feeds_;
  SignInFlow signIn_;
  platform::TrayIconHandle tray_;
  bool trayHintShown_ = false;
  SelfUpdateFlow selfUpdate_;
};

}  // namespace duskmere
