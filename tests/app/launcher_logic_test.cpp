/*
 * Tests small launcher decisions one function at a time: tray texts, how command-line switches are
 * read, what marks a folder as an installed launcher, which self-update leftovers are deleted, and
 * how the version probe chooses between ignoring, updating, playing or doing nothing. The
 * filesystem tests each work in fresh temporary folders.
 */
#include <gtest/gtest.h>

#include "app/launch_switches.h"
#include "app/tray_texts.h"
#include "game/version_probe.h"
#include "support/temp_folder.h"
#include "update/self_update_leftovers.h"

namespace duskmere {
namespace {

namespace fs = std::filesystem;

TEST(TrayTextsTest, TooltipAndFirstHide) {
  // Version 0 gives the bare tooltip, and a nonzero client version is shown as the number over a
  // hundred: 105 reads 1.05 and 1234 reads 12.34.
  EXPECT_EQ(trayTooltip(0), "Duskmere Launcher v2.1.2");
  EXPECT_EQ(trayTooltip(105), "Duskmere Launcher v2.1.2 \u00B7 Client 1.05");
  EXPECT_EQ(trayTooltip(1234), "Duskmere Launcher v2.1.2 \u00B7 Client 12.34");
  EXPECT_EQ(firstHideText(false), "Minimized to the tray \u2014 right-click the icon to exit.");
  EXPECT_EQ(firstHideText(true), "Still here \u2014 the launcher comes back when the game closes.");
}

TEST(LaunchSwitchesTest, SubstringSearchOverTheArgumentsAfterTheProgramPath) {
  struct Case {
    std::vector<const char*> argv;
    bool uninstall, ignoreInstances, tray;
  };
  // A switch counts when an argument contains it, so --x-ignoreinstances=1 sets ignoreInstances.
  // Matching is case-sensitive, and a switch split over two arguments misses. argv[0] is skipped,
  // and an empty argv is accepted.
  const std::vector<Case> cases = {
      {{"/opt/Duskmere/DuskmereAutopatcher"}, false, false, false},
      {{}, false, false, false},
      {{"launcher", "-tray"}, false, false, true},
      {{"launcher", "--x-ignoreinstances=1"}, false, true, false},
      {{"launcher", "-tray", "-uninstall"}, true, false, true},
      {{"launcher", "-Tray", "-UNINSTALL"}, false, false, false},
      {{"launcher", "-un", "install"}, false, false, false},
      // The program's own path is never read for switches, whatever its folders are called.
      {{"/home/a/-tray/launcher"}, false, false, false},
      {{"/home/a/my-uninstall-tests/x-tray-games/-ignoreinstances/DuskmereAutopatcher"},
       false,
       false,
       false},
      {{"/home/a/my-uninstall-tests/DuskmereAutopatcher", "-tray"}, false, false, true},
  };
  for (const Case& c : cases) {
    const LaunchSwitches switches =
        readLaunchSwitches(static_cast<int>(c.argv.size()), c.argv.data());
    // argv[0] names the case in failure output; an empty argv has none to name.
    const std::string line = c.argv.empty() ? "" : c.argv[0];
    EXPECT_EQ(switches.uninstall, c.uninstall) << line;
    EXPECT_EQ(switches.ignoreInstances, c.ignoreInstances) << line;
    EXPECT_EQ(switches.tray, c.tray) << line;
  }
}

TEST(LaunchSwitchesTest, OnlyAnInstalledLauncherTakesPartInTheInstanceCheck) {
  test::TempFolder root;
  EXPECT_FALSE(isInstalledLauncher(root.path()));
  // Folders named like the game or the marker do not count. A regular marker file is enough, and
  // so, in the second folder, is a regular Duskmere.exe alone.
  fs::create_directories(root / "Duskmere.exe");
  fs::create_directories(root / ".duskmere_home");
  EXPECT_FALSE(isInstalledLauncher(root.path()));
  fs::remove(root / ".duskmere_home");
  test::writeFile(root / ".duskmere_home", "");
  EXPECT_TRUE(isInstalledLauncher(root.path()));
  test::TempFolder other;
  test::writeFile(other / "Duskmere.exe", "MZ");
  EXPECT_TRUE(isInstalledLauncher(other.path()));
}

TEST(SelfUpdateLeftoversTest, DeletesExactlyTheThreeNames) {
  test::TempFolder app;
  for (const char* name : {"old_ostrel.bak", "old_launcher.bak", "latest_launcher.download",
                           "latest_ostrel_linux", "DuskmereAutopatcher", "old_launcher.bak.1"})
    test::writeFile(app / name, "x");
  // A second run, with the names already gone, must neither fail nor touch the kept files.
  cleanupSelfUpdateLeftovers(app.path());
  cleanupSelfUpdateLeftovers(app.path());
  // Only these exact names go; old_launcher.bak.1 and latest_ostrel_linux stay.
  for (const char* gone : {"old_ostrel.bak", "old_launcher.bak", "latest_launcher.download"})
    EXPECT_FALSE(fs::exists(app / gone)) << gone;
  for (const char* kept : {"latest_ostrel_linux", "DuskmereAutopatcher", "old_launcher.bak.1"})
    EXPECT_TRUE(fs::exists(app / kept)) << kept;
}

TEST(VersionProbeTest, Decision) {
  struct Case {
    bool gameRunning, fetched;
    std::int32_t launcher, game, installed;
    bool playPending;
    ProbeDecision expected;
  };
  // A running game always gives Ignore. A probed launcher of 213 counts as newer and 212 does not,
  // and a game above the installed version starts an update. Otherwise a pending play proceeds,
  // and without a fetched result only playPending decides.
  const std::vector<Case> cases = {
      {true, true, 300, 200, 100, true, ProbeDecision::Ignore},
      {false, true, 212, 106, 105, true, ProbeDecision::StartUpdate},
      {false, true, 213, 105, 105, false, ProbeDecision::StartUpdate},
      {false, true, 212, 105, 105, true, ProbeDecision::Play},
      {false, true, 212, 104, 105, false, ProbeDecision::Nothing},
      {false, false, 999, 999, 105, true, ProbeDecision::Play},
      {false, false, 999, 999, 105, false, ProbeDecision::Nothing},
      // Both versions arrive whole: no number is cut to fit beside the other.
      {false, true, 212 + 65536, 105, 105, true, ProbeDecision::StartUpdate},
      {false, true, 212, 105 + 65536, 105, true, ProbeDecision::StartUpdate},
  };
  for (const Case& c : cases) {
    // A failed fetch is passed as nullopt, so the 999 of those cases is never looked at.
    const auto probed =
        c.fetched ? std::optional(ProbedVersions{c.launcher, c.game}) : std::nullopt;
    EXPECT_EQ(decideVersionProbe(c.gameRunning, probed, c.installed, c.playPending), c.expected)
        << c.launcher << " " << c.game << " " << c.installed;
  }
  // A launcher number the host announced with this executable's own checksum is not newer.
  EXPECT_EQ(decideVersionProbe(false, ProbedVersions{213, 105}, 105, true, 213),
            ProbeDecision::Play);
  EXPECT_EQ(decideVersionProbe(false, ProbedVersions{214, 105}, 105, true, 213),
            ProbeDecision::StartUpdate);
}

}  // namespace
}  // namespace duskmere
