#include "game/play_session.h"

#include "config/constants.h"
#include "config/folders.h"
#include "game/game_command.h"
#include "game/game_waiter.h"
#include "update/run_progress.h"

namespace duskmere {

namespace {

constexpr const char* kRunningMessage = "The launcher minimizes to tray while you play.";

}  // namespace

nlohmann::json gameMissingStatus(const std::string& gamePath) {
  return {
      {"state", "error"},
      {"message", "GAME EXECUTABLE NOT FOUND"},
      {"detail", kGameExe + " is missing from " + gamePath + ". Use Repair client to restore it."}};
}

nlohmann::json gameStartFailedStatus(bool throughWine) {
  // Here the Windows game runs through Wine, and a missing Wine is the likely cause; telling
  // the player to run the launcher as administrator would not help.
  const std::string detail =
      throughWine ? kGameExe +
                        " runs through Wine, which could not be started. Install Wine "
                        "and try again."
                  : kGameExe + " failed to launch. Try running the launcher as administrator.";
  return {{"state", "error"}, {"message", "GAME COULD NOT BE STARTED"}, {"detail", detail}};
}

void onPlayRequest(PlayState& session, std::int32_t engineState, const PlayCalls& calls) {
  if (engineState != kStateReady || session.gameRunning.load())
    return;
  calls.setStatus({{"state", "checking"}});
  session.playPending.exchange(true);
  calls.startVersionProbe();
}

void playGame(PlayState& session, const GameLaunch& launch, const PlayCalls& calls) {
  session.playPending.exchange(false);
  // Replaces the "checking" shown while the probe ran.
  calls.publishUpdateState();
  const std::filesystem::path exe = std::filesystem::path(launch.gamePath) / kGameExe;
  if (!fileExists(exe)) {
    calls.setStatus(gameMissingStatus(launch.gamePath));
    return;
  }
  const platform::ProgramCommand command = gameCommand(exe, launch.winePrefix);
  const bool throughWine = platform::runsThroughWine(command, exe);

  if (launch.closeOnLaunch) {
    // Nobody waits for a game the launcher leaves behind; it runs in a session of its own.
    if (!platform::startDetached(command, launch.gamePath)) {
      calls.setStatus(gameStartFailedStatus(throughWine));
      return;
    }
    calls.quit();
    return;
  }

  const std::optional<platform::ProcessId> process =
      platform::startProcess(command, launch.gamePath);
  if (!process) {
    calls.setStatus(gameStartFailedStatus(throughWine));
    return;
  }
  session.gameRunning.exchange(true);
  session.gameProcess = *process;
  // An earlier waiter has posted its message and is ending.
  if (session.gameWaiter.joinable())
    session.gameWaiter.join();
  session.gameWaiter = std::thread(GameWaiter{*process, calls.postGameExited});
  calls.setStatus({{"state", "running"}, {"message", kRunningMessage}});
  calls.reportPlay();
  calls.hideWindow();
  calls.trayNotify(kRunningBalloonTitle, kRunningBalloonText);
}

void endPlaySession(PlayState& session) {
  session.gameRunning.exchange(false);
  session.gameProcess.reset();
}

}  // namespace duskmere
