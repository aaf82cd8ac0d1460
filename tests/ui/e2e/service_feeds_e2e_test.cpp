// The launcher's own page fed by the demo web host over real TLS: the service's status, news,
// update notes and season event as the page shows them, and a maintenance announced by the
// served status taking over the launcher within one poll.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>

#include <mutex>

#include "config/build_settings.h"
#include "config/constants.h"
#include "config/folders.h"
#include "duskmere-publish/publishing.h"
#include "e2e_support.h"
#include "support/temp_folder.h"

namespace duskmere {
namespace {

namespace fs = std::filesystem;

// Appended to the launcher page: reports what the page shows whenever it changes, as
// "pill|news cards|notes|season title|season days|dock|background", the background being the
// address of the picture shown once it has loaded.
constexpr const char* kPageProbe = R"(<script>
(function () {
  var recorder = 'RECORDER_BASE', shown = null;
  function text(id) { var e = document.getElementById(id); return e ? e.textContent : ''; }
  function count(selector) { return document.querySelectorAll(selector).length; }
  setInterval(function () {
    var season = document.getElementById('season');
    var art = document.getElementById('bgArt');
    var now = [text('serverPill'), count('#news .news-card'), count('#notesList .note'),
               season && !season.hidden ? text('seasonTitle') : '', text('cdDays'),
               document.getElementById('dock').className,
               art.complete && art.naturalWidth > 0 ? art.currentSrc : ''].join('|');
    if (now !== shown) {
      shown = now;
      new Image().src = recorder + '/shown?' + encodeURIComponent(now);
    }
  }, 100);
})();
</script>
</body>)";

std::vector<std::string> fieldsOf(const std::string& shown) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t bar; (bar = shown.find('|', start)) != std::string::npos; start = bar + 1)
    fields.push_back(shown.substr(start, bar - start));
  fields.push_back(shown.substr(start));
  return fields;
}

// The digits of a number as the page formats it for its language.
std::string digitsOf(const std::string& text) {
  std::string digits;
  for (char c : text)
    if (c >= '0' && c <= '9')
      digits += c;
  return digits;
}

class ServiceFeedsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    appFolder = e2e::installLauncherHome(root.path(), environment, DUSKMERE_LAUNCHER_EXE);

    // The game as version 105, so that the first start installs it and ends ready.
    test::writeFile(root / "build/Duskmere.exe", "MZ");
    ASSERT_EQ(e2e::publishGame(root / "build", root / "host", kLauncherVersion), "");

    // The web host on the addresses this build's launcher talks to, with the feeds it writes
    // itself at start.
    environment.set("DUSKMERE_DEMO_UPDATE_PORT", std::to_string(e2e::portOf(kPatchHost, 80)));
    environment.set("DUSKMERE_DEMO_SERVICE_PORT", std::to_string(e2e::portOf(kFeedHost, 443)));
    environment.set("DUSKMERE_DEMO_API_PORT", std::to_string(e2e::freePort()));
    ASSERT_EQ(webHost.start(DUSKMERE_BUILD_DIR, root.path()), "");
  }

  void TearDown() override {
    if (launcher > 0 && !e2e::exitCodeOf(launcher)) {
      kill(launcher, SIGKILL);
      waitpid(launcher, nullptr, 0);
    }
    if (notificationService > 0) {
      kill(notificationService, SIGTERM);
      waitpid(notificationService, nullptr, 0);
    }
    webHost.stop();
  }

  // The launcher page beside the executable, with the probe.
  void usePage() {
    std::string probe = kPageProbe;
    probe.replace(probe.find("RECORDER_BASE"), 13, recorder.base());
    e2e::placeProductPageWithProbe(fs::path(DUSKMERE_SOURCE_DIR) / "src/ui/page", appFolder, probe);
  }

  test::TempFolder root;
  test::ScopedEnvironment environment;
  e2e::ProbeRecorder recorder{"/shown"};
  fs::path appFolder;
  e2e::DemoWebHost webHost;
  pid_t launcher = -1;
  pid_t notificationService = -1;
};

TEST_F(ServiceFeedsEndToEnd, ThePageShowsTheServiceAndAServedMaintenanceTakesOverWithinOnePoll) {
  const fs::path notifications = root / "notifications.log";
  notificationService = e2e::startNotificationRecorder(root.path(), notifications);
  ASSERT_GT(notificationService, 0);
  usePage();
  launcher = e2e::startLauncher(appFolder / "DuskmereAutopatcher", {});
  ASSERT_GT(launcher, 0);

  // The demo feeds: 1372 players, three news items, two of the three update notes, the season
  // event three days ahead; the first install has ended ready.
  const auto settled = [&] {
    const auto fields = fieldsOf(recorder.last());
    return fields.size() == 7 && digitsOf(fields[0]) == "1372" && fields[1] == "3" &&
           fields[2] == "2" && !fields[3].empty() && fields[5] == "st-ready";
  };
  ASSERT_TRUE(e2e::waitFor(settled)) << recorder.last() << "\n"
                                     << test::readFile(root / "web-host.log");
  const auto fields = fieldsOf(recorder.last());
  EXPECT_NE(fields[0].find("ONLINE"), std::string::npos) << fields[0];
  EXPECT_EQ(fields[3], "The Drowned King");
  EXPECT_TRUE(fields[4] == "02" || fields[4] == "03") << fields[4];
  // The season's picture from the service host, whose certificate only the build's own
  // development CA vouches for; a refused one falls back to the shipped picture.
  const std::string background =
      "https://127.0.0.1:" + std::to_string(e2e::portOf(kFeedHost, 443)) +
      "/autopatcher/launcher/season-background.jpg";
  EXPECT_TRUE(e2e::waitFor([&] { return fieldsOf(recorder.last()).back() == background; }))
      << recorder.last();
  // The window once its pictures are painted, for people to look at.
  EXPECT_GT(e2e::settledWindowScreenshot("Duskmere \u2014 Hollow Crown",
                                         DUSKMERE_SERVICE_FEEDS_SCREENSHOT, 2000),
            2000);

  // The operator announces maintenance.
  const auto statusFetches = [&] {
    size_t count = 0;
    for (const std::string& line : e2e::lines(root / "web-host/nginx/access.log"))
      count += line.find("/status.json ") != std::string::npos ? 1 : 0;
    return count;
  };
  const size_t before = statusFetches();
  const fs::path status = root / "web-host/feeds/status.json";
  test::writeFile(status, R"({"online": false, "players": 0, "maintenance": true,
    "maintenanceUntil": null, "message": "Back at eight."})");
  ASSERT_TRUE(e2e::waitFor([&] {
    const auto now = fieldsOf(recorder.last());
    return now.size() == 7 && now[5] == "st-maintenance" && now[0] == "MAINTENANCE";
  })) << recorder.last();
  // Within one poll: a fetch under way when the file changed may have read the old status,
  // the next one brought the maintenance (logged once its answer was out; the poll after it
  // is a whole period away).
  size_t fetched = 0;
  ASSERT_TRUE(e2e::waitFor([&] { return (fetched = statusFetches() - before) >= 1; }));
  EXPECT_LE(fetched, 2u);
  ASSERT_TRUE(e2e::waitFor([&] { return !e2e::lines(notifications).empty(); }));
  EXPECT_EQ(e2e::lines(notifications),
            std::vector<std::string>{"Duskmere Launcher|Maintenance started|Back at eight."});
}

TEST_F(ServiceFeedsEndToEnd, TheDemoPasswordIsInAFileOnlyItsOwnerReadsAndNeverInTheOutput) {
  const fs::path file = root / "web-host/demo-password";
  const std::string log = test::readFile(root / "web-host.log");
  ASSERT_TRUE(fs::is_regular_file(file)) << log;
  std::string password = test::readFile(file);
  ASSERT_FALSE(password.empty());
  ASSERT_EQ(password.back(), '\n');
  password.pop_back();
  EXPECT_GE(password.size(), 12u);
  EXPECT_EQ(fs::status(file).permissions() & (fs::perms::group_all | fs::perms::others_all),
            fs::perms::none);
  EXPECT_EQ(log.find(password), std::string::npos) << log;
  EXPECT_NE(log.find(file.string()), std::string::npos) << log;

  // It is the account's password, through the web host as the launcher signs in.
  const auto status = e2e::commandOutput(
      "curl -s -o /dev/null -w '%{http_code}' --cacert '" DUSKMERE_BUILD_DIR
      "/keys/dev_service_ca.pem' -H 'Content-Type: application/json' --data-binary "
      "'{\"username\":\"ana\",\"password\":\"" +
      password + "\"}' https://127.0.0.1:" + std::to_string(e2e::portOf(kFeedHost, 443)) +
      "/api/launcher/login");
  EXPECT_EQ(status, "200");
}

}  // namespace
}  // namespace duskmere
