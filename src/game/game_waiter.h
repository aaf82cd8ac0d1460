// The thread that waits for the running game and tells the UI thread when it has ended.
#pragma once

#include <functional>

#include "platform/process.h"

namespace duskmere {

// The waiter's record: the game process and how to post its end. The thread owns it.
struct GameWaiter {
  platform::ProcessId process;
  std::function<void()> postGameExited;

  // The thread body: waits for the process (collecting it) and posts once.
  void operator()() const;
};

}  // namespace duskmere
