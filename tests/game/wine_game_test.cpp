// The play session with real programs: our Windows test game under Wine, in the prefix the
// tests share, and a Linux program, which starts directly.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include "game/play_session.h"
#include "support/temp_folder.h"

namespace duskmere {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool waitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 1200 && !done(); ++i)
    std::this_thread::sleep_for(50ms);
  return done();
}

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
    calls.setStatus = [this](const nlohmann::json& status) { statuses.push_back(status); };
    calls.startVersionProbe = [] {};
    calls.publishUpdateState = [] {};
    calls.hideWindow = [this] { ++hides; };
    calls.quit = [] {};
    calls.trayNotify = [](const std::string&, const std::string&) {};
    calls.reportPlay = [] {};
    calls.postGameExited = [this] { ++exitsPosted; };
    fs::create_directories(game);
  }

  test::TempFolder root;
  test::ScopedEnvironment environment;
  const fs::path game = root / "Games/Duskmere Ü";
  PlayCalls calls;
  PlaySession session;
  std::vector<nlohmann::json> statuses;
  int hides = 0;
  std::atomic<int> exitsPosted{0};
};

TEST_F(WineGameTest, TheWindowsGameRunsUnderWineInTheGameFolderUntilItEnds) {
  fs::copy_file(DUSKMERE_WINDOWS_GAME_EXE, game / "Duskmere.exe");
  test::writeFile(game / "test-game.txt", "3\nwait\n");
  playGame(session, {game.string(), false, root / "unused prefix"}, calls);
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].value("state", ""), "running");
  EXPECT_EQ(hides, 1);
  ASSERT_TRUE(session.gameRunning);

  ASSERT_TRUE(waitFor([&] { return fs::exists(game / "test-game-seen.txt"); }));
  // Wine shows the Linux folder on its drive Z:, with backslashes; no arguments.
  std::string folder = game.string();
  std::replace(folder.begin(), folder.end(), '/', '\\');
  EXPECT_EQ(lines(game / "test-game-seen.txt"), std::vector<std::string>{"Z:" + folder});
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(exitsPosted.load(), 0);

  test::writeFile(game / "test-game-release.txt", "");
  ASSERT_TRUE(waitFor([&] { return exitsPosted.load() == 1; }));
  endPlaySession(session);
  EXPECT_FALSE(session.gameRunning);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(exitsPosted.load(), 1);
  // The player's prefix was used, not the launcher's own.
  EXPECT_FALSE(fs::exists(root / "unused prefix"));
}

TEST_F(WineGameTest, ALinuxProgramStartsDirectly) {
  fs::copy_file(DUSKMERE_NATIVE_GAME_DOUBLE, game / "Duskmere.exe");
  // Wine would fail here: the game must not go through it.
  environment.set("DUSKMERE_WINE", (root / "no wine").string());
  playGame(session, {game.string(), false, root / "prefix"}, calls);
  ASSERT_TRUE(session.gameRunning);
  ASSERT_TRUE(waitFor([&] { return exitsPosted.load() == 1; }));
  EXPECT_EQ(lines(game / "native-game-seen.txt"), std::vector<std::string>{game.string()});
}

}  // namespace
}  // namespace duskmere
