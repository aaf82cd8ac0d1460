// What the play tests share: the launcher's side of the play code, recorded.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "game/play_session.h"

namespace duskmere::test {

// Records every call of the play code in order: a status as its JSON text, the others by
// name; the waiter's posts are counted, as they come from its thread.
struct PlayRecorder {
  PlayRecorder() {
    calls.setStatus = [this](const nlohmann::json& status) { done.push_back(status.dump()); };
    calls.startVersionProbe = [this] { done.push_back("probe"); };
    calls.publishUpdateState = [this] { done.push_back("publish"); };
    calls.hideWindow = [this] { done.push_back("hide"); };
    calls.quit = [this] { done.push_back("quit"); };
    calls.trayNotify = [this](const std::string& title, const std::string& text) {
      done.push_back("balloon " + title + ": " + text);
    };
    calls.reportPlay = [this] { done.push_back("report play"); };
    calls.postGameExited = [this] {
      if (holdingGame)
        ++exitsWhileHeld;
      ++exitsPosted;
    };
  }
  PlayRecorder(const PlayRecorder&) = delete;
  PlayRecorder& operator=(const PlayRecorder&) = delete;

  PlayCalls calls;
  std::vector<std::string> done;
  std::atomic<int> exitsPosted{0};
  // True while the test keeps its game from ending: an exit posted meanwhile came too early.
  std::atomic<bool> holdingGame{false};
  std::atomic<int> exitsWhileHeld{0};
};

}  // namespace duskmere::test
