/*
 * Drives UiBridge through its web-message entry point and its publish methods, with each outside
 * effect replaced by a lambda that appends to a vector, so every test checks what the bridge asked
 * for. The fixture builds the engine controls and links, hands them to the bridge, binds the
 * commands other objects own and attaches a page view whose scripts are recorded. Tests post JSON
 * text or set the engine snapshot and publish, then read back operation names in done, opened
 * links, page scripts and download reports. Settings live in a temporary user folder, so saving
 * and reloading stay inside the test.
 */
#include "ui/ui_bridge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/download_rate_limit.h"
#include "online/download_report_timer.h"
#include "support/temp_folder.h"

namespace duskmere {
namespace {

// The bridge under test with a recording page and an engine whose state the test sets.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Points the user folders at the temporary root so that settings.save() and a fresh
    // SettingsStore::load() in the tests read and write only there.
    test::isolateUserFolders(environment, root.path());
    // The limit is read back through a free function rather than the fixture, so resetting it to 0
    // lets MalformedMessagesAreDropped expect 0 whatever an earlier test applied.
    setDownloadRateLimit(0);
    // As the engine does, a start while it runs is ignored.
    EngineControls engine{[this] { return snapshot; }, [this] { return busy; },
                          [this](bool repair) {
                            // The busy retry and repair cases expect no entry because of this
                            // check.
                            if (!busy)
                              done.push_back(repair ? "repair" : "start");
                          },
                          [this] { done.push_back("pause"); },
                          [this] { done.push_back("resume"); }};
    BridgeLinks links;
    links.openUri = [this](const std::string& url) { opened.push_back(url); };
    links.clearPatchCache = [this] {
      done.push_back("clear");
      // The bridge passes this count to the page, which is why cacheCleared is expected with "3".
      return 3;
    };
    links.gameRunning = [this] { return gameRunning; };
    // installNeeded decides the boot outcome, and "/games/Duskmere" reappears as installPath in
    // the install status.
    links.decideBoot = [this] {
      return decideBoot(
          install, [this] { return installNeeded; }, [] { return std::string("/games/Duskmere"); });
    };
    // Every path reports 5000 free bytes, the installFreeBytes value expected in the install form.
    links.freeBytesFor = [](const std::string&) { return std::uint64_t{5000}; };
    // Each published snapshot goes to the download report timer, whose clock is tick, not the
    // bridge's now.
    links.statePublished = [this](const ProgressSnapshot& published) {
      downloadReports.observe(published);
    };
    links.reportEvent = [this](const std::string& event) { events.push_back(event); };
    links.startFeedPoll = [] {};
    // The last argument is the bridge's clock in milliseconds, read from now;
    // ProgressSpeedIsSmoothed advances it by 250 per step.
    bridge = std::make_unique<UiBridge>(settings, std::move(engine), std::move(links),
                                        [this] { return now; });
    // The commands other objects own, as they bind them.
    const auto record = [this](const std::string& name) {
      // Each bound command records a fixed name and ignores its payload, so the name may differ
      // from the command, as close records hide.
      return [this, name](const nlohmann::json&) { done.push_back(name); };
    };
    bridge->bind("minimize", record("minimize"));
    bridge->bind("close", record("hide"));
    bridge->bind("play", record("play"));
    bridge->bind("chooseGamePath", record("chooseGamePath"));
    bridge->bind("chooseInstallPath", record("chooseInstallPath"));
    bridge->bind("gameConfig", record("gameConfig"));
    bridge->bind("installConfirm", [this](const nlohmann::json& payload) {
      // As the install does: a "path" of another type throws before anything is done.
      done.push_back("installConfirm " + payload.value("path", std::string()));
    });
    // Every script the bridge runs in the page is recorded in order; NoViewDropsCalls replaces
    // this with an empty view.
    bridge->setPageView({[this](const std::string& script) { scripts.push_back(script); }});
  }

  // Uses the same text entry point as the page, so parsing and dispatch are both under test.
  void post(const std::string& json) { bridge->handleWebMessage(json); }
  void setState(std::int32_t state) {
    snapshot.state = state;
    bridge->publishUpdateState();
  }
  // Returns the argument text of each recorded LauncherUI.<function> call, in order. rfind at
  // position 0 matches only at the start, and the substring drops the prefix and closing
  // parenthesis, so "LauncherUI.cacheCleared(3)" yields "3".
  std::vector<std::string> callsTo(const std::string& function) const {
    std::vector<std::string> found;
    const std::string prefix = "LauncherUI." + function + "(";
    for (const std::string& script : scripts)
      if (script.rfind(prefix, 0) == 0)
        found.push_back(script.substr(prefix.size(), script.size() - prefix.size() - 1));
    return found;
  }

  // Members are destroyed in reverse order, so bridge, declared last, goes before the fields its
  // callbacks capture.
  test::TempFolder root;
  test::ScopedEnvironment environment;
  SettingsStore settings;
  ProgressSnapshot snapshot;
  bool busy = false;
  bool installNeeded = false;
  bool gameRunning = false;
  InstallState install;
  std::int64_t now = 0;
  // tick drives report durations and now drives speed samples, so each can be set on its own.
  std::int64_t tick = 0;
  std::vector<std::string> done;
  std::vector<std::string> opened;
  std::vector<std::string> scripts;
  std::vector<std::string> events;
  std::vector<DownloadReport> downloads;
  DownloadReportTimer downloadReports{
      [this](const DownloadReport& report) { downloads.push_back(report); },
      [this] { return tick; }};
  std::unique_ptr<UiBridge> bridge;
};

// Names match exactly: "Close", "PAUSE", empty and unknown reach nothing. The fixture's clear
// callback ignores busy, so the empty result for a busy clearCache shows the bridge itself refuses
// it.
TEST_F(BridgeTest, CommandsReachTheirOperationsByExactName) {
  struct Case {
    std::string command;
    bool engineBusy;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"pause", false, {"pause"}},
      {"resume", false, {"resume"}},
      {"retry", false, {"start"}},
      {"retry", true, {}},
      {"repair", false, {"repair"}},
      {"repair", true, {}},
      {"checkLauncherUpdate", false, {"start"}},
      {"checkLauncherUpdate", true, {}},
      {"clearCache", false, {"clear"}},
      {"clearCache", true, {}},
      {"minimize", false, {"minimize"}},
      {"play", false, {"play"}},
      {"gameConfig", false, {"gameConfig"}},
      {"chooseGamePath", false, {"chooseGamePath"}},
      {"chooseInstallPath", false, {"chooseInstallPath"}},
      {"close", false, {"hide"}},
      {"Close", false, {}},
      {"PAUSE", false, {}},
      {"", false, {}},
      {"unknown", false, {}},
  };
  for (const Case& c : cases) {
    done.clear();
    busy = c.engineBusy;
    post(R"({"cmd":")" + c.command + R"(","payload":{}})");
    EXPECT_EQ(done, c.expected) << c.command << " busy " << c.engineBusy;
  }
  // Only the idle clearCache case ran the clear, so exactly one cacheCleared call is expected.
  EXPECT_EQ(callsTo("cacheCleared"), std::vector<std::string>{"3"});
  EXPECT_EQ(kBridgeCommands.size(), 18u);
  EXPECT_EQ(kBridgeCommands.front(), "uiReady");
  EXPECT_EQ(kBridgeCommands.back(), "close");
}

TEST_F(BridgeTest, CheckLauncherUpdateSetsTheFooterEvenWhenBusy) {
  // The footer text is pushed although the busy engine ignores the start, giving exactly one
  // script.
  busy = true;
  post(R"({"cmd":"checkLauncherUpdate"})");
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_NE(scripts[0].find("Checking for launcher updates\u2026'"), std::string::npos);
}

TEST_F(BridgeTest, OpenExternalAcceptsOnlyWebAddresses) {
  struct Case {
    std::string message;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {R"({"cmd":"openExternal","payload":{"url":"https://duskmere.example/news"}})", true},
      {R"({"cmd":"openExternal","payload":{"url":"http://a"}})", true},
      {R"({"cmd":"openExternal","payload":{"url":"https://"}})", true},
      {R"({"cmd":"openExternal","payload":{"url":"http:/"}})", false},
      {R"({"cmd":"openExternal","payload":{"url":"HTTPS://duskmere.example"}})", false},
      {R"({"cmd":"openExternal","payload":{"url":"file:///etc/passwd"}})", false},
      {R"x({"cmd":"openExternal","payload":{"url":"javascript:alert(1)"}})x", false},
      {R"x({"cmd":"openExternal","payload":{"url":"javascript:alert('https://x')"}})x", false},
      {R"({"cmd":"openExternal","payload":{"url":" https://duskmere.example"}})", false},
      {R"({"cmd":"openExternal","payload":"https://duskmere.example"})", false},
      {R"({"cmd":"openExternal","payload":{}})", false},
      {R"({"cmd":"openExternal","payload":{"url":42}})", false},
  };
  for (const Case& c : cases) {
    opened.clear();
    post(c.message);
    EXPECT_EQ(opened.size(), c.accepted ? 1u : 0u) << c.message;
  }
  post(R"({"cmd":"openExternal","payload":{"url":"https://"}})");
  // The accepted address is passed on unchanged.
  EXPECT_EQ(opened, std::vector<std::string>{"https://"});
}

TEST_F(BridgeTest, MalformedMessagesAreDropped) {
  // Set only in memory; none of the messages below may publish it, so the process-wide limit stays
  // 0.
  settings.downloadLimitMBps = 20;
  // Empty text, invalid JSON, non-object JSON, a non-string cmd and a string-typed limit must each
  // leave no script, operation or limit.
  for (const char* text :
       {"", "not json", "[1,2]", "\"uiReady\"", R"({"cmd":5})", R"({"cmd":null})",
        R"({"cmd":"applySettings","payload":{"downloadLimitMBps":"7"}})"})
    post(text);
  EXPECT_TRUE(scripts.empty());
  EXPECT_TRUE(done.empty());
  EXPECT_EQ(downloadRateLimit(), 0u);
}

TEST_F(BridgeTest, ApplySettingsStoresAndPublishesTheLimit) {
  post(R"({"cmd":"applySettings","payload":{"language":"xx","downloadLimitMBps":7}})");
  EXPECT_EQ(settings.language, "xx");
  EXPECT_EQ(settings.downloadLimitMBps, 7);
  // 7 MB/s is published as 7 × 1048576 = 7340032 bytes per second.
  EXPECT_EQ(downloadRateLimit(), 7340032u);
  SettingsStore reloaded;
  // A fresh store reads from the isolated folder, so this checks the value was saved, not only
  // set.
  reloaded.load();
  EXPECT_EQ(reloaded.downloadLimitMBps, 7);
}

TEST_F(BridgeTest, LogoutForgetsTheUser) {
  settings.user = "Aldric";
  settings.coins = 250;
  settings.avatar = "https://duskmere.example/a.webp";
  // Saved first so that the reload below proves logout wrote the cleared fields to disk.
  settings.save();
  post(R"({"cmd":"logout"})");
  SettingsStore reloaded;
  reloaded.load();
  EXPECT_EQ(reloaded.user, "");
  EXPECT_EQ(reloaded.coins, 0);
  EXPECT_EQ(reloaded.avatar, "");
}

TEST_F(BridgeTest, InstallConfirmWithAWronglyTypedPathEndsOnlyThatMessage) {
  post(R"({"cmd":"installConfirm","payload":{"path":5}})");
  post(R"({"cmd":"installConfirm","payload":{"path":null}})");
  // Both wrongly typed paths throw inside the handler, yet the later messages still arrive.
  EXPECT_TRUE(done.empty());
  post(R"({"cmd":"installConfirm","payload":{"path":"/games/Duskmere"}})");
  post(R"({"cmd":"installConfirm"})");
  // Without a payload the handler still runs and records an empty path.
  EXPECT_EQ(done, (std::vector<std::string>{"installConfirm /games/Duskmere", "installConfirm "}));
}

TEST_F(BridgeTest, BootPushesInOrderAndStartsOneRun) {
  settings.language = "xx";
  settings.downloadLimitMBps = 7;
  settings.gamePath = "/home/ana/Duskmere Ü";
  snapshot.installedVersion = 1234;
  // A version on its way is not the installed one.
  snapshot.version = 1300;
  post(R"({"cmd":"uiReady"})");
  // Seven pushes on a first boot; the checks below cover the first six.
  ASSERT_EQ(scripts.size(), 7u);
  // The client version comes from installedVersion 1234 as "12.34", not from version 1300.
  EXPECT_EQ(scripts[0],
            R"(LauncherUI.setVersions({"client":"12.34","launcher":"2.1.2","platform":"linux"}))");
  EXPECT_EQ(scripts[1].rfind("LauncherUI.setLinks({\"account\":\"https://", 0), 0u);
  EXPECT_EQ(scripts[2], "LauncherUI.setGamePath(\"/home/ana/Duskmere Ü\")");
  // No user was saved, so setUser receives null.
  EXPECT_EQ(scripts[3], "LauncherUI.setUser(null)");
  // Removing the user push shifts the settings script, language and status to indices 3 to 5.
  scripts.erase(scripts.begin() + 3);
  EXPECT_EQ(scripts[3],
            "(function(){try{document.getElementById('setLang').value='en';"
            "document.getElementById('setLimit').value='0';var t=function(id,on){var "
            "e=document.getElementById(id);if(e)e.classList.toggle('on',!!on);};"
            "t('tglClose',false);t('tglStartup',false);t('tglNotify',true);"
            "if(window.refreshCustomSelects)refreshCustomSelects();}catch(e){}})();");
  EXPECT_EQ(scripts[4], R"(LauncherUI.setLanguage("xx"))");
  EXPECT_EQ(scripts[5], R"(LauncherUI.setStatus({"state":"checking"}))");
  EXPECT_EQ(done, std::vector<std::string>{"start"});
  EXPECT_EQ(events, std::vector<std::string>{"boot"});

  // A reload: the same pushes, the last result again, no second run or report.
  scripts.clear();
  done.clear();
  snapshot.state = kStateReady;
  // A payload that is not an object does not stop uiReady.
  post(R"({"cmd":"uiReady","payload":7})");
  // A second uiReady repeats the pushes but starts no run and reports no second boot event.
  EXPECT_TRUE(done.empty());
  EXPECT_EQ(events.size(), 1u);
  EXPECT_EQ(callsTo("setStatus").size(), 2u);
  EXPECT_EQ(callsTo("setStatus").back().find(R"("state":"ready")") != std::string::npos, true);
}

TEST_F(BridgeTest, BootShowsTheInstallFormWithoutARun) {
  // decideBoot now asks for an install, so the boot shows the install form instead of starting the
  // engine.
  installNeeded = true;
  post(R"({"cmd":"uiReady","payload":{}})");
  EXPECT_TRUE(done.empty());
  // The status carries the fixture's path and free bytes, with keys in sorted order.
  EXPECT_EQ(callsTo("setStatus"),
            std::vector<std::string>{
                R"({"installError":"","installFreeBytes":5000,"installNeedBytes":3565158400,)"
                R"("installPath":"/games/Duskmere","state":"install"})"});
  EXPECT_EQ(events, std::vector<std::string>{"boot"});
  post(R"({"cmd":"uiReady"})");
  // scripts was not cleared, so 2 means the second uiReady pushed one more status while the boot
  // event still counts once.
  EXPECT_EQ(callsTo("setStatus").size(), 2u);
  EXPECT_EQ(events.size(), 1u);
}

// Zero and negative versions omit the client key; positive ones are divided by 100 with two
// fraction digits, so 105 becomes "1.05".
TEST_F(BridgeTest, VersionsObject) {
  for (const auto& [version, expected] : std::vector<std::pair<int, std::string>>{
           {0, R"({"launcher":"2.1.2","platform":"linux"})"},
           {-3, R"({"launcher":"2.1.2","platform":"linux"})"},
           {105, R"({"client":"1.05","launcher":"2.1.2","platform":"linux"})"},
           {1234, R"({"client":"12.34","launcher":"2.1.2","platform":"linux"})"}}) {
    scripts.clear();
    snapshot.installedVersion = version;
    bridge->pushVersions();
    EXPECT_EQ(scripts, std::vector<std::string>{"LauncherUI.setVersions(" + expected + ")"});
  }
}

TEST_F(BridgeTest, EngineStatusCarriesErrorTextsOnlyInError) {
  snapshot.message = "Could not reach the update server";
  snapshot.detail = "timeout";
  snapshot.currentItem = "data/Zauberstäbe.pak";
  snapshot.percent = 12.5;
  // While downloading, message and detail are sent empty even though the snapshot holds text.
  setState(kStateDownloading);
  setState(kStateError);
  // 9 is no known state and is published as checking with an empty message.
  setState(9);
  const std::vector<std::string> statuses = callsTo("setStatus");
  ASSERT_EQ(statuses.size(), 3u);
  EXPECT_EQ(
      statuses[0],
      R"({"detail":"","downloadedBytes":0,"file":"data/Zauberstäbe.pak","fileCount":0,)"
      R"("fileIndex":0,"installedBytes":0,"message":"","progress":12.5,"state":"downloading",)"
      R"("totalBytes":0})");
  EXPECT_NE(statuses[1].find(R"("message":"Could not reach the update server")"),
            std::string::npos);
  EXPECT_NE(statuses[1].find(R"("detail":"timeout")"), std::string::npos);
  EXPECT_NE(statuses[2].find(R"("state":"checking")"), std::string::npos);
  EXPECT_NE(statuses[2].find(R"("message":"")"), std::string::npos);

  // Bytes that are not UTF-8 are replaced rather than failing the push.
  scripts.clear();
  // \xff is not valid UTF-8; the expected text has it replaced by the three-byte replacement
  // character.
  snapshot.currentItem = std::string("bad\xff name");
  setState(kStateDownloading);
  ASSERT_EQ(callsTo("setStatus").size(), 1u);
  EXPECT_NE(callsTo("setStatus")[0].find("bad\xEF\xBF\xBD name"), std::string::npos);

  // Nothing before the first state, nothing while the game runs.
  scripts.clear();
  // State 0 publishes nothing; then a running game suppresses the ready status too.
  setState(0);
  gameRunning = true;
  setState(kStateReady);
  EXPECT_TRUE(scripts.empty());
}

TEST_F(BridgeTest, ProgressSpeedIsSmoothed) {
  busy = true;
  snapshot.state = kStateDownloading;
  snapshot.totalBytes = 100000000;
  now = 1700000000000;
  // The first call only sets the baseline: speed 0.0 and no etaSeconds key.
  bridge->publishProgress();
  ASSERT_EQ(callsTo("setProgress").size(), 1u);
  EXPECT_EQ(callsTo("setProgress")[0],
            R"({"downloadedBytes":0,"file":"","fileCount":0,"fileIndex":0,"progress":0.0,)"
            R"("speedBps":0.0,"totalBytes":100000000})");

  // 500000 bytes in 250 ms: 2000000 bytes per second, then 4000000 instant gives 2600000.
  const std::vector<std::pair<std::int64_t, double>> ticks = {{500000, 2000000},
                                                              {1500000, 2600000}};
  // The second step moves 1000000 bytes in 250 ms, 4000000 per second; the expected 2600000 equals
  // 0.7 × 2000000 + 0.3 × 4000000, and eta is remaining bytes over that speed.
  for (const auto& [bytes, speed] : ticks) {
    scripts.clear();
    now += 250;
    snapshot.downloadedBytes = bytes;
    bridge->publishProgress();
    const auto progress = nlohmann::json::parse(callsTo("setProgress").at(0));
    EXPECT_DOUBLE_EQ(progress["speedBps"].get<double>(), speed);
    EXPECT_DOUBLE_EQ(progress["etaSeconds"].get<double>(), (100000000.0 - bytes) / speed);
  }

  // Verifying shows no transfer keys; idle, other states and a running game show nothing.
  scripts.clear();
  snapshot.state = kStateVerifying;
  bridge->publishProgress();
  // Verifying sends four keys, without the byte, speed and eta fields.
  EXPECT_EQ(nlohmann::json::parse(callsTo("setProgress").at(0)).size(), 4u);
  scripts.clear();
  snapshot.state = kStatePaused;
  // Paused publishes no progress, nor does downloading while the engine reports idle, nor a
  // running game.
  bridge->publishProgress();
  snapshot.state = kStateDownloading;
  busy = false;
  bridge->publishProgress();
  busy = true;
  gameRunning = true;
  bridge->publishProgress();
  EXPECT_TRUE(scripts.empty());
}

TEST_F(BridgeTest, OneDownloadReportPerSpan) {
  snapshot.runBytes = 4096;
  snapshot.filesTotal = 3;
  tick = 1000;
  // Checking opens no span; it starts at the first downloading, at tick 1000.
  setState(kStateChecking);
  setState(kStateDownloading);
  // Pausing and downloading again within one span marks its report as resumed.
  setState(kStatePaused);
  setState(kStateDownloading);
  tick = 6000;
  // Ready at tick 6000 closes the span after 5000 ms with runBytes and filesTotal; the repeated
  // ready adds no report.
  setState(kStateReady);
  setState(kStateReady);
  ASSERT_EQ(downloads.size(), 1u);
  const DownloadReport first = downloads[0];
  EXPECT_EQ(first.bytes, 4096);
  EXPECT_EQ(first.files, 3);
  EXPECT_EQ(first.durationMs, 5000);
  EXPECT_TRUE(first.resumed);
  EXPECT_TRUE(first.ok);

  // A failed run opens and closes a new span; a run that moved no bytes reports nothing.
  setState(kStateDownloading);
  // This span ends in error and had no pause, so its report has ok and resumed false.
  setState(kStateError);
  // With runBytes 0 the next span closes without a report, leaving two.
  snapshot.runBytes = 0;
  setState(kStateDownloading);
  setState(kStateReady);
  ASSERT_EQ(downloads.size(), 2u);
  EXPECT_FALSE(downloads[1].resumed);
  EXPECT_FALSE(downloads[1].ok);
}

TEST_F(BridgeTest, PendingMaintenanceFollowsTheRunsEnd) {
  // The message stays pending through the download and is shown once the run reaches ready.
  bridge->maintenancePending = true;
  bridge->pendingMaintenanceMessage = "Back at 18:00";
  setState(kStateDownloading);
  EXPECT_TRUE(bridge->maintenancePending);
  setState(kStateReady);
  EXPECT_FALSE(bridge->maintenancePending);
  EXPECT_TRUE(bridge->maintenanceShown);
  EXPECT_EQ(callsTo("setStatus").back(), R"({"message":"Back at 18:00","state":"maintenance"})");
}

TEST_F(BridgeTest, NoViewDropsCalls) {
  // An empty view drops every page call, yet uiReady still starts its run.
  bridge->setPageView({});
  post(R"({"cmd":"uiReady"})");
  bridge->callPageRaw("setSeason", "null");
  EXPECT_TRUE(scripts.empty());
  EXPECT_EQ(done, std::vector<std::string>{"start"});
}

}  // namespace
}  // namespace duskmere
