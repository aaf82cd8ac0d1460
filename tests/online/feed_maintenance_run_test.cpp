// Maintenance reported by the service while a real update run downloads from a real update
// host: the run goes on, and the launcher's status follows the maintenance afterwards.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <variant>

#include "config/constants.h"
#include "online/bridge_feed_target.h"
#include "online/feed_service.h"
#include "online/feed_web_host.h"
#include "support/wait.h"
#include "update/download_transport.h"
#include "update/file_fetch.h"
#include "update/support/engine_host.h"

namespace duskmere {
namespace {

using test::waitUntil;

// The 60000-byte package leaves room for the run to stall at 20000 bytes in the middle of a file,
// so maintenance can arrive while a download is clearly under way.
const test::GameFiles kGame = {{"Duskmere.exe", "game executable"},
                               {"data/big.pak", test::incompressibleBytes(60000, 11)}};

// One feed result carried from the poll thread to the test thread; it is the second alternative of
// the queue's variant, beside the engine's AppMessage.
struct FeedMessage {
  FeedKind kind;
  std::string text;
};

// The launcher's main loop in small: the engine and the feed poll post, the test thread
// delivers, one message at a time, to the bridge and the feed handler.
class FeedMaintenanceRunTest : public ::testing::Test {
 protected:
  // Version 2 with kGame is published while the folder holds only an older executable, so
  // engine.start has data/big.pak to fetch. lastMaintenance "0" records an earlier status without
  // maintenance, so the first maintenance status counts as a change and notifies; an empty value
  // would be a first observation and stay silent.
  void SetUp() override {
    test::isolateUserFolders(environment, home.path());
    host.publishLatest(2, 1);
    host.publishFiles(2, kGame);
    test::writeGameFiles(folder(), {{"Duskmere.exe", "older executable"}});
    engine.setGamePath(folder());
    // The engine's messages are queued instead of handled on its own thread; only deliver, on the
    // test thread, passes them on.
    engine.setMessageTarget({[this](AppMessage message) { post(message); }});
    bridge.setPageView({[this](const std::string& script) { scripts.push_back(script); }});
    settings.lastMaintenance = "0";
  }
  // The engine's message target captures this, so the engine is stopped here, before the fixture's
  // members go away.
  void TearDown() override { engine.stop(); }

  std::filesystem::path folder() const { return home.path() / "Duskmere"; }
  // Called from the engine's thread and from the feed poll's thread, so the queue is touched only
  // under queueLock.
  void post(std::variant<AppMessage, FeedMessage> message) {
    std::lock_guard lock(queueLock);
    queue.push_back(std::move(message));
  }
  // Delivers what was posted so far; true when something was delivered.
  bool deliver() {
    // The queue is swapped out under the lock and handled outside it. Handlers can post again, for
    // example engine.start after a maintenance ends, and post would block on the non-recursive
    // queueLock if it were still held. Those new messages wait for the next call.
    std::deque<std::variant<AppMessage, FeedMessage>> taken;
    {
      std::lock_guard lock(queueLock);
      taken.swap(queue);
    }
    for (const auto& message : taken) {
      // A feed message reaches the handler with its kind as an int; of the engine's messages only
      // WM_APP_UPDATE_STATE is acted on, and any other is dropped.
      if (const auto* feed = std::get_if<FeedMessage>(&message))
        feeds.onFeedResult(static_cast<int>(feed->kind), feed->text);
      else if (std::get<AppMessage>(message) == WM_APP_UPDATE_STATE)
        bridge.publishUpdateState();
    }
    // True when the swap took anything, even if no handler ran.
    return !taken.empty();
  }
  // Serves `status`, polls once and delivers until the poll and the engine are quiet.
  void pollStatus(const std::string& status) {
    // startPoll returns false while a poll still runs, so this also asserts that the previous poll
    // had ended. Delivering inside the wait hands results to the handler as they come; the last
    // deliver catches those posted just before polling() turned false.
    web.serveBody(kFeedBasePath + "/status.json", status);
    ASSERT_TRUE(feeds.startPoll());
    ASSERT_TRUE(waitUntil([this] {
      deliver();
      return !feeds.polling();
    }));
    deliver();
  }
  // Keeps the argument of each LauncherUI.setStatus(...) script: the prefix is 21 characters and
  // the closing parenthesis is one more, so "LauncherUI.setStatus({\"state\":\"ready\"})" gives
  // {"state":"ready"}.
  std::vector<std::string> statuses() const {
    std::vector<std::string> found;
    for (const std::string& script : scripts)
      if (script.rfind("LauncherUI.setStatus(", 0) == 0)
        found.push_back(script.substr(21, script.size() - 22));
    return found;
  }

  test::TempFolder home;
  test::ScopedEnvironment environment;
  test::EngineHost host;
  test::TestHttpServer web;
  // Members are built in declaration order: engine needs host, bridge needs settings and engine,
  // and feeds needs web, host and bridge.
  UpdateEngine engine{host.host()};
  SettingsStore settings;
  // The bridge reaches the engine only through these five callbacks: snapshot, busy,
  // start(repair), pause and resume.
  UiBridge bridge{settings,
                  {[this] { return engine.snapshot(); }, [this] { return engine.busy(); },
                   [this](bool repair) { engine.start(repair); }, [this] { engine.pause(); },
                   [this] { engine.resume(); }},
                  test::feedOnlyBridgeLinks()};
  // Feeds come from the test web server first, with the update host's base address as the second
  // source. Results are posted to the queue and not handled on the poll thread. The target records
  // tray titles, asks the engine whether it is busy and starts a check with engine.start(false).
  FeedService feeds{
      FeedSources{test::feedWebHost(web), host.baseUrl(), {}},
      [this](FeedKind kind, std::string text) {
        post(FeedMessage{kind, std::move(text)});
      },
      test::bridgeFeedTarget(
          bridge, settings,
          [this](const std::string& title, const std::string&) { notified.push_back(title); },
          [this] { return engine.busy(); }, [this] { engine.start(false); })};
  std::mutex queueLock;
  std::deque<std::variant<AppMessage, FeedMessage>> queue;
  std::vector<std::string> scripts;
  std::vector<std::string> notified;
};

// The stall holds big.pak at 20000 bytes, and the wait runs until the engine reports exactly that
// much of the current file. Maintenance therefore arrives during a download that cannot end by
// itself.
TEST_F(FeedMaintenanceRunTest, ADownloadGoesOnAndItsEndShowsTheMaintenanceWhichLaterGivesWay) {
  const std::string bigPackage = host.packageRequestPath(2, "data/big.pak");
  host.server().stallAfter(bigPackage, 20000);
  engine.start(false);
  ASSERT_TRUE(waitUntil([&] {
    deliver();
    return engine.progress().currentFileBytes.load() == 20000;
  }));

  // The tray notifies at once, but the run keeps downloading and no setStatus script mentions
  // maintenance while it is busy.
  pollStatus(R"({"maintenance":true,"message":"Back at 18:00"})");
  EXPECT_EQ(notified, std::vector<std::string>{"Maintenance started"});
  EXPECT_TRUE(engine.busy());
  EXPECT_FALSE(downloadAbortRequested());
  EXPECT_EQ(engine.snapshot().state, kStateDownloading);
  for (const std::string& status : statuses())
    EXPECT_EQ(status.find("maintenance"), std::string::npos) << status;

  // Clearing the stall lets the download finish. The second-to-last status is the run's own
  // "ready", and the held maintenance is shown after it.
  host.server().clearFaults();
  ASSERT_TRUE(waitUntil([&] {
    deliver();
    return !engine.busy();
  }));
  deliver();
  EXPECT_EQ(test::readFile(folder() / "data/big.pak"), kGame.at("data/big.pak"));
  ASSERT_GE(statuses().size(), 2u);
  EXPECT_NE(statuses()[statuses().size() - 2].find(R"("state":"ready")"), std::string::npos);
  EXPECT_EQ(statuses().back(), R"({"message":"Back at 18:00","state":"maintenance"})");

  // The end of the maintenance shows "checking" and runs the check again.
  scripts.clear();
  // Counting latest.txt requests before the end of the maintenance lets the wait see that exactly
  // one new check ran.
  const auto checksBefore = host.requestsFor("latest.txt").size();
  pollStatus(R"({"maintenance":false})");
  EXPECT_EQ(notified, (std::vector<std::string>{"Maintenance started", "Maintenance is over"}));
  ASSERT_FALSE(statuses().empty());
  EXPECT_EQ(statuses().front(), R"({"state":"checking"})");
  ASSERT_TRUE(waitUntil([&] {
    deliver();
    return !engine.busy() && host.requestsFor("latest.txt").size() == checksBefore + 1;
  }));
  deliver();
  EXPECT_NE(statuses().back().find(R"("state":"ready")"), std::string::npos);
}

}  // namespace
}  // namespace duskmere
