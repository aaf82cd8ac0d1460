/*
 * Tests removing the game's files and the whole launcher, on real temporary folders. UninstallTest
 * builds a game folder next to an outside folder whose files must survive. Its cases feed
 * uninstallGameFiles an unins.ini list with mixed separators, blank lines, missing entries,
 * escaping paths and a folder entry. LauncherUninstallTest first runs the real first install, the
 * autostart registration and the version mark, then checks what uninstallLauncher leaves behind.
 */
#include "app/uninstall.h"

#include <gtest/gtest.h>

#include "config/constants.h"
#include "game/first_install.h"
#include "platform/autostart.h"
#include "support/temp_folder.h"
#include "update/installed_version.h"

namespace duskmere {
namespace {

namespace fs = std::filesystem;

class UninstallTest : public ::testing::Test {
 protected:
  // keep.txt in outside must survive every uninstall; the escaping entries aim there.
  void SetUp() override {
    fs::create_directories(outside);
    test::writeFile(outside / "keep.txt", "not ours");
    fs::create_directories(game);
  }
  void install(const std::string& relative) { test::writeFile(game / relative, "data"); }
  test::TempFolder root;
  fs::path game = root / "Duskmere";
  fs::path outside = root / "outside";
};

TEST_F(UninstallTest, RemovesListedFilesTheirPackagesAndEmptiedFolders) {
  for (const char* file : {"Duskmere.exe", "pack/sub/data.bin", "pack/sub/data.bin.gz",
                           "pack/other.bin", "textures/a.pak", "ostrel.ini"}) {
    install(file);
  }
  // Not listed: the player's and the launcher's own files.
  for (const char* file :
       {"screenshot/shot1.png", "textures/mod.pak", "DuskmereAutopatcher", ".duskmere_home"}) {
    install(file);
  }
  // The list mixes both separators and CRLF endings, with a blank line and a missing file.
  // data.bin.gz, ostrel.ini and the list itself are unlisted, yet they are expected to go.
  test::writeFile(game / "unins.ini",
                  "Duskmere.exe\n\npack\\sub\\data.bin\r\npack/other.bin\ntextures/a.pak\n"
                  "missing/file.bin\n");

  uninstallGameFiles(game);

  // pack vanishes as a whole once its files are gone. textures stays because it still holds the
  // unlisted mod.pak.
  for (const char* gone : {"Duskmere.exe", "pack", "textures/a.pak", "ostrel.ini", "unins.ini"}) {
    EXPECT_FALSE(fs::exists(game / gone)) << gone;
  }
  for (const char* kept :
       {"screenshot/shot1.png", "textures/mod.pak", "DuskmereAutopatcher", ".duskmere_home"}) {
    EXPECT_TRUE(fs::exists(game / kept)) << kept;
  }
}

TEST_F(UninstallTest, WithoutAListOnlyTheVersionFileGoes) {
  install("ostrel.ini");
  install("Duskmere.exe");
  uninstallGameFiles(game);
  EXPECT_FALSE(fs::exists(game / "ostrel.ini"));
  EXPECT_TRUE(fs::exists(game / "Duskmere.exe"));
}

TEST_F(UninstallTest, EntriesThatLeaveTheFolderAreSkipped) {
  test::writeFile(outside / "victim.bin", "x");
  fs::create_directories(outside / "empty");
  // Relative escapes with either separator, an absolute path into outside, and a Windows drive
  // path are all skipped. The list file itself is still removed.
  test::writeFile(game / "unins.ini", "../outside/keep.txt\n" + (outside / "victim.bin").string() +
                                          "\n..\\outside\\empty\\x\nC:\\Windows\\win.ini\n");
  uninstallGameFiles(game);
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  EXPECT_TRUE(fs::exists(outside / "victim.bin"));
  EXPECT_TRUE(fs::exists(outside / "empty"));
  EXPECT_FALSE(fs::exists(game / "unins.ini"));
}

TEST_F(UninstallTest, AListedFolderIsNotDeletedAsAFile) {
  install("saves/slot1.sav");
  // A listed folder stays in place with its contents.
  test::writeFile(game / "unins.ini", "saves\n");
  uninstallGameFiles(game);
  EXPECT_TRUE(fs::exists(game / "saves/slot1.sav"));
}

// Everything the first install and the launcher made, as they make it; after the uninstall
// only the player's own files are left, and nothing would start the launcher at login.
class LauncherUninstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // User folders point into root, so the install's menu entries and the autostart entry are
    // written inside the temporary tree.
    test::isolateUserFolders(environment, root.path());
    test::writeFile(download, "launcher build");
    InstallState state;
    state.installPath = home.string();
    const InstallOutcome outcome =
        installConfirm(nlohmann::json::object(), state,
                       {download, places.desktopDir, places.programsDir,
                        [](const fs::path&) { return std::uint64_t(10'000'000'000); }});
    ASSERT_EQ(outcome.error, "");
    ASSERT_TRUE(platform::enableAutostart(kAutostartName, outcome.launcher, "-tray"));
    for (const char* file : {"settings.ini", "WebView2/cache/blob", "app/launcher.html",
                             "wine/drive_c/windows/system.reg"})
      test::writeFile(places.dataFolder / file, "launcher data");
    for (const char* file : {"Duskmere.exe", "data/items.pak", "ostrel.ini", "old_launcher.bak"})
      test::writeFile(home / file, "game");
    test::writeFile(home / "unins.ini", "Duskmere.exe\ndata/items.pak\n");
    ASSERT_TRUE(raiseVersionMark(home, 105));
  }

  // Gives paths relative to home, sorted so the result does not depend on iteration order; an
  // absent home gives an empty list.
  std::vector<std::string> leftInHome() const {
    std::vector<std::string> left;
    if (fs::exists(home))
      for (const auto& entry : fs::recursive_directory_iterator(home))
        left.push_back(fs::relative(entry.path(), home).string());
    std::sort(left.begin(), left.end());
    return left;
  }

  test::TempFolder root;
  test::ScopedEnvironment environment;
  const fs::path download = root / "Downloads/DuskmereAutopatcher";
  const fs::path home = root / "games/Duskmere";
  const LauncherPlaces places{root / "data/DuskmereLauncher", root / "Desktop",
                              root / "data/applications"};
};

TEST_F(LauncherUninstallTest, LeavesOnlyThePlayersFilesAndNothingThatStartsTheLauncher) {
  const fs::path autostart = platform::autostartEntryPath(kAutostartName);
  ASSERT_TRUE(fs::exists(autostart));
  ASSERT_TRUE(fs::exists(places.programsDir / "Duskmere.desktop"));
  test::writeFile(home / "screenshot/shot1.png", "the player's");

  uninstallLauncher(home, places);

  // The launcher copy, the marker, ostrel.ini, old_launcher.bak, unins.ini and the listed files
  // all go.
  EXPECT_EQ(leftInHome(), (std::vector<std::string>{"screenshot", "screenshot/shot1.png"}));
  for (const fs::path& gone : {autostart, places.desktopDir / "Duskmere.desktop",
                               places.programsDir / "Duskmere.desktop", places.dataFolder})
    EXPECT_FALSE(fs::exists(gone)) << gone;
  // The download the install copied from lies outside home and is kept.
  EXPECT_TRUE(fs::exists(download));
}

TEST_F(LauncherUninstallTest, AnEmptiedHomeGoesAndAFolderThatIsNoHomeKeepsItsLauncher) {
  uninstallLauncher(home, places);
  // With no player files left, the home folder itself is removed.
  EXPECT_FALSE(fs::exists(home));

  // A launcher started from a download folder is no home: its file stays, the start-up
  // registration goes all the same.
  ASSERT_TRUE(platform::enableAutostart(kAutostartName, download, "-tray"));
  uninstallLauncher(download.parent_path(), places);
  EXPECT_TRUE(fs::exists(download));
  EXPECT_FALSE(fs::exists(platform::autostartEntryPath(kAutostartName)));
}

}  // namespace
}  // namespace duskmere
