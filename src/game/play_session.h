// Play: the page's Play request, the start of the game once the version probe has found
// nothing newer, and the end of the session when the game exits.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/process.h"

namespace duskmere {

// A play session's fields.
struct PlayState {
  PlayState() = default;
  // A waiter still running when the launcher ends keeps waiting for the game; its post then
  // finds no loop.
  ~PlayState() {
    if (gameWaiter.joinable())
      gameWaiter.detach();
  }
  PlayState(const PlayState&) = delete;
  PlayState& operator=(const PlayState&) = delete;

  // A play request waits for the version probe.
  std::atomic<bool> playPending{false};
  // The game this launcher started still runs.
  std::atomic<bool> gameRunning{false};
  std::optional<platform::ProcessId> gameProcess;
  std::thread gameWaiter;
};

// What the play code does in the rest of the launcher. Every member is set.
struct PlayCalls {
  std::function<void(const nlohmann::json& status)> setStatus;
  std::function<void()> startVersionProbe;
  std::function<void()> publishUpdateState;
  std::function<void()> hideWindow;
  std::function<void()> quit;
  std::function<void(const std::string& title, const std::string& text)> trayNotify;
  // The "play" usage report.
  std::function<void()> reportPlay;
  // Called on the waiter thread when the game has ended; must only post.
  std::function<void()> postGameExited;
};

// Where and how the game starts.
struct GameLaunch {
  std::string gamePath;
  bool closeOnLaunch = false;
  // The launcher's own Wine prefix.
  std::filesystem::path winePrefix;
};

inline constexpr const char* kRunningBalloonTitle = "Duskmere is running";
inline constexpr const char* kRunningBalloonText =
    "The launcher waits in the tray and returns when you stop playing.";

// The page's "play": accepted only when the engine is ready and no game runs; shows
// "checking" and starts the version probe, whose answer decides between update and play.
void onPlayRequest(PlayState& session, std::int32_t engineState, const PlayCalls& calls);

// Starts the game (the version probe found nothing newer, or could not ask). Reports a
// missing executable or a refused start on the page; otherwise quits (closeOnLaunch) or
// hides to the tray with a waiter on the game.
void playGame(PlayState& session, const GameLaunch& launch, const PlayCalls& calls);

// The game has exited: the session's fields go back to idle.
void endPlaySession(PlayState& session);

// The status objects the play code pushes.
nlohmann::json gameMissingStatus(const std::string& gamePath);
nlohmann::json gameStartFailedStatus(bool throughWine);

}  // namespace duskmere
