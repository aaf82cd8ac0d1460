// What the play tests share: the launcher's side of the play code, recorded, and a wait for
// what real processes do.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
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
    calls.postGameExited = [this] { ++exitsPosted; };
  }
  PlayRecorder(const PlayRecorder&) = delete;
  PlayRecorder& operator=(const PlayRecorder&) = delete;

  PlayCalls calls;
  std::vector<std::string> done;
  std::atomic<int> exitsPosted{0};
};

// Polls `done` every 50 ms for up to a minute; its last answer.
inline bool waitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 1200 && !done(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return done();
}

}  // namespace duskmere::test
