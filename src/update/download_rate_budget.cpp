/*
 * Paces received blocks against one budget. take moves a shared finish time forward by each
 * block's share at the cap and returns how far that time lies ahead of now; paceReceivedBytes then
 * sleeps that long in short steps. The budget is a function-local static behind a mutex, shared by
 * every transfer.
 */
#include "update/download_rate_budget.h"

#include <algorithm>
#include <thread>

#include "config/download_rate_limit.h"

namespace duskmere {

DownloadRateBudget::Clock::duration DownloadRateBudget::take(std::int64_t bytes,
                                                             std::int64_t bytesPerSecond,
                                                             Clock::time_point now) {
  std::lock_guard guard(lock_);
  if (bytesPerSecond <= 0) {
    capped_ = false;
    return Clock::duration::zero();
  }
  if (!capped_) {
    freeAt_ = now;
    capped_ = true;
  }
  // Idle time counts for at most kBankedIdle: after a long pause the finish time starts 100 ms
  // back, so a 100 KB block at 1 MB/s, needing 100 ms, does not wait.
  freeAt_ = std::max(freeAt_, now - kBankedIdle);
  // Nanoseconds in floating point: bytes × 10^9 overflows 64 bits for blocks above 9 GB.
  const auto share = std::chrono::duration<double, std::nano>(static_cast<double>(bytes) * 1e9 /
                                                              static_cast<double>(bytesPerSecond));
  freeAt_ += std::chrono::duration_cast<Clock::duration>(share);
  return std::max(freeAt_ - now, Clock::duration::zero());
}

void paceReceivedBytes(std::int64_t bytes, bool (*interrupted)()) {
  static DownloadRateBudget budget;
  const std::int64_t cap = downloadRateLimit();
  const auto received = DownloadRateBudget::Clock::now();
  const auto until = received + budget.take(bytes, cap, received);
  // Short steps, so a stop, a pause or a new cap is noticed within a few milliseconds.
  constexpr std::chrono::milliseconds kStep{20};
  for (auto now = DownloadRateBudget::Clock::now(); now < until;
       now = DownloadRateBudget::Clock::now()) {
    if (interrupted() || downloadRateLimit() != cap) {
      return;
    }
    std::this_thread::sleep_for(std::min<DownloadRateBudget::Clock::duration>(until - now, kStep));
  }
}

}  // namespace duskmere
