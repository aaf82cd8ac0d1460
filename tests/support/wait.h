// Test scaffolding: waiting for something that the code under test is bound to make happen.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace duskmere::test {

// How long a test waits for a window, a file, a request or a process before it calls it a
// failure: far more than the slowest machine under load takes, so that only a real fault
// reaches it.
inline constexpr std::chrono::milliseconds kEventLimit = std::chrono::minutes(2);

// Polls `done` until it holds or `limit` has passed; its last answer.
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = kEventLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace duskmere::test
