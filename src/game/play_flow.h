// The play flow as one object: the page's "play", the version probe's answer that decides
// between an update and the game, the game's end, and the quick check when the window comes
// back. It owns the play session; the steps themselves are in play_session.h.
#pragma once

#include <functional>
#include <optional>

#include "config/settings_store.h"
#include "game/play_session.h"
#include "game/version_probe.h"
#include "update/update_engine.h"

namespace duskmere {

class PlayFlow {
 public:
  // `showWindow` brings the launcher's window back when the game has ended.
  PlayFlow(UpdateEngine& engine, const SettingsStore& settings, PlayCalls calls,
           std::function<void()> showWindow);
  PlayFlow(const PlayFlow&) = delete;
  PlayFlow& operator=(const PlayFlow&) = delete;

  // UI thread, each of them.
  void request();
  void onProbe(const std::optional<ProbedVersions>& probed);
  void onGameExited();
  // The window came back: something newer is looked for, unless an update or the game runs.
  void checkOnReturn();
  // The page's "gameConfig": the game's settings program, or why it could not start.
  void openGameConfig();
  bool gameRunning() const { return state_.gameRunning.load(); }
  // The launcher quits: the game keeps running, and its waiter's last post goes nowhere.
  void letGo();

 private:
  UpdateEngine& engine_;
  const SettingsStore& settings_;
  PlayCalls calls_;
  std::function<void()> showWindow_;
  PlayState state_;
};

}  // namespace duskmere
