// One receive budget shared by every transfer of the process. libcurl caps each transfer on
// its own and lets each new one start with a burst, so across many small files its cap does
// not hold; pacing every received block against one budget does.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace duskmere {

// Gives every received block its share of time at the cap; a receiver waits until the blocks
// before it have had theirs. Idle time is banked only briefly, so a pause between files never
// turns into a burst afterwards.
class DownloadRateBudget {
 public:
  using Clock = std::chrono::steady_clock;

  // How long the receiver of `bytes`, received at `now`, must wait so that everything received
  // stays within `bytesPerSecond`. A cap of 0 or less means none: no wait, and the past is
  // forgotten so a later cap starts afresh.
  Clock::duration take(std::int64_t bytes, std::int64_t bytesPerSecond, Clock::time_point now);

  // Long enough to make up for the time a block spends arriving, short enough to keep the
  // rate over any second close to the cap.
  static constexpr std::chrono::milliseconds kBankedIdle{100};

 private:
  std::mutex lock_;
  bool capped_ = false;
  Clock::time_point freeAt_{};  // when the blocks taken so far have had their time
};

// Waits until `bytes` just received fit under the process-wide download cap, read afresh for
// every block so that a new setting applies at once. The wait ends early when the cap changes
// or `interrupted` returns true.
void paceReceivedBytes(std::int64_t bytes, bool (*interrupted)());

}  // namespace duskmere
