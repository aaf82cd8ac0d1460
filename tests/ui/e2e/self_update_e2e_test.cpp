// The launcher replacing itself as a player meets it: a launcher home whose update host
// announces a newer launcher build, made from this tree with a higher version number.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "config/constants.h"
#include "config/folders.h"
#include "duskmere-publish/publishing.h"
#include "duskmere-publish/signing.h"
#include "e2e_support.h"
#include "platform/instance.h"
#include "support/temp_folder.h"
#include "support/update_host_port.h"

namespace duskmere {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace e2e;
using test::readFile;
using test::writeFile;

// xwininfo's report on the window with this title, when one exists.
std::optional<std::string> windowNamed(const std::string& title) {
  return commandOutput("xwininfo -name '" + title + "' 2>/dev/null");
}

bool isSplash(const std::optional<std::string>& window) {
  return window && windowInfoField(*window, "Width:") == 480 &&
         windowInfoField(*window, "Height:") == 300;
}

bool viewable(const std::optional<std::string>& window) {
  return window && window->find("Map State: IsViewable") != std::string::npos;
}

// Our children that run `exe`; a launcher started by one that ended becomes ours too, because
// the test takes in orphans.
std::vector<pid_t> childrenRunning(const fs::path& exe) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const std::string stat = readFile(entry.path() / "stat");
    const size_t afterName = stat.rfind(')');
    if (afterName == std::string::npos)
      continue;
    pid_t parent = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + afterName + 1, " %c %d", &state, &parent) != 2 ||
        parent != getpid() || state == 'Z')
      continue;
    std::error_code error;
    if (fs::read_symlink(entry.path() / "exe", error) == exe)
      found.push_back(std::stoi(name));
  }
  return found;
}

std::vector<std::string> commandLineOf(pid_t pid) {
  const std::string text = readFile(fs::path("/proc") / std::to_string(pid) / "cmdline");
  std::vector<std::string> arguments;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\0', start);
    arguments.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return arguments;
}

class SelfUpdateEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // User folders of the test's own and an installed launcher home with the current build.
    appFolder = e2e::installLauncherHome(root.path(), environment, DUSKMERE_LAUNCHER_EXE);
    // A launcher that the one we started leaves behind is reparented to this process.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    writeFile(root / "build/Duskmere.exe", std::string(200000, 'M'));
    writeFile(root / "build/data/items.pak", "items");
    oldLauncher = readFile(DUSKMERE_LAUNCHER_EXE);
    newLauncher = readFile(DUSKMERE_NEXT_LAUNCHER_EXE);
    // The new launcher takes about three seconds to arrive, whatever the size of this build,
    // so that its splash can be seen.
    const size_t megabytesPerSecond = std::max<size_t>(1, newLauncher.size() / (3 * 1048576));
    writeFile(dataFolder() / "settings.ini",
              "[launcher]\ndownloadLimitMBps=" + std::to_string(megabytesPerSecond) + "\n");
  }

  void TearDown() override {
    for (pid_t pid : started)
      if (!exitCodeOf(pid)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
  }

  // Publishes the game as version 105, also as the base package a fresh folder installs from,
  // and a record that announces `launcherVersion` with the build `launcherFile`.
  void publish(std::int32_t launcherVersion, const fs::path& launcherFile) {
    ASSERT_EQ(e2e::publishGame(root / "build", root / "host", launcherVersion, launcherFile), "");
  }

  fs::path dataFolder() const { return root / "user/XDG_DATA_HOME/DuskmereLauncher"; }
  fs::path exe() const { return appFolder / "DuskmereAutopatcher"; }
  fs::path backup() const { return appFolder / "old_launcher.bak"; }
  fs::path download() const { return appFolder / "latest_launcher.download"; }
  bool gameReady() const { return readFile(appFolder / "ostrel.ini") == "105"; }
  // Starts the installed launcher and sees it reach the game's version without a splash and
  // without replacing itself.
  void expectNoSelfUpdate();

  test::TempFolder root;
  test::ScopedEnvironment environment;
  fs::path appFolder;
  std::vector<pid_t> started;
  std::string oldLauncher;
  std::string newLauncher;
};

TEST_F(SelfUpdateEndToEnd, ANewerBuildTakesThePlaceOfTheRunningLauncherAndReachesReady) {
  ASSERT_NO_FATAL_FAILURE(publish(213, DUSKMERE_NEXT_LAUNCHER_EXE));
  UpdateHost host(root / "host");
  ASSERT_TRUE(host.listen()) << test::updateHostPortBusy();
  const pid_t first = startLauncher(exe(), {});
  ASSERT_GT(first, 0);
  started.push_back(first);

  // The splash in place of the main window while the new build downloads.
  ASSERT_TRUE(waitFor([&] { return isSplash(windowNamed("Duskmere Launcher")); }));
  EXPECT_FALSE(viewable(windowNamed("Duskmere — Hollow Crown")));

  // The old launcher ends by itself once it has started the new one.
  std::optional<int> code;
  ASSERT_TRUE(waitFor([&] { return (code = exitCodeOf(first)).has_value(); }));
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(readFile(exe()) == newLauncher);
  EXPECT_FALSE(fs::exists(download()));

  std::vector<pid_t> running;
  ASSERT_TRUE(waitFor([&] { return !(running = childrenRunning(exe())).empty(); }));
  ASSERT_EQ(running.size(), 1u);
  started.push_back(running[0]);
  EXPECT_EQ(commandLineOf(running[0]), (std::vector<std::string>{exe(), "-ignoreinstances"}));

  // The new build, not asked to update itself again, installs the game and is ready; its
  // start has cleared the old build away.
  ASSERT_TRUE(waitFor([&] { return gameReady(); }));
  EXPECT_EQ(readFile(appFolder / "data/items.pak"), "items");
  EXPECT_FALSE(exitCodeOf(running[0]));
  EXPECT_TRUE(viewable(windowNamed("Duskmere — Hollow Crown")));
  EXPECT_FALSE(isSplash(windowNamed("Duskmere Launcher")));
  EXPECT_FALSE(fs::exists(backup()));
  // Started while the old one still held the one-launcher lock, it takes the lock once the old
  // one has gone, so a start from the menu hands over to it.
  ASSERT_TRUE(waitFor([] { return platform::anotherInstanceRunning(kInstanceName, dataDir()); }));
  const pid_t second = startLauncher(exe(), {});
  ASSERT_GT(second, 0);
  started.push_back(second);
  std::optional<int> secondCode;
  ASSERT_TRUE(waitFor([&] { return (secondCode = exitCodeOf(second)).has_value(); }));
  EXPECT_EQ(*secondCode, 0);
  EXPECT_FALSE(exitCodeOf(running[0]));
}

TEST_F(SelfUpdateEndToEnd, AFailedSelfUpdateKeepsTheLauncherAndUpdatesTheGameInstead) {
  ASSERT_NO_FATAL_FAILURE(publish(213, DUSKMERE_NEXT_LAUNCHER_EXE));
  // An upload gone wrong: the file on the host is not the build the record names.
  writeFile(root / "host/latest_ostrel_linux", oldLauncher);
  UpdateHost host(root / "host");
  ASSERT_TRUE(host.listen()) << test::updateHostPortBusy();
  const pid_t pid = startLauncher(exe(), {});
  ASSERT_GT(pid, 0);
  started.push_back(pid);

  ASSERT_TRUE(waitFor([&] { return isSplash(windowNamed("Duskmere Launcher")); }));
  // The run after the failure passes the launcher over and updates the game.
  ASSERT_TRUE(waitFor([&] { return gameReady(); }));
  EXPECT_FALSE(exitCodeOf(pid));
  EXPECT_TRUE(waitFor([&] { return viewable(windowNamed("Duskmere — Hollow Crown")); }));
  EXPECT_FALSE(isSplash(windowNamed("Duskmere Launcher")));
  EXPECT_TRUE(readFile(exe()) == oldLauncher);
  EXPECT_FALSE(fs::exists(backup()));
  EXPECT_FALSE(fs::exists(download()));
}

TEST_F(SelfUpdateEndToEnd, ALauncherVersionThatIsNotNewerNeverOpensTheSplash) {
  ASSERT_NO_FATAL_FAILURE(publish(212, DUSKMERE_LAUNCHER_EXE));
  ASSERT_NO_FATAL_FAILURE(expectNoSelfUpdate());
}

// This very build announced under a higher number, as a publisher that trusted the number it
// was given wrote it: a download would restart into the same offer, for ever.
TEST_F(SelfUpdateEndToEnd, ThisBuildAnnouncedUnderAHigherNumberIsNeverDownloaded) {
  ASSERT_NO_FATAL_FAILURE(publish(212, DUSKMERE_LAUNCHER_EXE));
  const fs::path record = root / "host/latest.txt";
  std::string text = readFile(record);
  const size_t number = text.find("launcher_version_linux=212");
  ASSERT_NE(number, std::string::npos);
  text.replace(number, 26, "launcher_version_linux=213");
  writeFile(record, text);
  std::string error;
  ASSERT_TRUE(publishing::signFile(DUSKMERE_DEV_PRIVATE_KEY_FILE, record, error)) << error;
  ASSERT_NO_FATAL_FAILURE(expectNoSelfUpdate());
}

void SelfUpdateEndToEnd::expectNoSelfUpdate() {
  UpdateHost host(root / "host");
  ASSERT_TRUE(host.listen()) << test::updateHostPortBusy();
  const pid_t pid = startLauncher(exe(), {});
  ASSERT_GT(pid, 0);
  started.push_back(pid);

  bool splashSeen = false;
  ASSERT_TRUE(waitFor([&] {
    splashSeen = splashSeen || isSplash(windowNamed("Duskmere Launcher"));
    return gameReady();
  }));
  EXPECT_FALSE(splashSeen);
  EXPECT_FALSE(exitCodeOf(pid));
  EXPECT_TRUE(readFile(exe()) == oldLauncher);
  EXPECT_FALSE(fs::exists(download()));
}

}  // namespace
}  // namespace duskmere
