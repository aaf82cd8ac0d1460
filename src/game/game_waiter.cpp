/*
 * Blocks until the game process ends, then calls postGameExited once if one was set.
 */
#include "game/game_waiter.h"

namespace duskmere {

void GameWaiter::operator()() const {
  platform::waitForProcess(process);
  if (postGameExited)
    postGameExited();
}

}  // namespace duskmere
