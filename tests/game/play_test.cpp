// Play requests and the play session with real processes: scripts standing in for the game
// (started directly, as any executable file here is) and a missing Wine.
#include <gtest/gtest.h>

#include "game/game_config.h"
#include "game/play_session.h"
#include "play_recorder.h"
#include "support/temp_folder.h"
#include "support/wait.h"
#include "update/run_progress.h"

namespace duskmere {
namespace {

namespace fs = std::filesystem;

using test::waitUntil;

// Writes a shell script with its interpreter line and sets the owner's read, write and execute
// rights. The play code then starts the file directly, as it does any executable file here.
// fs::permissions replaces the old permissions by default, so earlier rights on the path do not
// carry over.
void writeScript(const fs::path& path, const std::string& body) {
  test::writeFile(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all);
}

// Each test gets a fresh temporary root holding the game folder, an environment object for setting
// variables, a recorder and an empty PlayState.
class PlayTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(game); }
  GameLaunch launch(bool closeOnLaunch = false) {
    return {game.string(), closeOnLaunch, root / "prefix"};
  }

  // Members are initialized in declaration order. So root must come before game, which is built
  // from it, and recorder before the references that bind to its members.
  test::TempFolder root;
  test::ScopedEnvironment environment;
  const fs::path game = root / "game folder";
  test::PlayRecorder recorder;
  const PlayCalls& calls = recorder.calls;
  std::vector<std::string>& done = recorder.done;
  std::atomic<int>& exitsPosted = recorder.exitsPosted;
  // This is the state every call under test reads and changes. playPending, gameRunning,
  // gameProcess and gameWaiter are checked after the calls.
  PlayState session;
};

// Every state but Ready is refused, including 0. So is Ready while a game runs. An accepted
// request sends the checking status and then starts the version probe. A refused one calls
// nothing.
TEST_F(PlayTest, PlayIsAcceptedOnlyWhenReadyAndNoGameRuns) {
  const struct {
    std::int32_t state;
    bool gameRunning;
    bool accepted;
  } cases[] = {{kStateDownloading, false, false},
               {kStateChecking, false, false},
               {kStatePaused, false, false},
               {kStateError, false, false},
               {0, false, false},
               {kStateReady, true, false},
               {kStateReady, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    // The case resets the recorded calls and the pending flag, and sets gameRunning itself. A
    // state left over from the previous case would otherwise decide this one.
    done.clear();
    session.playPending = false;
    session.gameRunning = c.gameRunning;
    onPlayRequest(session, c.state, calls);
    // playPending is atomic, hence load(). Acceptance is read from the flag, not from the calls.
    EXPECT_EQ(session.playPending.load(), c.accepted);
    if (c.accepted)
      EXPECT_EQ(done, (std::vector<std::string>{R"({"state":"checking"})", "probe"}));
    else
      EXPECT_TRUE(done.empty());
  }
}

// Nothing is undone between cases, so each case builds on the ones before it. The third case's
// PATH without Wine and its game file remain for the fourth and fifth cases. The sixth case
// overwrites the game file. Every case must record "publish" and then its error, and leave no
// pending play, process or waiter.
TEST_F(PlayTest, AGameThatCannotStartIsReportedAndPlayCanBeRetried) {
  // The keys appear in alphabetical order (detail, message, state), as nlohmann::json orders
  // object keys when dumping. The detail quotes the game folder's path.
  const std::string missing = R"({"detail":"Duskmere.exe is missing from )" + game.string() +
                              R"(. Use Repair client to restore it.","message":"GAME EXECUTABLE )"
                              R"(NOT FOUND","state":"error"})";
  const std::string noWine =
      R"({"detail":"Duskmere.exe runs through Wine, which could not be started. Install Wine )"
      R"(and try again.","message":"GAME COULD NOT BE STARTED","state":"error"})";
  const std::string refused =
      R"({"detail":"Duskmere.exe failed to launch. Try running the launcher as )"
      R"(administrator.","message":"GAME COULD NOT BE STARTED","state":"error"})";
  // This folder exists but holds no Wine, so PATH can point somewhere real while the search for
  // Wine finds nothing.
  fs::create_directories(root / "no wine here");
  const struct {
    const char* name;
    std::function<void()> prepare;
    bool closeOnLaunch;
    std::string status;
  } cases[] = {
      {"no game", [] {}, false, missing},
      {"a folder named like the game", [&] { fs::create_directories(game / "Duskmere.exe"); },
       false, missing},
      {"no Wine on PATH",
       [&] {
         // The file holds bytes without an interpreter line, so it is not started as a script.
         test::writeFile(game / "Duskmere.exe", "MZ\x90");
         // Unsetting DUSKMERE_WINE leaves no named Wine, so this case depends on PATH alone.
         environment.set("DUSKMERE_WINE", std::nullopt);
         environment.set("PATH", (root / "no wine here").string());
       },
       false, noWine},
      {"no Wine on PATH, closing on launch", [] {}, true, noWine},
      {"the named Wine is missing",
       [&] { environment.set("DUSKMERE_WINE", (root / "wine-9/bin/wine").string()); }, false,
       noWine},
      {"a script whose interpreter is missing",
       [&] {
         // An executable script whose interpreter path does not exist. It is started directly, so
         // its failure gives the "refused" status, not the Wine one, even though DUSKMERE_WINE
         // still names a missing Wine.
         test::writeFile(game / "Duskmere.exe", "#!/nonexistent/sh\n");
         fs::permissions(game / "Duskmere.exe", fs::perms::owner_all);
       },
       false, refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    done.clear();
    // The pending flag is set as if Play had been accepted. A failed start must clear it again, so
    // that Play can be retried.
    session.playPending = true;
    playGame(session, launch(c.closeOnLaunch), calls);
    EXPECT_EQ(done, (std::vector<std::string>{"publish", c.status}));
    EXPECT_FALSE(session.playPending);
    EXPECT_FALSE(session.gameRunning);
    EXPECT_FALSE(session.gameProcess);
    EXPECT_FALSE(session.gameWaiter.joinable());
    // The folder from the second case is removed so that the third case can write a file at that
    // path. The other cases' files are kept.
    if (fs::is_directory(game / "Duskmere.exe"))
      fs::remove_all(game / "Duskmere.exe");
  }
}

// Two sessions run in a row in one PlayState. This shows Play works again after endPlaySession,
// and that the first waiter does not post a second end.
TEST_F(PlayTest, TheGameRunsInItsFolderWhileTheLauncherWaitsInTheTray) {
  // The stand-in writes where it runs, then plays until the test lets it go.
  writeScript(game / "Duskmere.exe",
              "pwd > started\nwhile [ ! -e release ]; do sleep 0.05; done\nrm release\n");
  // The script deletes release before it ends, so the second session's copy waits again instead of
  // ending at once.
  for (int session_number = 1; session_number <= 2; ++session_number) {
    SCOPED_TRACE(session_number);
    done.clear();
    // While holdingGame is true, any exit posted is counted in exitsWhileHeld. An exit posted
    // before release is written would leave that count above 0.
    recorder.holdingGame = true;
    playGame(session, launch(), calls);
    // The order is: publish, the running status, the play report, hiding the window, and then the
    // tray balloon with its title and text.
    EXPECT_EQ(done, (std::vector<std::string>{
                        "publish",
                        R"({"message":"The launcher minimizes to tray while you play.",)"
                        R"("state":"running"})",
                        "report play", "hide",
                        "balloon Duskmere is running: The launcher waits in the tray and returns "
                        "when you stop playing."}));
    EXPECT_TRUE(session.gameRunning);
    ASSERT_TRUE(session.gameProcess);
    // The game runs on its own, so the test polls for the file. The pwd it wrote shows it was
    // started in the game folder.
    ASSERT_TRUE(waitUntil([&] { return fs::exists(game / "started"); }));
    EXPECT_EQ(test::readFile(game / "started"), game.string() + "\n");

    // The hold is cleared before release is written, so the expected exit is not counted as early.
    recorder.holdingGame = false;
    test::writeFile(game / "release", "");
    // exitsPosted counts across both sessions. The first session waits for 1 and the second for 2.
    ASSERT_TRUE(waitUntil([&] { return exitsPosted.load() == session_number; }));
    EXPECT_EQ(recorder.exitsWhileHeld.load(), 0);
    endPlaySession(session);
    EXPECT_FALSE(session.gameRunning);
    EXPECT_FALSE(session.gameProcess);
    // Removing started makes the next session's wait see a fresh file.
    fs::remove(game / "started");
  }
  // Once its waiter is gone nothing can post any more: each session posted its end once.
  session.gameWaiter.join();
  EXPECT_EQ(exitsPosted.load(), 2);
}

// With close on launch, playGame records only "publish" and "quit". No running status is sent and
// no waiter is started. The script writes only after release, to show it outlives the launcher's
// hold on it. No exit is ever posted.
TEST_F(PlayTest, CloseOnLaunchStartsTheGameAndQuitsWithoutWaiting) {
  writeScript(game / "Duskmere.exe",
              "while [ ! -e release ]; do sleep 0.05; done\npwd > started\n");
  playGame(session, launch(true), calls);
  EXPECT_EQ(done, (std::vector<std::string>{"publish", "quit"}));
  EXPECT_FALSE(session.gameRunning);
  EXPECT_FALSE(session.gameWaiter.joinable());
  // It goes on by itself after the launcher has let go of it.
  test::writeFile(game / "release", "");
  ASSERT_TRUE(waitUntil([&] { return fs::exists(game / "started"); }));
  EXPECT_EQ(test::readFile(game / "started"), game.string() + "\n");
  EXPECT_EQ(exitsPosted.load(), 0);
}

// Missing comes back while UserData/config.exe is absent, and Started once a script is there. The
// pwd written shows the settings program runs in UserData, not in the game folder.
TEST_F(PlayTest, GameConfigStartsTheSettingsProgramInItsFolderWhenThere) {
  EXPECT_EQ(openGameConfig(game.string(), root / "prefix"), GameConfigStart::Missing);
  writeScript(game / "UserData/config.exe", "pwd > opened\n");
  EXPECT_EQ(openGameConfig(game.string(), root / "prefix"), GameConfigStart::Started);
  ASSERT_TRUE(waitUntil([&] { return fs::exists(game / "UserData/opened"); }));
  EXPECT_EQ(test::readFile(game / "UserData/opened"), (game / "UserData").string() + "\n");
}

// The settings button without Wine says what Play says instead of doing nothing.
TEST_F(PlayTest, GameConfigWithoutWineSaysWhatPlaySays) {
  // The file holds bytes without an interpreter line, and DUSKMERE_WINE names a path that does not
  // exist. So openGameConfig reports Failed. Its status must equal Play's start failure status,
  // which carries the Install Wine advice.
  test::writeFile(game / "UserData/config.exe", "MZ\x90");
  environment.set("DUSKMERE_WINE", (root / "wine-9/bin/wine").string());
  EXPECT_EQ(openGameConfig(game.string(), root / "prefix"), GameConfigStart::Failed);
  EXPECT_EQ(gameConfigFailedStatus(game.string(), root / "prefix"), gameStartFailedStatus(true));
  EXPECT_NE(gameStartFailedStatus(true)["detail"].get<std::string>().find("Install Wine"),
            std::string::npos);
}

}  // namespace
}  // namespace duskmere
