/*
 * Lets the first cut transfer wait out a pause with the engine while the others block on ended_
 * and take its outcome; ends_ counts finished waits, so a transfer whose pause already ended goes
 * straight on.
 */
#include "update/shared_pause.h"

#include "update/download_transport.h"

namespace duskmere {

std::uint64_t SharedPause::seen() const {
  std::lock_guard lock(mutex_);
  return ends_;
}

bool SharedPause::waitOut(std::uint64_t seen) {
  std::unique_lock lock(mutex_);
  if (engine_.cancelRequested())
    return false;
  if (ends_ != seen && !downloadAbortRequested() && !waiting_)
    return true;
  if (waiting_) {
    const std::uint64_t now = ends_;
    ended_.wait(lock, [&] { return ends_ != now; });
    return resumed_;
  }
  waiting_ = true;
  lock.unlock();
  const bool resumed = engine_.waitWhilePaused();
  lock.lock();
  waiting_ = false;
  resumed_ = resumed;
  ends_ += 1;
  ended_.notify_all();
  return resumed;
}

}  // namespace duskmere
