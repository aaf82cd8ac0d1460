// The first install and the boot's choice of screen, on real folders.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>

#include "game/first_install.h"
#include "game/game_folder_choice.h"
#include "game/install_needed.h"
#include "game/install_state.h"
#include "support/temp_folder.h"

namespace duskmere {
namespace {

namespace fs = std::filesystem;

// No install is needed once the download folder holds a regular .duskmere_home file. It is also
// not needed when the game path names a folder holding a regular Duskmere.exe, whether that is the
// launcher's own folder or another. A folder merely named Duskmere.exe does not count.
TEST(InstallNeededTest, MarkerGameBesideOrAnotherGameFolder) {
  const struct {
    const char* name;
    const char* file;      // created, relative to a fresh folder
    const char* gamePath;  // relative to that folder; empty stays empty
    bool needed;
  } cases[] = {
      {"nothing", nullptr, "", true},
      {"game folder is the launcher's own", nullptr, "download", true},
      {"other folder without a game", nullptr, "empty", true},
      {"a folder named like the game", "empty/Duskmere.exe/x", "empty", true},
      {"home marker", "download/.duskmere_home", "", false},
      {"game beside the launcher", "download/Duskmere.exe", "download", false},
      {"game in another folder", "other/Duskmere.exe", "other", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder root;
    fs::create_directories(root / "download");
    fs::create_directories(root / "empty");
    if (c.file)
      test::writeFile(root / c.file, "");
    // An empty gamePath stays empty instead of becoming root itself.
    const std::string gamePath = c.gamePath[0] ? (root / c.gamePath).string() : std::string();
    EXPECT_EQ(installNeeded(root / "download", gamePath), c.needed);
  }
}

TEST(BootDecisionTest, TheInstallScreenIsEnteredOnceAndKept) {
  int asked = 0;
  bool needed = true;
  // asked counts how often decideBoot queries whether an install is needed.
  const auto installNeeded = [&] {
    ++asked;
    return needed;
  };
  const auto defaultDir = [] { return std::string("/home/ana/.local/share/Programs/Duskmere"); };

  InstallState state;
  // With an install needed, a fresh state enters the install screen as first boot with the default
  // folder. It also sets bootDone and installMode.
  BootDecision boot = decideBoot(state, installNeeded, defaultDir);
  EXPECT_TRUE(boot.installScreen);
  EXPECT_TRUE(boot.firstBoot);
  EXPECT_EQ(boot.installPath, defaultDir());
  EXPECT_TRUE(state.bootDone && state.installMode);

  // A reload stays on the install screen with the folder chosen meanwhile.
  state.installPath = "/games/Duskmere";
  // Once installMode is set, later calls keep the install screen and the state's path even though
  // no install is needed any more. They are not first boots.
  needed = false;
  boot = decideBoot(state, installNeeded, defaultDir);
  EXPECT_TRUE(boot.installScreen);
  EXPECT_FALSE(boot.firstBoot);
  EXPECT_EQ(boot.installPath, "/games/Duskmere");

  // Without an install: the first boot checks the game; a reload is only a reload, and the
  // question is asked on the first boot only.
  InstallState normal;
  asked = 0;
  boot = decideBoot(normal, installNeeded, defaultDir);
  EXPECT_FALSE(boot.installScreen);
  EXPECT_TRUE(boot.firstBoot);
  needed = true;
  // needed is now true, but the question is not asked again: asked stays at 1 and installPath
  // stays empty.
  boot = decideBoot(normal, installNeeded, defaultDir);
  EXPECT_FALSE(boot.installScreen);
  EXPECT_FALSE(boot.firstBoot);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(normal.installPath.empty());
}

// A chosen folder whose last component is duskmere in any letter case is used as it is, minus a
// trailing separator. Any other folder, root included, gets a Duskmere subfolder; Duskmere2 is not
// enough.
TEST(InstallFolderTest, AFolderNamedDuskmereIsKeptAnyOtherGetsOne) {
  const struct {
    const char* chosen;
    const char* folder;
  } cases[] = {
      {"/games", "/games/Duskmere"},
      {"/games/", "/games/Duskmere"},
      {"/games/DUSKMERE", "/games/DUSKMERE"},
      {"/games/duskmere", "/games/duskmere"},
      {"/games/Duskmere/", "/games/Duskmere"},
      {"/games/Duskmere2", "/games/Duskmere2/Duskmere"},
      {"/", "/Duskmere"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(installFolderFor(c.chosen), c.folder) << c.chosen;
}

class FirstInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::writeFile(self, "launcher build");
    // self starts without exec permission. The tests below can therefore see that a copied
    // launcher gains owner_exec and that an uncopied self keeps none.
    fs::permissions(self, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(desktop);
    state.installMode = true;
    state.installPath = (root / "games/Duskmere").string();
  }
  InstallPlaces places() {
    // The free-space callback records every path it is asked about and answers freeBytes, which
    // the cases change.
    return {self, desktop, programs, [this](const fs::path& path) {
              asked.push_back(path.string());
              return freeBytes;
            }};
  }
  static std::string entryValue(const fs::path& entry, const std::string& key) {
    std::ifstream file(entry);
    for (std::string line; std::getline(file, line);)
      if (line.rfind(key + "=", 0) == 0)
        return line.substr(key.size() + 1);
    return "<none>";
  }

  test::TempFolder root;
  const fs::path self = root / "Downloads/DuskmereAutopatcher";
  const fs::path desktop = root / "home/Desktop";
  // Not there yet, as on a fresh account.
  const fs::path programs = root / "data/applications";
  std::uint64_t freeBytes = 10'000'000'000;
  std::vector<std::string> asked;
  InstallState state;
};

TEST_F(FirstInstallTest, MakesTheProposedFolderAHome) {
  // An empty page object leaves the folder to state.installPath.
  const InstallOutcome outcome = installConfirm(nlohmann::json::object(), state, places());
  const fs::path home = root / "games/Duskmere";
  EXPECT_TRUE(outcome.attempted);
  EXPECT_EQ(outcome.error, "");
  EXPECT_EQ(outcome.launcher, home / "DuskmereAutopatcher");
  EXPECT_FALSE(state.installMode);
  EXPECT_EQ(test::readFile(home / "DuskmereAutopatcher"), "launcher build");
  EXPECT_NE(fs::status(home / "DuskmereAutopatcher").permissions() & fs::perms::owner_exec,
            fs::perms::none);
  EXPECT_TRUE(fs::is_regular_file(home / ".duskmere_home"));
  // Free space is asked once, for the final home folder.
  EXPECT_EQ(asked, std::vector<std::string>{home.string()});
  for (const fs::path& entry : {desktop / "Duskmere.desktop", programs / "Duskmere.desktop"}) {
    SCOPED_TRACE(entry);
    EXPECT_EQ(entryValue(entry, "Exec"), "\"" + (home / "DuskmereAutopatcher").string() + "\"");
    EXPECT_EQ(entryValue(entry, "Icon"), "applications-games");
    EXPECT_EQ(entryValue(entry, "Categories"), "Game;");
    EXPECT_EQ(entryValue(entry, "Path"), home.string());
    EXPECT_EQ(entryValue(entry, "Comment"), "Play Duskmere");
  }
  // The menu entry is where a player looks for the way to remove the launcher again.
  EXPECT_EQ(entryValue(desktop / "Duskmere.desktop", "Actions"), "<none>");
  EXPECT_EQ(entryValue(programs / "Duskmere.desktop", "Actions"), "Uninstall;");
  EXPECT_NE(test::readFile(programs / "Duskmere.desktop")
                .find("[Desktop Action Uninstall]\nName=Uninstall\nExec=\"" +
                      (home / "DuskmereAutopatcher").string() + "\" -uninstall\n"),
            std::string::npos);
}

TEST_F(FirstInstallTest, ThePagesPathWinsAndNoDesktopMeansNoDesktopEntry) {
  const fs::path chosen = root / "elsewhere/Duskmere";
  InstallPlaces noDesktop = places();
  noDesktop.desktopDir.clear();
  // The page's path overrides state.installPath, whose folder is never created.
  const InstallOutcome outcome = installConfirm({{"path", chosen.string()}}, state, noDesktop);
  EXPECT_EQ(outcome.launcher, chosen / "DuskmereAutopatcher");
  EXPECT_TRUE(fs::exists(chosen / "DuskmereAutopatcher"));
  EXPECT_FALSE(fs::exists(root / "games"));
  EXPECT_FALSE(fs::exists(desktop / "Duskmere.desktop"));
  EXPECT_TRUE(fs::exists(programs / "Duskmere.desktop"));
}

TEST_F(FirstInstallTest, ConfirmingTheLaunchersOwnFolderCopiesNothingButMakesTheHome) {
  const fs::path home = self.parent_path();
  fs::create_directory_symlink(home, root / "Downloads link");
  struct Spelling {
    const char* name;
    fs::path folder;
  };
  // Each spelling of the launcher's own folder must be recognised as that folder: plain, with .
  // parts, and through a symbolic link.
  const Spelling spellings[] = {
      {"as it is", home},
      {"with ./ in it", root / "./Downloads/."},
      {"through a symbolic link", root / "Downloads link"},
  };
  const auto written = fs::last_write_time(self);
  for (const Spelling& spelling : spellings) {
    SCOPED_TRACE(spelling.name);
    // The marker and the desktop entry are removed before each spelling, so each run must create
    // them anew.
    fs::remove(home / ".duskmere_home");
    fs::remove(desktop / "Duskmere.desktop");
    state.installMode = true;
    const InstallOutcome outcome =
        installConfirm({{"path", spelling.folder.string()}}, state, places());
    EXPECT_EQ(outcome.error, "");
    EXPECT_TRUE(fs::equivalent(outcome.launcher, self));
    EXPECT_FALSE(state.installMode);
    // The unchanged write time and the still-missing exec bit show that self was neither copied
    // over nor rewritten.
    EXPECT_EQ(fs::last_write_time(self), written);
    EXPECT_EQ(fs::status(self).permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(test::readFile(self), "launcher build");
    EXPECT_TRUE(fs::exists(home / ".duskmere_home"));
    EXPECT_TRUE(fs::exists(desktop / "Duskmere.desktop"));
    EXPECT_TRUE(fs::exists(programs / "Duskmere.desktop"));
  }
}

TEST_F(FirstInstallTest, FailuresKeepTheInstallScreenWithTheirText) {
  test::writeFile(root / "a file", "");
  const struct {
    const char* name;
    std::string path;
    std::uint64_t free;
    bool selfMissing;
    const char* error;
  } cases[] = {
      {"folder under a file", (root / "a file/Duskmere").string(), 10'000'000'000, false,
       kFolderNotCreatedText},
      {"one byte short", (root / "short").string(), 3'565'158'399, false, kNotEnoughSpaceText},
      {"nothing free", (root / "full").string(), 0, false, kNotEnoughSpaceText},
      {"launcher gone", (root / "copy").string(), 10'000'000'000, true, kLauncherNotCopiedText},
      {"name not UTF-8", (root / "Spi\xe9le/Duskmere").string(), 10'000'000'000, false,
       kFolderNameNotUsableText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    freeBytes = c.free;
    // self is not moved back, yet the last case still gets the name error, so the name check runs
    // before the copy.
    if (c.selfMissing)
      fs::rename(self, root / "moved away");
    const InstallOutcome outcome = installConfirm({{"path", c.path}}, state, places());
    EXPECT_TRUE(outcome.attempted);
    EXPECT_EQ(outcome.error, c.error);
    // Every failure leaves installMode set and writes neither the marker nor the desktop entry.
    EXPECT_TRUE(state.installMode);
    EXPECT_FALSE(fs::exists(fs::path(c.path) / ".duskmere_home"));
    EXPECT_FALSE(fs::exists(desktop / "Duskmere.desktop"));
  }
  EXPECT_FALSE(fs::exists(root / "Spi\xe9le"));
}

TEST_F(FirstInstallTest, EnoughOrUnknownSpaceIsAccepted) {
  // Exactly 3,565,158,400 bytes passes, and so does UINT64_MAX.
  for (const std::uint64_t free : {std::uint64_t{3'565'158'400}, UINT64_MAX}) {
    freeBytes = free;
    const fs::path home = root / ("space " + std::to_string(free));
    EXPECT_EQ(installConfirm({{"path", home.string()}}, state, places()).error, "") << free;
  }
}

TEST_F(FirstInstallTest, NothingToInstallIntoOrAWronglyTypedPathDoesNothing) {
  state.installPath.clear();
  // With both the page path and the state path empty, nothing is attempted.
  EXPECT_FALSE(installConfirm({{"path", ""}}, state, places()).attempted);
  for (const nlohmann::json& path :
       {nlohmann::json(5), nlohmann::json(nullptr), nlohmann::json::array({"/games"})})
    EXPECT_THROW(installConfirm({{"path", path}}, state, places()), nlohmann::json::type_error);
  EXPECT_TRUE(state.installMode);
  EXPECT_TRUE(asked.empty());
  EXPECT_FALSE(fs::exists(desktop / "Duskmere.desktop"));
}

TEST(GameFolderChoiceTest, BusyEngineOrCancelChangesNothing) {
  test::TempFolder root;
  test::ScopedEnvironment environment;
  test::isolateUserFolders(environment, root.path());
  SettingsStore settings;
  settings.gamePath = "/games/Duskmere";
  std::vector<std::string> done;
  bool busy = true;
  std::optional<fs::path> picked = root / "other";
  GameFolderCalls calls;
  // Each hook logs into done, so the test checks both which steps run and their order.
  calls.engineBusy = [&] { return busy; };
  calls.pickFolder = [&] {
    done.push_back("pick");
    return picked;
  };
  calls.pushGamePath = [&] { done.push_back("push " + settings.gamePath); };
  calls.setStatus = [&](const nlohmann::json& status) { done.push_back(status.dump()); };
  calls.setEngineGamePath = [&](const std::string& path) { done.push_back("engine " + path); };
  calls.startUpdate = [&] { done.push_back("start"); };

  // While the engine is busy, only the current path is pushed back and no picker opens.
  chooseGamePath(settings, calls);
  EXPECT_EQ(done, std::vector<std::string>{"push /games/Duskmere"});
  busy = false;
  picked.reset();
  done.clear();
  // A cancelled pick (nullopt) ends the choice right after the picker.
  chooseGamePath(settings, calls);
  EXPECT_EQ(done, std::vector<std::string>{"pick"});
  EXPECT_EQ(settings.gamePath, "/games/Duskmere");

  picked = root / "other";
  fs::create_directories(*picked);
  done.clear();
  chooseGamePath(settings, calls);
  const std::string other = picked->string();
  // A picked folder goes to the engine, then to the page, then the status turns to checking, and
  // finally an update starts.
  EXPECT_EQ(done, (std::vector<std::string>{"pick", "engine " + other, "push " + other,
                                            R"({"state":"checking"})", "start"}));
  SettingsStore reloaded;
  // A fresh SettingsStore loading from the same isolated folders sees the new path, so the choice
  // was saved.
  reloaded.load();
  EXPECT_EQ(reloaded.gamePath, other);
}

}  // namespace
}  // namespace duskmere
