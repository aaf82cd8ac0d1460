/*
 * Checks handleFeedResult, which takes a feed kind as a plain int and the feed's raw text and
 * turns them into page scripts, tray notifications, saved settings and update-check starts. It
 * does this through a FeedResultTarget built by bridgeFeedTarget over a real UiBridge. The engine
 * is reduced to fixture fields: the snapshot and busy values read through lambdas, and starts,
 * which records each start request. The page view records scripts, and callsTo pulls out the
 * argument of each call to one LauncherUI function. saved() reloads the settings file, which shows
 * what a change actually stored on disk, not only in memory.
 */
#include "online/feed_result.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "online/bridge_feed_target.h"
#include "online/feed_kind.h"
#include "support/temp_folder.h"
#include "ui/ui_bridge.h"

namespace duskmere {
namespace {

// Plain ints, not FeedKind, so that kinds outside the range, such as 5 and -1, can be passed too.
constexpr int kStatus = 0;
constexpr int kNews = 1;
constexpr int kChangelog = 2;
constexpr int kSeason = 3;
constexpr int kLinks = 4;

using Notification = std::pair<std::string, std::string>;

// The handler wired to a real page bridge, as the launcher wires it, with a recording page,
// a recording tray and an update engine whose busy flag the test sets.
class FeedResultTest : public ::testing::Test {
 protected:
  // User folders point into root, where saved() later reads the settings file back.
  void SetUp() override {
    test::isolateUserFolders(environment, root.path());
    // Two paths can start a run: the bridge's start(repair) and the target's check start, which
    // records false. Both land in starts.
    EngineControls engine{[this] { return snapshot; }, [this] { return busy; },
                          [this](bool repair) { starts.push_back(repair); }, [] {}, [] {}};
    bridge = std::make_unique<UiBridge>(settings, std::move(engine), test::feedOnlyBridgeLinks());
    bridge->setPageView({[this](const std::string& script) { scripts.push_back(script); }});
    target = std::make_unique<FeedResultTarget>(test::bridgeFeedTarget(
        *bridge, settings,
        [this](const std::string& title, const std::string& text) {
          notifications.emplace_back(title, text);
        },
        [this] { return busy; }, [this] { starts.push_back(false); }));
  }

  void handle(int kind, const std::string& text) { handleFeedResult(*target, kind, text); }
  void clear() {
    scripts.clear();
    notifications.clear();
    starts.clear();
  }
  // For "setNews", the script "LauncherUI.setNews([])" gives "[]": the prefix is cut from the
  // front and one closing character from the end.
  std::vector<std::string> callsTo(const std::string& function) const {
    std::vector<std::string> found;
    const std::string prefix = "LauncherUI." + function + "(";
    for (const std::string& script : scripts)
      if (script.rfind(prefix, 0) == 0)
        found.push_back(script.substr(prefix.size(), script.size() - prefix.size() - 1));
    return found;
  }
  // The settings as the next start of the launcher reads them.
  SettingsStore saved() const {
    SettingsStore reloaded;
    reloaded.load();
    return reloaded;
  }

  test::TempFolder root;
  test::ScopedEnvironment environment;
  SettingsStore settings;
  ProgressSnapshot snapshot;
  bool busy = false;
  std::vector<bool> starts;
  std::vector<std::string> scripts;
  std::vector<Notification> notifications;
  std::unique_ptr<UiBridge> bridge;
  std::unique_ptr<FeedResultTarget> target;
};

// A status without a maintenance member produces exactly one setServer and no setStatus. The
// server object always has online and players, null when absent or of the wrong type.
// maintenanceUntil appears only when it is a string. Keys come out in alphabetical order: a
// negative players count is kept, while 12.5, the string "12" and online as 0 all count as absent.
TEST_F(FeedResultTest, StatusBuildsTheServerObjectWithDefaults) {
  struct Case {
    std::string status;
    std::string server;
  };
  // What the service did not say stays unknown (null): a status without it claims nothing.
  const Case cases[] = {
      {R"({})", R"({"online":null,"players":null})"},
      {R"({"players":1248})", R"({"online":null,"players":1248})"},
      {R"({"online":true})", R"({"online":true,"players":null})"},
      {R"({"online":false,"players":0,"extra":[1]})", R"({"online":false,"players":0})"},
      {R"({"maintenanceUntil":"2026-12-13T18:00:00+01:00"})",
       R"({"maintenanceUntil":"2026-12-13T18:00:00+01:00","online":null,"players":null})"},
      {R"({"maintenanceUntil":null})", R"({"online":null,"players":null})"},
      {R"({"maintenanceUntil":7})", R"({"online":null,"players":null})"},
      // Members of another type count as absent.
      {R"({"online":"false","players":"12"})", R"({"online":null,"players":null})"},
      {R"({"online":0,"players":12.5})", R"({"online":null,"players":null})"},
      {R"({"online":null,"players":null})", R"({"online":null,"players":null})"},
      {R"({"players":-3})", R"({"online":null,"players":-3})"},
  };
  for (const Case& c : cases) {
    clear();
    handle(kStatus, c.status);
    EXPECT_EQ(callsTo("setServer"), std::vector<std::string>{c.server}) << c.status;
    EXPECT_TRUE(callsTo("setStatus").empty()) << c.status;
  }
}

// lastMaintenance holds "" when no status has been seen yet, and "0" or "1" for the last one seen.
// A first observation only stores the value. A change notifies only when notifyEvents is set. A
// null or empty message falls back to a default text, and a message at the end of maintenance is
// ignored.
TEST_F(FeedResultTest, MaintenanceChangesNotifyOnlyAfterTheFirstObservation) {
  struct Case {
    const char* what;
    std::string lastSeen;
    bool notifyEvents;
    std::string status;
    std::vector<Notification> expected;
    std::string stored;
  };
  const Case cases[] = {
      {"first observation of maintenance", "", true, R"({"maintenance":true})", {}, "1"},
      {"first observation without maintenance", "", true, R"({})", {}, "0"},
      {"maintenance starts, with a message",
       "0",
       true,
       R"({"maintenance":true,"message":"Back at 18:00"})",
       {{"Maintenance started", "Back at 18:00"}},
       "1"},
      {"maintenance starts, no message",
       "0",
       true,
       R"({"maintenance":true,"message":null})",
       {{"Maintenance started", "Servers are down for maintenance."}},
       "1"},
      {"maintenance starts, empty message",
       "0",
       true,
       R"({"maintenance":true,"message":""})",
       {{"Maintenance started", "Servers are down for maintenance."}},
       "1"},
      {"maintenance starts while notifications are off",
       "0",
       false,
       R"({"maintenance":true})",
       {},
       "1"},
      {"maintenance ends",
       "1",
       true,
       R"({"maintenance":false,"message":"ignored"})",
       {{"Maintenance is over", "Servers are back \u2014 you can play again."}},
       "0"},
      {"maintenance goes on", "1", true, R"({"maintenance":true})", {}, "1"},
      {"a maintenance flag of another type is no maintenance",
       "0",
       true,
       R"({"maintenance":"true"})",
       {},
       "0"},
  };
  for (const Case& c : cases) {
    clear();
    settings.lastMaintenance = c.lastSeen;
    settings.notifyEvents = c.notifyEvents;
    // Saving first means the check of saved() afterwards can only pass if handling the status
    // saved the new value itself.
    settings.save();
    handle(kStatus, c.status);
    EXPECT_EQ(notifications, c.expected) << c.what;
    EXPECT_EQ(settings.lastMaintenance, c.stored) << c.what;
    EXPECT_EQ(saved().lastMaintenance, c.stored) << c.what;
  }
}

// While maintenance goes on, each status result shows it again with its latest message, and no
// check starts. Its end shows "checking" and starts one check, with repair false.
TEST_F(FeedResultTest, MaintenanceTakesOverTheStatusAndItsEndStartsACheck) {
  settings.lastMaintenance = "0";
  handle(kStatus, R"({"maintenance":true,"message":"Draining the mere"})");
  handle(kStatus, R"({"maintenance":true,"message":"Back at 18:00"})");
  // Every status result during maintenance shows it again, with its current message.
  EXPECT_EQ(callsTo("setStatus"),
            (std::vector<std::string>{R"({"message":"Draining the mere","state":"maintenance"})",
                                      R"({"message":"Back at 18:00","state":"maintenance"})"}));
  EXPECT_TRUE(bridge->maintenanceShown);
  EXPECT_TRUE(starts.empty());

  clear();
  handle(kStatus, R"({"maintenance":false})");
  EXPECT_EQ(callsTo("setStatus"), std::vector<std::string>{R"({"state":"checking"})"});
  EXPECT_EQ(starts, std::vector<bool>{false});
  EXPECT_FALSE(bridge->maintenanceShown);

  // Only the end of a shown maintenance starts a check.
  clear();
  // The second status without maintenance finds nothing shown, so it neither sets a status nor
  // starts a check.
  handle(kStatus, R"({"maintenance":false})");
  EXPECT_TRUE(callsTo("setStatus").empty());
  EXPECT_TRUE(starts.empty());
}

// While the engine is busy, maintenance is only marked pending, with no setStatus. The next
// publishUpdateState after the run, no longer busy, shows it and turns pending into shown.
TEST_F(FeedResultTest, MaintenanceDuringARunIsHeldUntilTheRunEnds) {
  busy = true;
  snapshot.state = kStateDownloading;
  handle(kStatus, R"({"maintenance":true,"message":"Back at 18:00"})");
  EXPECT_TRUE(callsTo("setStatus").empty());
  EXPECT_TRUE(bridge->maintenancePending);

  busy = false;
  snapshot.state = kStateReady;
  bridge->publishUpdateState();
  EXPECT_EQ(callsTo("setStatus").back(), R"({"message":"Back at 18:00","state":"maintenance"})");
  EXPECT_FALSE(bridge->maintenancePending);
  EXPECT_TRUE(bridge->maintenanceShown);

  // Its end while another run is busy clears the state and leaves the run alone.
  clear();
  busy = true;
  handle(kStatus, R"({"maintenance":false})");
  EXPECT_FALSE(bridge->maintenanceShown);
  EXPECT_TRUE(callsTo("setStatus").empty());
  EXPECT_TRUE(starts.empty());
}

// Maintenance that begins and ends during a run leaves nothing pending, so the publish after the
// run mentions no maintenance.
TEST_F(FeedResultTest, AMaintenanceOverBeforeTheRunEndsIsNotShownAfterIt) {
  busy = true;
  snapshot.state = kStateDownloading;
  handle(kStatus, R"({"maintenance":true,"message":"Back at 18:00"})");
  handle(kStatus, R"({"maintenance":false})");
  busy = false;
  snapshot.state = kStateReady;
  bridge->publishUpdateState();
  for (const std::string& status : callsTo("setStatus"))
    EXPECT_EQ(status.find("maintenance"), std::string::npos) << status;
  EXPECT_FALSE(bridge->maintenanceShown);
}

// The fixture's settings start empty, so the first news only stores its first title, without
// notifying. The same title again stays silent. A new first title notifies and is stored. With
// notifyEvents off, a new title is stored silently. setNews receives the text exactly as it came,
// spaces included.
TEST_F(FeedResultTest, NewsNotifiesANewFirstTitleAfterTheFirstObservation) {
  const std::string first = R"([{"tag":"Update","title":"Crystal Hollow"},{"title":"Older"}])";
  const std::string second = R"([ {"title":"The Siege opens"} ])";
  handle(kNews, first);
  EXPECT_EQ(callsTo("setNews"), std::vector<std::string>{first});
  EXPECT_TRUE(notifications.empty());
  EXPECT_EQ(saved().lastNews, "Crystal Hollow");

  handle(kNews, first);
  EXPECT_TRUE(notifications.empty());
  handle(kNews, second);
  EXPECT_EQ(callsTo("setNews").back(), second);
  EXPECT_EQ(notifications, (std::vector<Notification>{{"Duskmere news", "The Siege opens"}}));
  EXPECT_EQ(saved().lastNews, "The Siege opens");

  clear();
  settings.notifyEvents = false;
  handle(kNews, R"([{"title":"Quietly stored"}])");
  EXPECT_TRUE(notifications.empty());
  EXPECT_EQ(saved().lastNews, "Quietly stored");
}

// Each title is stored and then compared after a reload from the settings file. A title with a
// trailing space, quotes, a newline or 2000 characters must still match its stored form, or it
// would notify again after each restart.
TEST_F(FeedResultTest, TitlesTheSettingsFileChangesAreNotNotifiedAgainAfterARestart) {
  for (const std::string& title : {std::string("Patch 2.13 "), std::string("\"Winter\""),
                                   std::string("Two\nlines"), std::string(2000, 'x')}) {
    const std::string news = nlohmann::json::array({{{"title", title}}}).dump();
    const std::string season = nlohmann::json({{"title", title}}).dump();
    clear();
    settings.lastNews = "Older";
    settings.lastSeason = "Older";
    handle(kNews, news);
    handle(kSeason, season);
    EXPECT_EQ(notifications, (std::vector<Notification>{
                                 {"Duskmere news", title},
                                 {"New event: " + title, "Check the launcher for details."}}));
    // The next start reads the settings file.
    settings = saved();
    clear();
    handle(kNews, news);
    handle(kSeason, season);
    EXPECT_TRUE(notifications.empty()) << title.substr(0, 20);
  }
  // A blank title would be stored as nothing, which reads as a fresh installation.
  clear();
  handle(kNews, R"([{"title":"   "}])");
  handle(kSeason, R"({"title":"   "})");
  EXPECT_TRUE(notifications.empty());
  EXPECT_EQ(saved().lastNews, std::string(1023, 'x'));
  EXPECT_EQ(callsTo("setSeason"), std::vector<std::string>{R"({"title":"   "})"});
}

// Only the first entry can give a title to remember. An empty array, a missing title, a non-string
// title, a bare string or a null first entry all leave lastNews unchanged even though the news is
// shown; a titled second entry does not count. The changelog is shown and never notifies.
TEST_F(FeedResultTest, NewsWithoutAUsableFirstTitleIsShownButNotRemembered) {
  settings.lastNews = "Crystal Hollow";
  for (const std::string news : {R"([])", R"([{"tag":"Event"}])", R"([{"title":42}])",
                                 R"(["Crystal Hollow is gone"])", R"([null,{"title":"Second"}])"}) {
    clear();
    handle(kNews, news);
    EXPECT_EQ(callsTo("setNews"), std::vector<std::string>{news});
    EXPECT_TRUE(notifications.empty()) << news;
    EXPECT_EQ(settings.lastNews, "Crystal Hollow") << news;
  }
  handle(kChangelog, R"([{"version":"2.12"}])");
  EXPECT_EQ(callsTo("setChangelog"), std::vector<std::string>{R"([{"version":"2.12"}])"});
  EXPECT_TRUE(notifications.empty());
}

// A first season is shown, its background is set from a string URL passed as a JSON string, and
// its title is stored without notifying. In the cases, a new title notifies with its description,
// or with a default text when the description is empty or not a string. A null, empty or absent
// background sets none.
TEST_F(FeedResultTest, SeasonShowsTheEventNotifiesANewOneAndSetsItsBackground) {
  const std::string season =
      R"({"kicker":"Season IV","title":"The Hollow Crown","description":"Rally your guild.",)"
      R"("startsAt":"2026-12-18T18:00:00+01:00","background":"https://a.example/bg.jpg"})";
  handle(kSeason, season);
  EXPECT_EQ(callsTo("setSeason"), std::vector<std::string>{season});
  EXPECT_EQ(callsTo("setBackground"), std::vector<std::string>{R"("https://a.example/bg.jpg")"});
  EXPECT_TRUE(notifications.empty());
  EXPECT_EQ(saved().lastSeason, "The Hollow Crown");

  struct Case {
    std::string season;
    std::vector<Notification> expected;
  };
  const Case cases[] = {
      {R"({"title":"The Hollow Crown","description":"again"})", {}},
      {R"({"title":"Lanterns","description":"The festival returns.","background":null})",
       {{"New event: Lanterns", "The festival returns."}}},
      {R"({"title":"Frost","description":""})",
       {{"New event: Frost", "Check the launcher for details."}}},
      {R"({"title":"Tides","description":["not text"],"background":""})",
       {{"New event: Tides", "Check the launcher for details."}}},
  };
  for (const Case& c : cases) {
    clear();
    handle(kSeason, c.season);
    EXPECT_EQ(callsTo("setSeason"), std::vector<std::string>{c.season});
    EXPECT_EQ(notifications, c.expected) << c.season;
    EXPECT_TRUE(callsTo("setBackground").empty()) << c.season;
  }
  EXPECT_EQ(saved().lastSeason, "Tides");
}

// Saving first lets the check of saved() at the end show that no case wrote lastSeason. A title
// that is empty, missing, null or not a string hides the panel with setSeason(null), even when a
// background is given.
TEST_F(FeedResultTest, ASeasonWithoutATitleHidesThePanelAndChangesNoSetting) {
  settings.lastSeason = "Tides";
  settings.save();
  for (const std::string season :
       {R"({"title":""})", R"({"description":"no title"})",
        R"({"title":null,"background":"https://a.example/bg.jpg"})", R"({"title":["Tides"]})"}) {
    clear();
    handle(kSeason, season);
    EXPECT_EQ(callsTo("setSeason"), std::vector<std::string>{"null"}) << season;
    EXPECT_TRUE(callsTo("setBackground").empty()) << season;
    EXPECT_TRUE(notifications.empty()) << season;
    EXPECT_EQ(settings.lastSeason, "Tides");
  }
  EXPECT_EQ(saved().lastSeason, "Tides");
}

TEST_F(FeedResultTest, LinksKeepOnlyWebAddresses) {
  handle(kLinks,
         R"({"shop":"ftp://duskmere.example/shop","vote":"https://duskmere.example/vote",)"
         R"("news":"http://duskmere.example/news","discord":"HTTPS://duskmere.example",)"
         R"x("support":"javascript:alert(1)","website":42,"events":null,"account":"https:",)x"
         R"x("forum":"javascript:alert('https://x')","guide":" https://duskmere.example/guide"})x");
  EXPECT_EQ(callsTo("setLinks"),
            std::vector<std::string>{R"({"news":"http://duskmere.example/news",)"
                                     R"("vote":"https://duskmere.example/vote"})"});
  clear();
  handle(kLinks, R"({"shop":"ftp://duskmere.example/shop"})");
  handle(kLinks, R"({})");
  EXPECT_TRUE(scripts.empty());
}

// Each case is text of the wrong JSON shape for its kind, text that is not JSON, a kind outside 0
// to 4, a news string holding raw non-ASCII bytes, or 100000 nested arrays as a status. None of
// them throws, sends a script, notifies or changes a setting.
TEST_F(FeedResultTest, UnusableResultsChangeNothing) {
  settings.lastNews = "kept";
  settings.lastMaintenance = "0";
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  struct Case {
    int kind;
    std::string text;
  };
  const Case cases[] = {
      {kStatus, ""},
      {kStatus, "not json"},
      {kStatus, "[]"},
      {kStatus, "true"},
      {kNews, R"({"title":"x"})"},
      {kNews, "[1,"},
      {kChangelog, "{}"},
      {kSeason, "[]"},
      {kSeason, "\"The Hollow Crown\""},
      {kLinks, "[]"},
      {kLinks, "null"},
      {5, R"({"title":"x"})"},
      {-1, "[]"},
      {kNews, "[\"\xC3\x28\"]"},
      {kStatus, deep},
  };
  for (const Case& c : cases) {
    EXPECT_NO_THROW(handle(c.kind, c.text)) << c.kind << " " << c.text.substr(0, 40);
    EXPECT_TRUE(scripts.empty()) << c.kind << " " << c.text.substr(0, 40);
  }
  EXPECT_TRUE(notifications.empty());
  EXPECT_EQ(settings.lastNews, "kept");
  EXPECT_EQ(settings.lastMaintenance, "0");
  // Deep nesting is still JSON the page can take as it came.
  EXPECT_NO_THROW(handle(kNews, deep));
  EXPECT_EQ(callsTo("setNews").size(), 1u);
}

}  // namespace
}  // namespace duskmere
