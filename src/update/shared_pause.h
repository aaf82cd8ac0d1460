// A pause seen by several transfers at once: the first one to stop for it waits it out with
// the engine, which posts "paused" and "downloading" once; the others wait for that wait to
// end and go on with its outcome.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "update/update_engine.h"

namespace duskmere {

class SharedPause {
 public:
  explicit SharedPause(UpdateEngine& engine) : engine_(engine) {}

  // Taken when a transfer starts: which pauses it has seen end.
  std::uint64_t seen() const;

  // A transfer that `seen` pauses before was cut by the abort flag without a stop: waits for
  // the pause to end; false when the run was stopped meanwhile. A cut from a pause that has
  // already been waited out (the flag cleared since) goes on at once.
  bool waitOut(std::uint64_t seen);

 private:
  UpdateEngine& engine_;
  mutable std::mutex mutex_;
  std::condition_variable ended_;
  std::uint64_t ends_ = 0;
  bool waiting_ = false;
  bool resumed_ = true;
};

}  // namespace duskmere
