// The play session with real programs: our Windows test game under Wine, in the prefix the
// tests share, and a Linux program, which starts directly.
#include <gtest/gtest.h>

#include <sstream>

#include "game/play_session.h"
#include "play_recorder.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace duskmere {
namespace {

namespace fs = std::filesystem;

using test::waitUntil;

std::vector<std::string> lines(const fs::path& file) {
  std::istringstream in(test::readFile(file));
  std::vector<std::string> result;
  for (std::string line; std::getline(in, line);)
    result.push_back(line);
  return result;
}

class WineGameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    environment.set("WINEPREFIX", DUSKMERE_TEST_WINE_PREFIX);
    environment.set("WINEDEBUG", "-all");
    environment.set("WINEDLLOVERRIDES", "mscoree,mshtml=");
    environment.set("DUSKMERE_WINE", std::nullopt);
    fs::create_directories(game);
  }

  test::TempFolder root;
  test::ScopedEnvironment environment;
  const fs::path game = root / "Games/Duskmere Ü";
  test::PlayRecorder recorder;
  std::atomic<int>& exitsPosted = recorder.exitsPosted;
  PlayState session;
};

TEST_F(WineGameTest, TheWindowsGameRunsUnderWineInTheGameFolderUntilItEnds) {
  fs::copy_file(DUSKMERE_WINDOWS_GAME_EXE, game / "Duskmere.exe");
  test::writeFile(game / "test-game.txt", "3\nwait\n");
  recorder.holdingGame = true;
  playGame(session, {game.string(), false, root / "unused prefix"}, recorder.calls);
  ASSERT_EQ(recorder.done.size(), 5u);
  EXPECT_NE(recorder.done[1].find(R"("state":"running")"), std::string::npos);
  ASSERT_TRUE(session.gameRunning);

  ASSERT_TRUE(waitUntil([&] { return fs::exists(game / "test-game-seen.txt"); }));
  // Wine shows the Linux folder on its drive Z:, with backslashes; no arguments.
  std::string folder = game.string();
  std::replace(folder.begin(), folder.end(), '/', '\\');
  EXPECT_EQ(lines(game / "test-game-seen.txt"), std::vector<std::string>{"Z:" + folder});

  // The end is posted once, and only after the game itself has ended: Wine's own start-up
  // processes ending on the way do not count.
  recorder.holdingGame = false;
  test::writeFile(game / "test-game-release.txt", "");
  ASSERT_TRUE(waitUntil([&] { return exitsPosted.load() == 1; }));
  EXPECT_EQ(recorder.exitsWhileHeld.load(), 0);
  endPlaySession(session);
  EXPECT_FALSE(session.gameRunning);
  session.gameWaiter.join();
  EXPECT_EQ(exitsPosted.load(), 1);
  // The player's prefix was used, not the launcher's own.
  EXPECT_FALSE(fs::exists(root / "unused prefix"));
}

TEST_F(WineGameTest, WithoutAPrefixOfThePlayersTheGameRunsInTheLaunchersOwn) {
  // A first start makes the prefix, which takes a while.
  environment.set("WINEPREFIX", std::nullopt);
  environment.set("HOME", (root / "home").string());
  fs::copy_file(DUSKMERE_WINDOWS_GAME_EXE, game / "Duskmere.exe");
  test::writeFile(game / "test-game.txt", "0\n");
  playGame(session, {game.string(), false, root / "launcher data/wine"}, recorder.calls);
  ASSERT_TRUE(session.gameRunning);
  ASSERT_TRUE(waitUntil([&] { return exitsPosted.load() == 1; }));
  EXPECT_TRUE(fs::exists(game / "test-game-seen.txt"));
  EXPECT_TRUE(fs::is_directory(root / "launcher data/wine/drive_c"));
  EXPECT_FALSE(fs::exists(root / "home/.wine"));
  // Its Wine server is ours to stop.
  const auto stop = platform::startProcess(
      {"wineserver", {"-k"}, {{"WINEPREFIX", (root / "launcher data/wine").string()}}},
      root.path());
  ASSERT_TRUE(stop);
  platform::waitForProcess(*stop);
}

TEST_F(WineGameTest, ALinuxProgramStartsDirectly) {
  fs::copy_file(DUSKMERE_NATIVE_GAME_DOUBLE, game / "Duskmere.exe");
  // Wine would fail here: the game must not go through it.
  environment.set("DUSKMERE_WINE", (root / "no wine").string());
  playGame(session, {game.string(), false, root / "prefix"}, recorder.calls);
  ASSERT_TRUE(session.gameRunning);
  ASSERT_TRUE(waitUntil([&] { return exitsPosted.load() == 1; }));
  EXPECT_EQ(lines(game / "native-game-seen.txt"), std::vector<std::string>{game.string()});
}

}  // namespace
}  // namespace duskmere
