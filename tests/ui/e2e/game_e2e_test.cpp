// The player's first journeys with the real launcher on the virtual display: a launcher
// started from a download folder installs itself and the game, and Play runs our Windows
// test game under Wine while the launcher waits in the tray. The driven test page stands in
// for the product page and clicks where the player would.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "config/constants.h"
#include "config/folders.h"
#include "duskmere-publish/publishing.h"
#include "e2e_support.h"
#include "status_notifier_host.h"
#include "support/temp_folder.h"
#include "support/update_host_port.h"

namespace duskmere {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace e2e;

constexpr const char* kWindowTitle = "Duskmere — Hollow Crown";

// The "state" of every status the page received, in order.
std::vector<std::string> statesOf(const std::vector<UpdateHost::Call>& calls) {
  std::vector<std::string> states;
  for (const auto& [name, argument] : calls)
    if (name == "setStatus")
      states.push_back(nlohmann::json::parse(argument, nullptr, false).value("state", ""));
  return states;
}

// The first status in `state`, or null.
nlohmann::json statusIn(const std::vector<UpdateHost::Call>& calls, const std::string& state) {
  for (const auto& [name, argument] : calls) {
    const auto status = nlohmann::json::parse(argument, nullptr, false);
    if (name == "setStatus" && status.value("state", "") == state)
      return status;
  }
  return nullptr;
}

// The last status the page received, or null.
nlohmann::json lastStatus(const std::vector<UpdateHost::Call>& calls) {
  for (auto call = calls.rbegin(); call != calls.rend(); ++call)
    if (call->first == "setStatus")
      return nlohmann::json::parse(call->second, nullptr, false);
  return nullptr;
}

// True when `states` holds `expected` in this order (other states may lie between).
bool inOrder(const std::vector<std::string>& states, const std::vector<std::string>& expected) {
  auto at = states.begin();
  for (const std::string& state : expected) {
    at = std::find(at, states.end(), state);
    if (at == states.end())
      return false;
    ++at;
  }
  return true;
}

std::string entryValue(const fs::path& entry, const std::string& key) {
  for (const std::string& line : lines(entry))
    if (line.rfind(key + "=", 0) == 0)
      return line.substr(key.size() + 1);
  return "<none>";
}

// A program of the Unix file system as Wine may name it in its process's command line: by its
// path on the drive Wine maps to the root.
std::string windowsSpelling(const fs::path& program) {
  std::string spelled = "Z:" + program.string();
  std::replace(spelled.begin(), spelled.end(), '/', '\\');
  return spelled;
}

// Processes that run `program`, as their executable or as the Windows program Wine runs
// (launchers and games that the launchers started: not children of ours).
std::vector<pid_t> processesOf(const fs::path& program) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::error_code linkError;
    const std::string commandLine = test::readFile(entry.path() / "cmdline");
    const std::string first = commandLine.substr(0, commandLine.find('\0'));
    if (fs::read_symlink(entry.path() / "exe", linkError) == program || first == program.string() ||
        first == windowsSpelling(program))
      found.push_back(std::stoi(name));
  }
  return found;
}

class GameEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
      fs::create_directories(root / "user" / folder);
      environment.set(folder, (root / "user" / folder).string());
    }
    environment.set("DUSKMERE_OPEN_URI_LOG", (root / "opened.log").string());
    environment.set("DUSKMERE_MESSAGE_LOG", (root / "messages.log").string());
    // The game runs in the prefix the tests share, as in one the player chose.
    environment.set("WINEPREFIX", DUSKMERE_TEST_WINE_PREFIX);
    environment.set("WINEDEBUG", "-all");
    environment.set("WINEDLLOVERRIDES", "mscoree,mshtml=");
    environment.set("DUSKMERE_WINE", std::nullopt);

    // The game: our Windows program, told to wait for the test before it exits.
    fs::create_directories(root / "build");
    fs::copy_file(DUSKMERE_WINDOWS_GAME_EXE, root / "build/Duskmere.exe");
    test::writeFile(root / "build/test-game.txt", "0\nwait\n");
    test::writeFile(root / "build/data/items.pak", "items of 1.05");
  }

  void TearDown() override {
    // A game still running is let go, and ended when it does not go.
    for (const fs::path& folder : gameFolders) {
      if (processesOf(folder / "Duskmere.exe").empty())
        continue;
      test::writeFile(folder / "test-game-release.txt", "");
      for (int i = 0; i < 100 && !processesOf(folder / "Duskmere.exe").empty(); ++i)
        std::this_thread::sleep_for(50ms);
      for (pid_t pid : processesOf(folder / "Duskmere.exe"))
        kill(pid, SIGKILL);
    }
    for (pid_t pid : started)
      if (!exitCodeOf(pid)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    for (const fs::path& exe : launchersStartedByLaunchers)
      for (pid_t pid : processesOf(exe))
        kill(pid, SIGKILL);
    if (dunst > 0) {
      kill(dunst, SIGTERM);
      waitpid(dunst, nullptr, 0);
    }
  }

  // Publishes root/build as `version`, the first time also as the base package.
  void publish(int version, bool base) {
    publishing::FilesOptions files;
    files.keyFile = DUSKMERE_DEV_PRIVATE_KEY_FILE;
    files.source = root / "build";
    files.root = root / "host";
    files.version = version;
    ASSERT_TRUE(publishing::publishFiles(files).ok);
    if (base) {
      files.base = true;
      ASSERT_TRUE(publishing::publishFiles(files).ok);
    }
    publishing::LatestOptions latest;
    latest.keyFile = DUSKMERE_DEV_PRIVATE_KEY_FILE;
    latest.root = root / "host";
    latest.gameVersion = version;
    latest.baseVersion = 105;
    latest.launcherVersion = 212;
    ASSERT_TRUE(publishing::publishLatest(latest).ok);
  }

  // The launcher as a player downloads it: alone in a download folder, with the driven page
  // "download" beside it. Returns the folder.
  fs::path downloadedLauncher() {
    const fs::path download = root / "Downloads";
    fs::create_directories(download);
    fs::copy_file(DUSKMERE_LAUNCHER_EXE, download / "DuskmereAutopatcher");
    placeDrivenPage(download, "download");
    return download;
  }

  // The driven page beside a launcher in `folder`, reporting as `page`.
  void placeDrivenPage(const fs::path& folder, const std::string& page) {
    std::string html = test::readFile(DUSKMERE_DRIVEN_PAGE);
    html.replace(html.find("RECORDER_BASE"), 13,
                 "http://127.0.0.1:" + std::to_string(kUpdatePort) + "/" + page);
    test::writeFile(folder / "ui/launcher.html", html);
    // The extracted product page cannot be written, so the launcher takes the page beside it.
    fs::create_directories(uiDir() / "ui/launcher.html");
  }

  // An installed launcher home without the game yet.
  fs::path makeHome() {
    const fs::path home = root / "Duskmere";
    fs::create_directories(home);
    fs::copy_file(DUSKMERE_LAUNCHER_EXE, home / "DuskmereAutopatcher");
    test::writeFile(home / ".duskmere_home", "");
    placeDrivenPage(home, "home");
    gameFolders.push_back(home);
    return home;
  }

  // A notification service that writes each notification as "summary|body" to a file.
  void startNotificationService() {
    test::writeFile(root / "record.sh",
                    "#!/bin/sh\nprintf '%s|%s\\n' \"$DUNST_SUMMARY\" "
                    "\"$DUNST_BODY\" >> '" +
                        (root / "notifications").string() + "'\n");
    fs::permissions(root / "record.sh", fs::perms::owner_all);
    test::writeFile(root / "dunstrc", "[record]\n    summary = \"*\"\n    script = " +
                                          (root / "record.sh").string() + "\n");
    dunst = startLauncher("/usr/bin/dunst", {"-config", (root / "dunstrc").string()});
    ASSERT_GT(dunst, 0);
    ASSERT_TRUE(waitFor([] {
      const auto owned = commandOutput(
          "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
          "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications");
      return owned && owned->find("true") != std::string::npos;
    }));
  }

  static bool windowShown() {
    const auto window = commandOutput(std::string("xwininfo -name '") + kWindowTitle + "'");
    return window && window->find("IsViewable") != std::string::npos;
  }

  // Waits until the page `page` was told `state` after `after` earlier statuses.
  bool waitForState(UpdateHost& host, const std::string& page, const std::string& state,
                    size_t after = 0) {
    return waitFor([&] {
      const auto states = statesOf(host.records(page));
      return states.size() > after &&
             std::find(states.begin() + after, states.end(), state) != states.end();
    });
  }

  test::TempFolder root;
  test::ScopedEnvironment environment;
  std::vector<pid_t> started;
  std::vector<fs::path> launchersStartedByLaunchers;
  std::vector<fs::path> gameFolders;
  pid_t dunst = -1;
};

TEST_F(GameEndToEnd, AFreshDownloadInstallsItselfAndTheGameIntoTheProposedFolder) {
  ASSERT_NO_FATAL_FAILURE(publish(105, true));
  const fs::path download = downloadedLauncher();
  // The proposed folder; the page beside the copy is all it holds.
  const fs::path home = defaultInstallDir();
  placeDrivenPage(home, "home");
  fs::create_directories(root / "user/HOME/Desktop");
  launchersStartedByLaunchers.push_back(home / "DuskmereAutopatcher");
  UpdateHost host(root / "host");
  ASSERT_TRUE(host.listen()) << test::updateHostPortBusy();

  const pid_t first = startLauncher(download / "DuskmereAutopatcher", {});
  ASSERT_GT(first, 0);
  started.push_back(first);
  ASSERT_TRUE(waitFor([&] { return !statusIn(host.records("download"), "install").is_null(); }));
  const nlohmann::json install = statusIn(host.records("download"), "install");
  EXPECT_EQ(install.value("installPath", ""), home.string());
  EXPECT_EQ(install.value("installNeedBytes", 0ll), 3565158400ll);
  EXPECT_GT(install.value("installFreeBytes", 0ll), 0);
  EXPECT_EQ(install.value("installError", "?"), "");

  // Confirmed as proposed: no folder chooser. The downloaded copy hands over and ends.
  host.send("download", "installConfirm");
  std::optional<int> code;
  ASSERT_TRUE(waitFor([&] { return (code = exitCodeOf(first)).has_value(); }));
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(statesOf(host.records("download")), std::vector<std::string>{"install"});

  // The copy in its new home installs the game from the update host.
  ASSERT_TRUE(waitForState(host, "home", "ready"));
  EXPECT_EQ(statesOf(host.records("home")).front(), "checking");
  EXPECT_EQ(test::readFile(home / "Duskmere.exe"), test::readFile(DUSKMERE_WINDOWS_GAME_EXE));
  EXPECT_EQ(test::readFile(home / "data/items.pak"), "items of 1.05");
  EXPECT_TRUE(fs::exists(home / ".duskmere_home"));
  const std::vector<pid_t> copies = processesOf(home / "DuskmereAutopatcher");
  ASSERT_EQ(copies.size(), 1u);
  std::string commandLine = test::readFile("/proc/" + std::to_string(copies[0]) + "/cmdline");
  std::replace(commandLine.begin(), commandLine.end(), '\0', ' ');
  EXPECT_EQ(commandLine, (home / "DuskmereAutopatcher").string() + " -ignoreinstances ");
  EXPECT_EQ(test::readFile(home / "DuskmereAutopatcher"), test::readFile(DUSKMERE_LAUNCHER_EXE));
  for (const fs::path& entry : {root / "user/HOME/Desktop/Duskmere.desktop",
                                root / "user/XDG_DATA_HOME/applications/Duskmere.desktop"}) {
    SCOPED_TRACE(entry);
    EXPECT_EQ(entryValue(entry, "Exec"), "\"" + (home / "DuskmereAutopatcher").string() + "\"");
    EXPECT_EQ(entryValue(entry, "Path"), home.string());
    EXPECT_EQ(entryValue(entry, "Comment"), "Play Duskmere");
  }
}

TEST_F(GameEndToEnd, TheInstallScreenTakesAChosenFolderAndShowsWhyAnInstallFailed) {
  ASSERT_NO_FATAL_FAILURE(publish(105, true));
  const fs::path download = downloadedLauncher();
  // The folder picker answers with this folder.
  environment.set("DUSKMERE_PICK_FOLDER", (root / "Games").string());
  test::writeFile(root / "a file", "");
  UpdateHost host(root / "host");
  ASSERT_TRUE(host.listen()) << test::updateHostPortBusy();
  const pid_t pid = startLauncher(download / "DuskmereAutopatcher", {});
  ASSERT_GT(pid, 0);
  started.push_back(pid);
  ASSERT_TRUE(waitForState(host, "download", "install"));

  host.send("download", "chooseInstallPath");
  ASSERT_TRUE(waitForState(host, "download", "install", 1));
  EXPECT_EQ(lastStatus(host.records("download"))["installPath"],
            (root / "Games/Duskmere").string());

  host.send("download", "installConfirm",
            R"({"path":")" + (root / "a file/Duskmere").string() + R"("})");
  ASSERT_TRUE(waitForState(host, "download", "install", 2));
  const auto failed = lastStatus(host.records("download"));
  EXPECT_EQ(failed["installError"],
            "That folder could not be created. Pick another location (e.g. under your user "
            "folder).");
  EXPECT_EQ(failed["installPath"], (root / "Games/Duskmere").string());
  EXPECT_FALSE(exitCodeOf(pid));
  EXPECT_FALSE(fs::exists(root / "Games"));
}

TEST_F(GameEndToEnd, PlayRunsTheGameUnderWineWhileTheLauncherWaitsInTheTray) {
  ASSERT_NO_FATAL_FAILURE(publish(105, true));
  const fs::path home = makeHome();
  ASSERT_NO_FATAL_FAILURE(startNotificationService());
  test::StatusNotifierHost tray;
  ASSERT_TRUE(tray.watching());
  UpdateHost host(root / "host");
  ASSERT_TRUE(host.listen()) << test::updateHostPortBusy();
  const pid_t pid = startLauncher(home / "DuskmereAutopatcher", {});
  ASSERT_GT(pid, 0);
  started.push_back(pid);
  ASSERT_TRUE(waitForState(host, "home", "ready"));
  ASSERT_TRUE(waitFor(windowShown));
  const size_t before = statesOf(host.records("home")).size();

  host.send("home", "play");
  ASSERT_TRUE(waitFor([&] { return fs::exists(home / "test-game-seen.txt"); }));
  std::string folder = home.string();
  std::replace(folder.begin(), folder.end(), '/', '\\');
  EXPECT_EQ(lines(home / "test-game-seen.txt"), std::vector<std::string>{"Z:" + folder});
  ASSERT_TRUE(waitForState(host, "home", "running", before));
  EXPECT_TRUE(waitFor([] { return !windowShown(); }));
  EXPECT_TRUE(waitFor([&] {
    return test::readFile(root / "notifications")
               .find(
                   "Duskmere is running|The launcher waits in the tray and returns when you "
                   "stop playing.") != std::string::npos;
  }));
  const auto running = statusIn(host.records("home"), "running");
  EXPECT_EQ(running.value("message", ""), "The launcher minimizes to tray while you play.");
  EXPECT_FALSE(exitCodeOf(pid));

  // The game ends: the window comes back by itself, ready for the next session.
  const size_t whilePlaying = statesOf(host.records("home")).size();
  test::writeFile(home / "test-game-release.txt", "");
  EXPECT_TRUE(waitForState(host, "home", "ready", whilePlaying));
  EXPECT_TRUE(waitFor(windowShown));
  const auto states = statesOf(host.records("home"));
  EXPECT_TRUE(inOrder(std::vector<std::string>(states.begin() + before, states.end()),
                      {"checking", "ready", "running", "ready"}));
  EXPECT_FALSE(exitCodeOf(pid));

  // "Exit" from the tray while the game runs ends the launcher, not the game.
  fs::remove(home / "test-game-seen.txt");
  host.send("home", "play");
  ASSERT_TRUE(waitFor([&] { return fs::exists(home / "test-game-seen.txt"); }));
  ASSERT_TRUE(waitFor([] { return !windowShown(); }));
  ASSERT_TRUE(tray.waitForItem());
  ASSERT_TRUE(tray.clickMenuEntry("Exit"));
  std::optional<int> code;
  ASSERT_TRUE(waitFor([&] { return (code = exitCodeOf(pid)).has_value(); }));
  EXPECT_EQ(*code, 0);
  // The launcher is gone, with whatever it did on its way out; the game still runs: it takes
  // the release file it waits for.
  test::writeFile(home / "test-game-release.txt", "");
  EXPECT_TRUE(waitFor([&] { return !fs::exists(home / "test-game-release.txt"); }));
}

TEST_F(GameEndToEnd, PlayUpdatesANewerGameFirstAndCloseOnLaunchEndsTheLauncher) {
  ASSERT_NO_FATAL_FAILURE(publish(105, true));
  const fs::path home = makeHome();
  UpdateHost host(root / "host");
  ASSERT_TRUE(host.listen()) << test::updateHostPortBusy();
  const pid_t pid = startLauncher(home / "DuskmereAutopatcher", {});
  ASSERT_GT(pid, 0);
  started.push_back(pid);
  ASSERT_TRUE(waitForState(host, "home", "ready"));
  EXPECT_EQ(test::readFile(home / "data/items.pak"), "items of 1.05");

  // Published while the launcher sat ready: Play installs it instead of starting the game.
  test::writeFile(root / "build/data/items.pak", "items of 1.06");
  ASSERT_NO_FATAL_FAILURE(publish(106, false));
  const size_t before = statesOf(host.records("home")).size();
  host.send("home", "play");
  ASSERT_TRUE(waitFor([&] { return test::readFile(home / "data/items.pak") == "items of 1.06"; }));
  ASSERT_TRUE(waitForState(host, "home", "ready", before + 1));
  EXPECT_FALSE(fs::exists(home / "test-game-seen.txt"));
  EXPECT_EQ(statusIn(host.records("home"), "running"), nullptr);

  // The next Play starts the game; with closeOnLaunch the launcher ends right after.
  host.send("home", "applySettings", R"({"closeOnLaunch":true})");
  host.send("home", "play");
  std::optional<int> code;
  ASSERT_TRUE(waitFor([&] { return (code = exitCodeOf(pid)).has_value(); }));
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(waitFor([&] { return fs::exists(home / "test-game-seen.txt"); }));
  EXPECT_EQ(processesOf(home / "Duskmere.exe").size(), 1u);
}

}  // namespace
}  // namespace duskmere
