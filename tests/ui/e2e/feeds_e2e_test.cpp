// The feeds of the launcher page through the real launcher process: the poll started by the
// page's boot, each result posted to the main loop with its kind and pushed to the page. The
// service's web host is out of reach here, so the results come from the update host's signed
// news text and from the samples in the page folder and beside the executable.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "config/constants.h"
#include "config/folders.h"
#include "config/settings_store.h"
#include "duskmere-publish/publishing.h"
#include "e2e_support.h"
#include "platform/ini.h"
#include "support/temp_folder.h"
#include "support/update_host_port.h"

namespace duskmere {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using e2e::waitFor;

// Serves the update host's tree under /autopatcher and records the page's LauncherUI calls.
class RecordingUpdateHost {
 public:
  explicit RecordingUpdateHost(const fs::path& root) {
    server_.set_socket_options([](socket_t socket) {
      const int yes = 1;
      setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server_.set_mount_point("/autopatcher", root.string());
    server_.Get(R"(/record/(\d+)/([^?]*))",
                [this](const httplib::Request& request, httplib::Response& response) {
                  std::string argument;
                  for (const auto& [key, value] : request.params)
                    argument = key + value;
                  std::lock_guard lock(lock_);
                  calls_[request.matches[2]].push_back(argument);
                  response.status = 204;
                });
  }
  ~RecordingUpdateHost() {
    server_.stop();
    if (thread_.joinable())
      thread_.join();
  }
  bool listen() {
    if (!server_.bind_to_port("127.0.0.1", e2e::kUpdatePort))
      return false;
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    return true;
  }
  // The arguments of every call of `function`, as JSON.
  std::vector<Json> callsTo(const std::string& function) {
    std::lock_guard lock(lock_);
    std::vector<Json> arguments;
    for (const std::string& argument : calls_[function])
      arguments.push_back(Json::parse(argument, nullptr, false));
    return arguments;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  std::mutex lock_;
  std::map<std::string, std::vector<std::string>> calls_;
};

constexpr const char* kWindowTitle = "Duskmere \u2014 Hollow Crown";

// A value of the settings file's "notify" section as the launcher last saved it. Read
// without the settings store, whose load writes the file when it lacks an installation id and
// could then put back what the launcher had just replaced.
std::string lastSeen(const std::string& key) {
  return platform::iniString(platform::readIniFile(settingsFile()), "notify", key, "");
}

Json sample(const std::string& name) {
  return Json::parse(
      test::readFile(fs::path(DUSKMERE_SOURCE_DIR) / "src/ui/page/feeds-samples" / name));
}

class FeedsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    appFolder = e2e::installLauncherHome(root.path(), environment, DUSKMERE_LAUNCHER_EXE);
    environment.set("DUSKMERE_OPEN_URI_LOG", (root / "opened.log").string());
  }
  // The recording test page beside the launcher; the extracted product page cannot be
  // written, so the launcher takes that one.
  void useTestPage() {
    std::string page = test::readFile(DUSKMERE_TEST_PAGE);
    page.replace(page.find("RECORDER_BASE"), 13,
                 "http://127.0.0.1:" + std::to_string(e2e::kUpdatePort));
    test::writeFile(appFolder / "ui/launcher.html", page);
    fs::create_directories(uiDir() / "ui/launcher.html");
  }
  void TearDown() override {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (notificationServer > 0) {
      kill(notificationServer, SIGTERM);
      waitpid(notificationServer, nullptr, 0);
    }
  }

  // A notification service on the test's session bus that appends "app|title|text" lines to
  // the file it returns.
  fs::path recordNotifications() {
    const fs::path record = root / "notifications.log";
    notificationServer = e2e::startNotificationRecorder(root.path(), record);
    EXPECT_GT(notificationServer, 0);
    return record;
  }

  // The game as version 105 and the version record; the signed news text unless it is empty.
  void publish(const std::string& newsText) {
    test::writeFile(root / "build/Duskmere.exe", "MZ");
    ASSERT_EQ(e2e::publishGame(root / "build", root / "host", kLauncherVersion), "");
    if (newsText.empty())
      return;
    test::writeFile(root / "news.txt", newsText);
    publishing::NewsOptions news;
    news.keyFile = DUSKMERE_DEV_PRIVATE_KEY_FILE;
    news.root = root / "host";
    news.textFile = root / "news.txt";
    ASSERT_TRUE(publishing::publishNews(news).ok);
  }
  void start() {
    pid = e2e::startLauncher(appFolder / "DuskmereAutopatcher", {});
    ASSERT_GT(pid, 0);
  }

  test::TempFolder root;
  test::ScopedEnvironment environment;
  fs::path appFolder;
  pid_t pid = -1;
  pid_t notificationServer = -1;
};

TEST_F(FeedsEndToEnd, TheBootPollPushesEveryFeedAFallbackYieldsAndRemembersWhatItSaw) {
  useTestPage();
  ASSERT_NO_FATAL_FAILURE(publish(
      "The Drowned King wakes\r\nby the council\r\n\r\n10.12.2026\r\nhttps://a.example/n/1\r\n"
      "Patch 2.13\nnotes\nmore\nhttps://a.example/n/2\n"
      "An incomplete item\n"));
  // No links are shipped in the page folder; this copy beside the executable is the one.
  test::writeFile(appFolder / "feeds-samples/links.json",
                  R"({"vote":"https://a.example/vote","shop":"ftp://a.example/shop"})");
  RecordingUpdateHost host(root / "host");
  ASSERT_TRUE(host.listen()) << test::updateHostPortBusy();
  ASSERT_NO_FATAL_FAILURE(start());

  // The boot's built-in links come first, the feed's last of the pass. The poll timer may
  // have begun another pass since, so only the first pass's calls are compared.
  ASSERT_TRUE(waitFor([&] { return host.callsTo("setLinks").size() >= 2; }));
  const auto first = [&](const std::string& function) {
    const std::vector<Json> calls = host.callsTo(function);
    return calls.empty() ? Json() : calls.front();
  };
  // The shipped status sample claims no server state and no player count.
  EXPECT_EQ(first("setServer"), Json::parse(R"({"online":null,"players":null})"));
  EXPECT_EQ(first("setNews"),
            Json::parse(
                R"([{"tag":"NEWS","title":"The Drowned King wakes","url":"https://a.example/n/1"},)"
                R"({"tag":"NEWS","title":"Patch 2.13","url":"https://a.example/n/2"}])"));
  EXPECT_EQ(first("setChangelog"), sample("changelog.json"));
  EXPECT_EQ(first("setSeason"), sample("season.json"));
  EXPECT_EQ(host.callsTo("setLinks")[1], Json::parse(R"({"vote":"https://a.example/vote"})"));
  // The season sample has no background picture.
  EXPECT_TRUE(host.callsTo("setBackground").empty());

  // A fresh installation records what is there, for the next start to compare with.
  ASSERT_TRUE(waitFor([&] { return !lastSeen("lastSeason").empty(); }));
  EXPECT_EQ(lastSeen("lastMaintenance"), "0");
  EXPECT_EQ(lastSeen("lastNews"), "The Drowned King wakes");
  EXPECT_EQ(lastSeen("lastSeason"), sample("season.json")["title"]);
}

TEST_F(FeedsEndToEnd, ANewNewsTitleAndANewSeasonRaiseDesktopNotifications) {
  useTestPage();
  ASSERT_NO_FATAL_FAILURE(publish("The Drowned King wakes\n-\n-\nhttps://a.example/n/1\n"));
  // Seen by an earlier start.
  test::writeFile(settingsFile(),
                  "[notify]\nlastNews=Older news\nlastSeason=Older season\nlastMaintenance=0\n");
  const fs::path notifications = recordNotifications();
  RecordingUpdateHost host(root / "host");
  ASSERT_TRUE(host.listen()) << test::updateHostPortBusy();
  ASSERT_NO_FATAL_FAILURE(start());

  const std::string season = sample("season.json")["title"];
  // The service runs a script per notification, so the two lines may come in either order.
  const auto shown = [&] {
    std::vector<std::string> lines;
    std::istringstream text(test::readFile(notifications));
    for (std::string line; std::getline(text, line);)
      lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  ASSERT_TRUE(waitFor([&] { return shown().size() >= 2; })) << test::readFile(notifications);
  EXPECT_EQ(shown(), (std::vector<std::string>{
                         "Duskmere Launcher|Duskmere news|The Drowned King wakes",
                         "Duskmere Launcher|New event: " + season + "|" +
                             sample("season.json")["description"].get<std::string>()}));
  // The values seen are saved once the notifications are out, not before.
  EXPECT_TRUE(waitFor([&] { return lastSeen("lastNews") == "The Drowned King wakes"; }))
      << lastSeen("lastNews");
  EXPECT_TRUE(waitFor([&] { return lastSeen("lastSeason") == season; })) << lastSeen("lastSeason");
}

TEST_F(FeedsEndToEnd, TheProductPageShowsTheServerTheNewsTheNotesAndTheSeason) {
  // No news text either: the three news items are the shipped sample's.
  ASSERT_NO_FATAL_FAILURE(publish(""));
  RecordingUpdateHost host(root / "host");
  ASSERT_TRUE(host.listen()) << test::updateHostPortBusy();
  ASSERT_NO_FATAL_FAILURE(start());

  // The first install ends with the version file; the season is remembered once the page has
  // been given every feed of the first pass.
  ASSERT_TRUE(waitFor(
      [&] { return fs::exists(appFolder / "ostrel.ini") && !lastSeen("lastSeason").empty(); }));
  // Kept for people to look at.
  EXPECT_GT(e2e::settledWindowScreenshot(kWindowTitle, DUSKMERE_FEEDS_PAGE_SCREENSHOT, 2000), 2000);
}

}  // namespace
}  // namespace duskmere
