#include "app/launcher_app.h"

#include <cstdio>
#include <thread>

#include "app/tray_texts.h"
#include "config/constants.h"
#include "config/download_rate_limit.h"
#include "config/folders.h"
#include "game/first_install.h"
#include "game/game_folder_choice.h"
#include "game/version_probe.h"
#include "online/feed_kind.h"
#include "online/http_json_client.h"
#include "online/service_trust.h"
#include "online/sign_in.h"
#include "online/telemetry.h"
#include "platform/notify.h"
#include "platform/resources.h"
#include "platform/shell.h"
#include "ui/web_view_host.h"
#include "update/self_update_leftovers.h"

namespace duskmere {

namespace {

constexpr const char* kTrayIconId = "duskmere-launcher";
constexpr const char* kTrayIconName = "applications-games";
// Ends the launcher from the loop, after the window or page event that asked for it.
constexpr unsigned kQuitRequested = platform::kAppMessageBase + 0x100;

// The poll's sources: the service's web host, the update host's signed news text, and the
// samples written out with the page, then those beside the executable.
FeedSources feedSources() {
  FeedSources sources;
  sources.get = [](const std::string& path, std::string& body) {
    return HttpJsonClient::getOk(kFeedHost, path, body, kFeedTimeoutMs);
  };
  sources.updateBaseUrl = kPatchHost + kPatchBasePath;
  sources.sampleFolders = {uiDir(), appDir()};
  return sources;
}

EngineControls engineControls(UpdateEngine& engine) {
  return {[&engine] { return engine.snapshot(); }, [&engine] { return engine.busy(); },
          [&engine](bool repair) { engine.start(repair); }, [&engine] { engine.pause(); },
          [&engine] { engine.resume(); }};
}

}  // namespace

BridgeLinks LauncherApp::bridgeLinks() {
  BridgeLinks links;
  links.gameRunning = [this] { return play_.gameRunning(); };
  links.decideBoot = [this] { return install_.boot(); };
  links.freeBytesFor = [](const std::string& path) { return freeBytesFor(path); };
  links.openUri = [](const std::string& url) { platform::openUri(url); };
  links.clearPatchCache = [this] { return clearPatchCache(settings_.gamePath); };
  links.statePublished = [this](const ProgressSnapshot& snapshot) {
    updateTrayTooltip();
    downloadReports_.observe(snapshot);
  };
  links.reportEvent = [this](const std::string& event) { reportEvent(event); };
  links.startFeedPoll = [this] { feeds_.startPoll(); };
  return links;
}

void LauncherApp::bindCommands() {
  bridge_.bind("play", [this](const nlohmann::json&) { play_.request(); });
  bridge_.bind("login", [this](const nlohmann::json& payload) { signIn_.login(payload); });
  bridge_.bind("chooseGamePath", [this](const nlohmann::json&) { gameFolder_.choose(); });
  bridge_.bind("chooseInstallPath", [this](const nlohmann::json&) { install_.choosePath(); });
  bridge_.bind("installConfirm",
               [this](const nlohmann::json& payload) { install_.confirm(payload); });
  bridge_.bind("gameConfig", [this](const nlohmann::json&) { play_.openGameConfig(); });
  bridge_.bind("minimize", [this](const nlohmann::json&) {
    if (window_)
      platform::minimizeMainWindow(*window_);
  });
  bridge_.bind("close", [this](const nlohmann::json&) { closeWindow(); });
}

PlayCalls LauncherApp::playCalls() {
  PlayCalls calls;
  calls.setStatus = [this](const nlohmann::json& status) { bridge_.callPage("setStatus", status); };
  calls.startVersionProbe = [this] { startVersionProbe(); };
  calls.publishUpdateState = [this] { publishUpdateState(); };
  calls.hideWindow = [this] { hideWindow(); };
  calls.quit = [this] { quit(); };
  calls.trayNotify = [this](const std::string& title, const std::string& text) {
    trayNotify(title, text);
  };
  // The one place a started game is reported.
  calls.reportPlay = [this] { reportEvent("play"); };
  calls.postGameExited = [] { platform::postMessage(WM_APP_GAME_EXITED, 0, 0); };
  return calls;
}

FeedResultTarget LauncherApp::feedResultTarget() {
  return {settings_,
          bridge_.maintenanceShown,
          bridge_.maintenancePending,
          bridge_.pendingMaintenanceMessage,
          [this](const std::string& function, const std::string& argumentJson) {
            bridge_.callPageRaw(function, argumentJson);
          },
          [this](const std::string& message) { bridge_.pushMaintenance(message); },
          [this](const std::string& title, const std::string& text) { trayNotify(title, text); },
          [this] { return engine_.busy(); },
          [this] { engine_.start(false); }};
}

LauncherApp::LauncherApp()
    : gameFolder_(
          settings_, engine_,
          [this](const std::string& initial) {
            return platform::pickFolder(window_.get(), kChooseGameFolderTitle, initial);
          },
          [this] { bridge_.pushGamePath(); },
          [this](const nlohmann::json& status) { bridge_.callPage("setStatus", status); }),
      install_(
          settings_,
          [] {
            return InstallPlaces{
                exePath(), desktopDir(), startMenuProgramsDir(),
                [](const std::filesystem::path& path) { return freeBytesFor(path); }};
          },
          [this](const std::string& initial) {
            return platform::pickFolder(window_.get(), kChooseInstallFolderTitle, initial);
          },
          [this](const std::string& installPath, const std::string& error) {
            bridge_.pushInstallState(installPath, error);
          }),
      play_(engine_, settings_, playCalls(),
            [this] {
              if (window_ && !platform::isMainWindowVisible(*window_))
                showWindow(false);
            }),
      bridge_(settings_, engineControls(engine_), bridgeLinks()),
      downloadReports_([this](const DownloadReport& report) {
        Telemetry::reportDownload(kApiHost, settings_, engine_.snapshot().version, report);
      }),
      feeds_(
          feedSources(),
          [this](FeedKind kind, std::string text) {
            platform::postTask(WM_APP_FEED_RESULT, [this, kind, text = std::move(text)] {
              feeds_.onFeedResult(static_cast<int>(kind), text);
            });
          },
          feedResultTarget()),
      signIn_(
          settings_, kApiHost,
          [this](const std::string& function, const nlohmann::json& argument) {
            bridge_.callPage(function, argument);
          },
          platform::postTask),
      selfUpdate_(
          engine_, [this] { hideWindow(); }, [this] { showWindow(false); }) {
  bindCommands();
}

LauncherApp::~LauncherApp() {
  // The worker posts to the loop; it must be gone before the objects its messages reach.
  engine_.stop();
}

int LauncherApp::run(const LaunchSwitches& switches) {
  settings_.load();
  setDownloadRateLimit(static_cast<std::uint64_t>(settings_.downloadLimitMBps) * 1048576u);
  gameFolder_.settingsLoaded();

  // Without a display there is no window to show any message in.
  if (!platform::initToolkit()) {
    std::fprintf(stderr, "Duskmere Launcher: no display could be opened.\n");
    return 1;
  }
  platform::openMessageQueue([this](const platform::Message& message) { handleMessage(message); });

  const bool startHidden = switches.tray;
  platform::MainWindowLook look;
  look.windowClass = kInstanceName;  // how a second start finds this window
  window_ = platform::createMainWindow(look, !startHidden, [this] { closeWindow(); });
  if (!window_)
    return 1;
  // Hidden with no tray to come back from, the autostarted launcher could not be reached.
  if (startHidden && !platform::trayHostPresent())
    platform::minimizeMainWindow(*window_);

  addTrayIcon();
  updateTrayTooltip();
  engine_.setMessageTarget(
      MessageTarget{[](AppMessage message) { platform::postMessage(message, 0, 0); }});
  cleanupSelfUpdateLeftovers(appDir());
  // The page then loads from the copy beside the executable, or from what an earlier start
  // wrote; the player sees no error, but whoever looks at the output learns why.
  if (!extractUiFiles(uiDir(), platform::embeddedResource))
    std::fprintf(stderr, "Duskmere Launcher: the page's files could not all be written to %s.\n",
                 uiDir().string().c_str());

  if (!createWebView()) {
    platform::showMessageBox(window_.get(), kTrayTitle, platform::webViewUnavailableText(),
                             platform::MessageIcon::Error);
    platform::quitMainLoop(1);
  }

  platform::startTimer(kTimerProgress, kProgressPeriodMs);
  platform::startTimer(kTimerFeeds, kFeedsPeriodMs);
  return platform::runMainLoop();
}

bool LauncherApp::createWebView() {
  platform::WebViewEvents events;
  events.messageReceived = [this](const std::string& json) { bridge_.handleWebMessage(json); };
  events.navigationStarting = [](const std::string& uri) {
    const NavigationDecision decision = decideNavigation(uri);
    if (decision.openInBrowser)
      platform::openUri(uri);
    return decision.proceed;
  };
  events.newWindowRequested = [](const std::string& uri) {
    if (openNewWindowInBrowser(uri))
      platform::openUri(uri);
  };
  webview_ = platform::createWebView(*window_, dataDir() / "WebView2", std::move(events),
                                     kDevelopmentBuild);
  if (!webview_)
    return false;
  if (!platform::isMainWindowVisible(*window_))
    platform::setWebViewVisible(*webview_, false);
  // The development service host's certificate comes from the build's own CA, which the web
  // view does not know: without this its season background never loads.
  if (const std::string certificate = developmentServiceCertificatePem(); !certificate.empty())
    platform::acceptCertificateForHost(*webview_, kFeedHost.substr(0, kFeedHost.rfind(':')),
                                       certificate, serviceTrustPem());
  bridge_.setPageView({[this](const std::string& script) {
    if (webview_)
      platform::runScript(*webview_, script);
  }});
  platform::loadUrl(*webview_, pageUrl(uiDir(), appDir()));
  return true;
}

void LauncherApp::handleMessage(const platform::Message& message) {
  // A worker's result: the task knows what it is for.
  if (message.task) {
    message.task();
    return;
  }
  switch (message.id) {
    case platform::kTimerMessage:
      if (message.wParam == kTimerProgress)
        publishProgress();
      else if (message.wParam == kTimerFeeds)
        feeds_.startPoll();
      break;
    case WM_APP_UPDATE_STATE:
      publishUpdateState();
      break;
    case WM_APP_GAME_EXITED:
      play_.onGameExited();
      break;
    case WM_APP_LAUNCHER_UPDATE:
      selfUpdate_.offered();
      break;
    case WM_APP_SELF_UPDATE_ABORTED:
      selfUpdate_.aborted();
      break;
    case kQuitRequested:
      quit();
      break;
    default:
      break;
  }
}

void LauncherApp::showWindow(bool probe) {
  if (!window_)
    return;
  platform::presentMainWindow(*window_);
  if (webview_)
    platform::setWebViewVisible(*webview_, true);
  if (probe)
    play_.checkOnReturn();
}

void LauncherApp::hideWindow() {
  if (!window_)
    return;
  platform::hideMainWindow(*window_);
  if (webview_)
    platform::setWebViewVisible(*webview_, false);
}

void LauncherApp::hideToTray() {
  hideWindow();
  if (trayHintShown_)
    return;
  trayHintShown_ = true;
  trayNotify(kTrayTitle, firstHideText(play_.gameRunning()));
}

void LauncherApp::closeWindow() {
  if (platform::trayHostPresent()) {
    hideToTray();
    return;
  }
  // No tray: a hidden window could not be brought back, so the launcher quits, unless an
  // update or the game runs; then it stays within reach on the task bar.
  if (engine_.busy() || play_.gameRunning()) {
    if (window_)
      platform::minimizeMainWindow(*window_);
    return;
  }
  platform::postMessage(kQuitRequested, 0, 0);
}

void LauncherApp::raiseFromAnotherInstance() {
  if (!window_)
    return;
  platform::minimizeMainWindow(*window_);
  platform::restoreMainWindow(*window_);
  showWindow(false);
}

void LauncherApp::startVersionProbe() {
  std::thread([this] {
    platform::postTask(WM_APP_VERSION_PROBE,
                       [this, probed = probeUpdateHost()] { play_.onProbe(probed); });
  }).detach();
}

void LauncherApp::reportEvent(const std::string& event) {
  Telemetry::reportEvent(kApiHost, settings_, engine_.snapshot().installedVersion, event);
}

void LauncherApp::quit() {
  tray_.reset();
  engine_.stop();
  play_.letGo();
  webview_.reset();
  bridge_.setPageView({});
  window_.reset();
  platform::stopTimer(kTimerProgress);
  platform::stopTimer(kTimerFeeds);
  platform::quitMainLoop(0);
}

void LauncherApp::addTrayIcon() {
  if (tray_)
    return;
  platform::TrayEvents events;
  events.openRequested = [this] { showWindow(true); };
  events.exitRequested = [this] { quit(); };
  tray_ = platform::createTrayIcon(kTrayIconId, kTrayIconName, kTrayTitle, std::move(events));
}

void LauncherApp::updateTrayTooltip() {
  if (tray_)
    platform::setTrayTooltip(*tray_, trayTooltip(engine_.snapshot().version));
}

void LauncherApp::trayNotify(const std::string& title, const std::string& text) {
  addTrayIcon();
  platform::showNotification(title, text);
}

}  // namespace duskmere
