// The launcher executable as a player runs it: its own process on the virtual display, an
// installed launcher home in a temporary folder, the test page beside it in place of the
// product page, and an update host on the loopback address the build names.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <random>

#include "config/constants.h"
#include "config/folders.h"
#include "duskmere-publish/publishing.h"
#include "e2e_support.h"
#include "platform/autostart.h"
#include "platform/instance.h"
#include "platform/shortcut.h"
#include "status_notifier_host.h"
#include "support/temp_folder.h"
#include "support/update_host_port.h"

namespace duskmere {
namespace {

namespace fs = std::filesystem;
using namespace e2e;

class LauncherEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // User folders of each test's own, which its launcher inherits (a launcher remembers its
    // game folder).
    appFolder = installLauncherHome(root.path(), environment, DUSKMERE_LAUNCHER_EXE);
    environment.set("DUSKMERE_OPEN_URI_LOG", (root / "opened.log").string());
    environment.set("DUSKMERE_MESSAGE_LOG", (root / "messages.log").string());
  }
  // The recording test page in place of the product page.
  void useTestPage() {
    std::string page = test::readFile(DUSKMERE_TEST_PAGE);
    page.replace(page.find("RECORDER_BASE"), 13, "http://127.0.0.1:" + std::to_string(kUpdatePort));
    fs::create_directories(appFolder / "ui");
    test::writeFile(appFolder / "ui/launcher.html", page);
    // The extracted product page cannot be written, so the launcher takes the page beside it.
    fs::create_directories(uiDir() / "ui/launcher.html");
  }

  // A game of two files, its items bytes that do not compress, published, with the test page and
  // a 1 MB/s cap, so that a download lasts long enough for its states and progress ticks to
  // reach the page. `items` receives the items' bytes.
  void publishSlowGame(std::size_t exeBytes, std::size_t itemBytes, unsigned seed,
                       std::string& items) {
    test::writeFile(root / "build/Duskmere.exe", std::string(exeBytes, 'M'));
    std::mt19937 random(seed);
    items.assign(itemBytes, '\0');
    for (char& byte : items)
      byte = static_cast<char>(random());
    test::writeFile(root / "build/data/items.pak", items);
    test::writeFile(uiDir().parent_path() / "settings.ini", "[launcher]\ndownloadLimitMBps=1\n");
    ASSERT_NO_FATAL_FAILURE(publishGame());
    useTestPage();
  }

  // Publishes the files of root/build as game version 105.
  void publishGame() { ASSERT_EQ(e2e::publishGame(root / "build", root / "host"), ""); }
  // A second start of `exe` finds the running launcher `first`, hands over to it and ends with
  // 0, and `first` runs on.
  void expectASecondStartHandsOverTo(const fs::path& exe, pid_t first) {
    const pid_t second = startLauncher(exe, {});
    ASSERT_GT(second, 0);
    started.push_back(second);
    std::optional<int> secondCode;
    ASSERT_TRUE(waitFor([&] { return (secondCode = exitCodeOf(second)).has_value(); }));
    EXPECT_EQ(*secondCode, 0);
    EXPECT_FALSE(exitCodeOf(first));
  }

  void TearDown() override {
    for (pid_t pid : started)
      if (!exitCodeOf(pid)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
  }

  test::TempFolder root;
  test::ScopedEnvironment environment;
  fs::path appFolder;
  std::vector<pid_t> started;
};

constexpr const char* kWindowTitle = "Duskmere — Hollow Crown";

// xwininfo's map state of the launcher window ("IsViewable", "IsUnMapped"), or "" when there
// is no such window.
std::string launcherMapState() {
  const auto report = commandOutput(std::string("xwininfo -name '") + kWindowTitle + "'");
  const std::string label = "Map State: ";
  const size_t at = report ? report->find(label) : std::string::npos;
  if (at == std::string::npos)
    return "";
  return report->substr(at + label.size(), report->find('\n', at) - at - label.size());
}

// The state the window manager gives the launcher window ("Normal", "Iconic"), or "" while it
// manages none. xprop cannot find the window by its title, which is UTF-8.
std::string launcherWindowState() {
  const auto window = commandOutput(std::string("xwininfo -name '") + kWindowTitle + "'");
  const std::string idLabel = "Window id: ";
  const size_t id = window ? window->find(idLabel) : std::string::npos;
  if (id == std::string::npos)
    return "";
  const auto report =
      commandOutput("xprop -id " +
                    window->substr(id + idLabel.size(),
                                   window->find(' ', id + idLabel.size()) - id - idLabel.size()) +
                    " WM_STATE");
  const std::string label = "window state: ";
  const size_t at = report ? report->find(label) : std::string::npos;
  if (at == std::string::npos)
    return "";
  return report->substr(at + label.size(), report->find('\n', at) - at - label.size());
}

TEST_F(LauncherEndToEnd, BootRunNavigationHideAndHandOver) {
  // A desktop with a tray: "close" hides the window into it.
  test::StatusNotifierHost tray;
  ASSERT_TRUE(tray.watching());
  std::string items;
  ASSERT_NO_FATAL_FAILURE(publishSlowGame(200000, 4000000, 7, items));
  UpdateHost host(root / "host");
  ASSERT_TRUE(host.listen()) << test::updateHostPortBusy();

  const fs::path exe = appFolder / "DuskmereAutopatcher";
  const pid_t first = startLauncher(exe, {});
  ASSERT_GT(first, 0);
  started.push_back(first);

  ASSERT_TRUE(waitFor([&] { return host.recorded("closeSent"); })) << [&] {
    std::string seen;
    for (const auto& call : host.records())
      seen += call.first + " " + call.second + "\n";
    return seen;
  }();
  const auto calls = host.records();
  std::vector<std::string> names;
  for (const auto& call : calls)
    names.push_back(call.first);
  // The boot pushes, in order, then the run's states.
  ASSERT_GE(names.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 6),
            (std::vector<std::string>{"setVersions", "setLinks", "setGamePath", "setUser",
                                      "setLanguage", "setStatus"}));
  std::vector<std::string> states;
  bool speedShown = false;
  for (const auto& [name, argument] : calls) {
    if (name == "setProgress" && argument.find("\"speedBps\":") != std::string::npos)
      speedShown = true;
    if (name != "setStatus")
      continue;
    const auto status = nlohmann::json::parse(argument, nullptr, false);
    const std::string state = status.value("state", "");
    if (states.empty() || states.back() != state)
      states.push_back(state);
  }
  EXPECT_EQ(states.front(), "checking");
  EXPECT_EQ(states.back(), "ready");
  // The page shows the state current when it handles a post, so a state as short as
  // verifying two files may be passed over; the throttled download is not.
  EXPECT_NE(std::find(states.begin(), states.end(), "downloading"), states.end());
  EXPECT_TRUE(speedShown) << [&] {
    std::string seen;
    for (const auto& call : calls)
      seen += call.first + " " + call.second.substr(0, 120) + "\n";
    return seen;
  }();
  EXPECT_EQ(test::readFile(appFolder / "data/items.pak"), items);

  // The page stayed on its file; both web addresses went to the browser, the local one not.
  EXPECT_TRUE(waitFor([&] { return lines(root / "opened.log").size() >= 3; }));
  const std::vector<std::string> opened = lines(root / "opened.log");
  for (const char* uri : {"https://duskmere.example/target", "https://duskmere.example/away",
                          "https://duskmere.example/external"})
    EXPECT_NE(std::find(opened.begin(), opened.end(), uri), opened.end()) << uri;
  EXPECT_EQ(opened.size(), 3u);
  for (const auto& call : calls)
    if (call.first == "stillHere") {
      EXPECT_EQ(call.second, "\"file:\"");
    }

  // "close" only hid the window: the launcher still runs, and a second start hands over and
  // brings the window back.
  EXPECT_TRUE(waitFor([] { return launcherMapState() == "IsUnMapped"; })) << launcherMapState();
  EXPECT_FALSE(exitCodeOf(first));
  ASSERT_NO_FATAL_FAILURE(expectASecondStartHandsOverTo(exe, first));
  EXPECT_TRUE(waitFor([] { return launcherMapState() == "IsViewable"; })) << launcherMapState();
}

TEST_F(LauncherEndToEnd, TheProductPageRendersInTheLaunchersWebView) {
  test::writeFile(root / "build/Duskmere.exe", std::string(200000, 'M'));
  test::writeFile(root / "build/data/items.pak", "items");
  ASSERT_NO_FATAL_FAILURE(publishGame());
  UpdateHost host(root / "host");
  ASSERT_TRUE(host.listen()) << test::updateHostPortBusy();
  const pid_t pid = startLauncher(appFolder / "DuskmereAutopatcher", {});
  ASSERT_GT(pid, 0);
  started.push_back(pid);

  // The update run starts only after the page reported it was ready; its end writes the
  // installed version.
  ASSERT_TRUE(waitFor([&] { return fs::exists(appFolder / "ostrel.ini"); }));
  EXPECT_EQ(test::readFile(appFolder / "data/items.pak"), "items");
  ASSERT_FALSE(exitCodeOf(pid));

  const auto window = commandOutput("xwininfo -name 'Duskmere — Hollow Crown'");
  ASSERT_TRUE(window);
  EXPECT_EQ(windowInfoField(*window, "Width:"), 1280);
  EXPECT_EQ(windowInfoField(*window, "Height:"), 800);
  // A page that did not load, or loaded without its style sheet, pictures and fonts, is a
  // handful of flat colours; the launcher page is thousands. The first paint may come a few
  // seconds after the page has started talking to the host. The shot is kept for people to
  // look at.
  const std::string screenshot = DUSKMERE_PRODUCT_PAGE_SCREENSHOT;
  const int colours = settledWindowScreenshot(kWindowTitle, screenshot, 2000);
  EXPECT_GT(colours, 2000) << "screenshot: " << screenshot;
}

TEST_F(LauncherEndToEnd, TrayExitEndsTheProcessAndRemovesTheInstanceLock) {
  test::StatusNotifierHost tray;
  ASSERT_TRUE(tray.watching());
  // Started as at log-in, the window waits in the tray.
  const pid_t pid = startLauncher(appFolder / "DuskmereAutopatcher", {"-tray"});
  ASSERT_GT(pid, 0);
  started.push_back(pid);
  ASSERT_TRUE(tray.waitForItem());
  const fs::path lockFile = platform::instanceFolder(dataDir()) / (kInstanceName + ".lock");
  const fs::path socketFile = platform::instanceFolder(dataDir()) / (kInstanceName + ".socket");
  EXPECT_TRUE(fs::exists(lockFile));
  EXPECT_TRUE(fs::exists(socketFile));
  EXPECT_EQ(tray.menuLabels(), (std::vector<std::string>{"Open launcher", "Exit"}));

  // "Open launcher" only brings the window back; "Exit" ends the process.
  EXPECT_NE(launcherMapState(), "IsViewable");
  ASSERT_TRUE(tray.clickMenuEntry("Open launcher"));
  EXPECT_TRUE(waitFor([] { return launcherMapState() == "IsViewable"; })) << launcherMapState();
  EXPECT_FALSE(exitCodeOf(pid));
  ASSERT_TRUE(tray.clickMenuEntry("Exit"));
  std::optional<int> code;
  ASSERT_TRUE(waitFor([&] { return (code = exitCodeOf(pid)).has_value(); }));
  EXPECT_EQ(*code, 0);
  EXPECT_FALSE(fs::exists(lockFile));
  EXPECT_FALSE(fs::exists(socketFile));
}

TEST_F(LauncherEndToEnd, UninstallSwitchRemovesTheListedFiles) {
  test::writeFile(appFolder / "Duskmere.exe", "MZ");
  test::writeFile(appFolder / "data/items.pak", "items");
  test::writeFile(appFolder / "keep.txt", "mine");
  test::writeFile(appFolder / "unins.ini", "Duskmere.exe\ndata/items.pak\n");
  const pid_t pid = startLauncher(appFolder / "DuskmereAutopatcher", {"-uninstall", "-tray"});
  ASSERT_GT(pid, 0);
  started.push_back(pid);
  std::optional<int> code;
  ASSERT_TRUE(waitFor([&] { return (code = exitCodeOf(pid)).has_value(); }));
  EXPECT_EQ(*code, 0);
  EXPECT_FALSE(fs::exists(appFolder / "Duskmere.exe"));
  EXPECT_FALSE(fs::exists(appFolder / "data/items.pak"));
  EXPECT_TRUE(fs::exists(appFolder / "keep.txt"));
}

// Folder names that hold the switches are only names: a launcher installed below them neither
// uninstalls the game, nor starts hidden, nor leaves the one-launcher rule.
TEST_F(LauncherEndToEnd, SwitchesInTheInstallFoldersPathAreNotReadAsSwitches) {
  const fs::path folder = root / "my-uninstall-tests" / "x-tray-games -ignoreinstances";
  fs::create_directories(folder);
  fs::rename(appFolder, folder / "Duskmere");
  appFolder = folder / "Duskmere";
  test::writeFile(appFolder / "Duskmere.exe", "MZ");
  test::writeFile(appFolder / "data/items.pak", "items");
  test::writeFile(appFolder / "unins.ini", "Duskmere.exe\ndata/items.pak\n");

  const fs::path exe = appFolder / "DuskmereAutopatcher";
  const pid_t first = startLauncher(exe, {});
  ASSERT_GT(first, 0);
  started.push_back(first);
  EXPECT_TRUE(waitFor([] { return launcherMapState() == "IsViewable"; })) << launcherMapState();
  EXPECT_FALSE(exitCodeOf(first));
  EXPECT_EQ(test::readFile(appFolder / "Duskmere.exe"), "MZ");
  EXPECT_EQ(test::readFile(appFolder / "data/items.pak"), "items");

  // A second start finds the first and hands over to it.
  ASSERT_NO_FATAL_FAILURE(expectASecondStartHandsOverTo(exe, first));
  EXPECT_TRUE(fs::exists(appFolder / "Duskmere.exe"));
}

// What a player does to be rid of the game: the menu entry's "Uninstall" action, with the
// start-up switch on. Afterwards nothing is left that a login could start.
TEST_F(LauncherEndToEnd, TheMenusUninstallLeavesNothingOfTheLauncherBehind) {
  const fs::path exe = appFolder / "DuskmereAutopatcher";
  test::writeFile(appFolder / "Duskmere.exe", "MZ");
  test::writeFile(appFolder / "data/items.pak", "items");
  test::writeFile(appFolder / "ostrel.ini", "105");
  test::writeFile(appFolder / "unins.ini", "Duskmere.exe\ndata/items.pak\n");
  test::writeFile(appFolder / "screenshot/shot1.png", "the player's");
  test::writeFile(dataDir() / "settings.ini", "[launcher]\nstartWithWindows=1\n");
  test::writeFile(dataDir() / "wine/system.reg", "prefix");
  const fs::path menuEntry = startMenuProgramsDir() / "Duskmere.desktop";
  fs::create_directories(menuEntry.parent_path());
  ASSERT_TRUE(platform::createShortcut(exe, menuEntry, "", "Play Duskmere", {},
                                       {{"Uninstall", "-uninstall"}}));
  ASSERT_TRUE(platform::enableAutostart(kAutostartName, exe, "-tray"));
  const fs::path autostart = platform::autostartEntryPath(kAutostartName);
  ASSERT_NE(test::readFile(menuEntry).find("Exec=\"" + exe.string() + "\" -uninstall\n"),
            std::string::npos);

  const pid_t pid = startLauncher(exe, {"-uninstall"});
  ASSERT_GT(pid, 0);
  started.push_back(pid);
  std::optional<int> code;
  ASSERT_TRUE(waitFor([&] { return (code = exitCodeOf(pid)).has_value(); }));
  EXPECT_EQ(*code, 0);

  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(appFolder))
    left.push_back(fs::relative(entry.path(), appFolder).string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"screenshot", "screenshot/shot1.png"}));
  EXPECT_FALSE(fs::exists(autostart));
  EXPECT_FALSE(fs::exists(menuEntry));
  EXPECT_FALSE(fs::exists(root / "user/XDG_DATA_HOME/DuskmereLauncher"));
}

// The menu's "Uninstall" while the launcher runs: it is asked to quit first, so nothing goes
// on running from the removed files.
TEST_F(LauncherEndToEnd, UninstallingWhileTheLauncherRunsEndsItFirst) {
  const fs::path exe = appFolder / "DuskmereAutopatcher";
  test::writeFile(appFolder / "Duskmere.exe", "MZ");
  test::writeFile(appFolder / "unins.ini", "Duskmere.exe\n");
  const pid_t running = startLauncher(exe, {});
  ASSERT_GT(running, 0);
  started.push_back(running);
  ASSERT_TRUE(waitFor([] { return platform::anotherInstanceRunning(kInstanceName, dataDir()); }));

  const pid_t uninstaller = startLauncher(exe, {"-uninstall"});
  ASSERT_GT(uninstaller, 0);
  started.push_back(uninstaller);
  std::optional<int> runningCode;
  std::optional<int> uninstallCode;
  ASSERT_TRUE(waitFor([&] {
    if (!runningCode)
      runningCode = exitCodeOf(running);
    if (!uninstallCode)
      uninstallCode = exitCodeOf(uninstaller);
    return runningCode && uninstallCode;
  }));
  EXPECT_EQ(*runningCode, 0);
  EXPECT_EQ(*uninstallCode, 0);
  EXPECT_FALSE(fs::exists(exe));
  EXPECT_FALSE(fs::exists(appFolder / "Duskmere.exe"));
  // The launcher that quit wrote nothing back after the removal.
  EXPECT_FALSE(fs::exists(root / "user/XDG_DATA_HOME/DuskmereLauncher"));
}

// The copy that the install and every self-update start with "-ignoreinstances" takes the
// instance lock once the launcher that started it has gone, so a start from the menu finds it.
TEST_F(LauncherEndToEnd, ALauncherStartedWithIgnoreInstancesIsTheOneASecondStartFinds) {
  test::writeFile(root / "build/Duskmere.exe", std::string(200000, 'M'));
  test::writeFile(root / "build/data/items.pak", "items");
  ASSERT_NO_FATAL_FAILURE(publishGame());
  UpdateHost host(root / "host");
  ASSERT_TRUE(host.listen()) << test::updateHostPortBusy();
  const fs::path exe = appFolder / "DuskmereAutopatcher";
  const pid_t first = startLauncher(exe, {"-ignoreinstances"});
  ASSERT_GT(first, 0);
  started.push_back(first);
  ASSERT_TRUE(waitFor([] { return platform::anotherInstanceRunning(kInstanceName, dataDir()); }));

  ASSERT_NO_FATAL_FAILURE(expectASecondStartHandsOverTo(exe, first));
}

// A window manager on the test's display while the object lives: without one nothing
// minimises a window, and there is no close button for wmctrl to press.
class WindowManager {
 public:
  WindowManager() : pid_(startLauncher("/usr/bin/openbox", {"--sm-disable"})) {}
  ~WindowManager() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool running() const {
    return pid_ > 0 &&
           waitFor([] { return commandOutput("wmctrl -m >/dev/null 2>&1").has_value(); });
  }
  // What the window's close button does: the manager asks the launcher to close.
  static bool closeLauncher() {
    return commandOutput(std::string("wmctrl -F -c '") + kWindowTitle + "'").has_value();
  }

 private:
  pid_t pid_;
};

TEST_F(LauncherEndToEnd, WithoutATrayCloseMinimisesDuringARunAndQuitsOnceIdle) {
  WindowManager windowManager;
  ASSERT_TRUE(windowManager.running());
  std::string items;
  ASSERT_NO_FATAL_FAILURE(publishSlowGame(1000, 3000000, 11, items));
  UpdateHost host(root / "host");
  ASSERT_TRUE(host.listen()) << test::updateHostPortBusy();
  const pid_t pid = startLauncher(appFolder / "DuskmereAutopatcher", {});
  ASSERT_GT(pid, 0);
  started.push_back(pid);

  const auto downloading = [&] {
    for (const auto& [name, argument] : host.records())
      if (name == "setStatus" && argument.find("\"state\":\"downloading\"") != std::string::npos)
        return true;
    return false;
  };
  ASSERT_TRUE(waitFor(downloading));
  ASSERT_TRUE(waitFor([] { return launcherWindowState() == "Normal"; }));
  // During the run, closing keeps the launcher within reach: minimised, not hidden.
  ASSERT_TRUE(WindowManager::closeLauncher());
  EXPECT_TRUE(waitFor([] { return launcherWindowState() == "Iconic"; })) << launcherWindowState();
  EXPECT_FALSE(exitCodeOf(pid));
  EXPECT_FALSE(host.recorded("closeSent"));

  // Once the run is over the test page closes the window again; with nothing running the
  // launcher ends.
  std::optional<int> code;
  ASSERT_TRUE(waitFor([&] { return (code = exitCodeOf(pid)).has_value(); }));
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(host.recorded("closeSent"));
  EXPECT_EQ(test::readFile(appFolder / "data/items.pak"), items);
}

TEST_F(LauncherEndToEnd, AutostartStartsHiddenInATrayAndMinimisedWithoutOne) {
  WindowManager windowManager;
  ASSERT_TRUE(windowManager.running());
  struct Case {
    const char* name;
    bool tray;
  };
  for (const Case& c : {Case{"with a tray", true}, Case{"without a tray", false}}) {
    SCOPED_TRACE(c.name);
    std::optional<test::StatusNotifierHost> tray;
    if (c.tray) {
      tray.emplace();
      ASSERT_TRUE(tray->watching());
    }
    const pid_t pid = startLauncher(appFolder / "DuskmereAutopatcher", {"-tray"});
    ASSERT_GT(pid, 0);
    started.push_back(pid);
    if (c.tray) {
      // Only the icon shows; the window has not even been mapped.
      ASSERT_TRUE(tray->waitForItem());
      EXPECT_NE(launcherMapState(), "IsViewable");
      EXPECT_EQ(launcherWindowState(), "");
      ASSERT_TRUE(tray->clickMenuEntry("Exit"));
    } else {
      EXPECT_TRUE(waitFor([&] { return launcherWindowState() == "Iconic"; }))
          << launcherWindowState();
    }
    // Without a tray, closing ends the launcher once its first run has failed (no update host
    // is there); a close while that run still checks only minimises it again.
    std::optional<int> code;
    ASSERT_TRUE(waitFor([&] {
      if ((code = exitCodeOf(pid)))
        return true;
      if (!c.tray)
        WindowManager::closeLauncher();
      return false;
    }));
    EXPECT_EQ(*code, 0);
  }
}

}  // namespace
}  // namespace duskmere
