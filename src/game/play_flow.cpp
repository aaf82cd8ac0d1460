/*
 * Steers the play session between the update engine and the page. request passes the engine's
 * state to onPlayRequest, which starts a probe. onProbe gives decideVersionProbe the running flag,
 * the installed version and the pending play, then starts an update or the game. onGameExited
 * resets the session before showing the window, and letGo detaches a waiter that is still running.
 */
#include "game/play_flow.h"

#include <utility>

#include "game/game_command.h"
#include "game/game_config.h"

namespace duskmere {

PlayFlow::PlayFlow(UpdateEngine& engine, const SettingsStore& settings, PlayCalls calls,
                   std::function<void()> showWindow)
    : engine_(engine),
      settings_(settings),
      calls_(std::move(calls)),
      showWindow_(std::move(showWindow)) {}

void PlayFlow::request() {
  onPlayRequest(state_, engine_.snapshot().state, calls_);
}

void PlayFlow::onProbe(const std::optional<ProbedVersions>& probed) {
  switch (decideVersionProbe(state_.gameRunning.load(), probed, engine_.snapshot().version,
                             state_.playPending.load(), engine_.ownLauncherBuild())) {
    case ProbeDecision::StartUpdate:
      engine_.start(false);
      break;
    case ProbeDecision::Play:
      // The settings are read when the answer arrives, so a game folder changed while the probe
      // ran is the one launched.
      playGame(state_, {settings_.gamePath, settings_.closeOnLaunch, launcherWinePrefix()}, calls_);
      break;
    case ProbeDecision::Ignore:
    case ProbeDecision::Nothing:
      break;
  }
}

void PlayFlow::onGameExited() {
  endPlaySession(state_);
  showWindow_();
  calls_.publishUpdateState();
}

void PlayFlow::checkOnReturn() {
  if (engine_.busy() || state_.gameRunning.load())
    return;
  // With playPending cleared, this probe's answer can only start an update or do nothing, never
  // start the game.
  state_.playPending.exchange(false);
  calls_.startVersionProbe();
}

void PlayFlow::openGameConfig() {
  const std::filesystem::path prefix = launcherWinePrefix();
  if (duskmere::openGameConfig(settings_.gamePath, prefix) == GameConfigStart::Failed)
    calls_.setStatus(gameConfigFailedStatus(settings_.gamePath, prefix));
}

void PlayFlow::letGo() {
  // Detaching leaves the waiter blocked on the game; joining here would hold the launcher until
  // the game exits.
  if (state_.gameWaiter.joinable())
    state_.gameWaiter.detach();
}

}  // namespace duskmere
