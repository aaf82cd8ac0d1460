/*
 * Turns the engine states the page was shown into at most one download report per span of
 * downloading or pausing, timed with the injected clock.
 */
#include "online/download_report_timer.h"

#include <chrono>
#include <utility>

namespace duskmere {

std::int64_t DownloadReportTimer::steadyTickMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

DownloadReportTimer::DownloadReportTimer(Send send, TickMs tickMs)
    : send_(std::move(send)), tickMs_(std::move(tickMs)) {}

void DownloadReportTimer::observe(const ProgressSnapshot& snapshot) {
  const std::int32_t state = snapshot.state;
  if (state == kStateDownloading || state == kStatePaused) {
    // Only the first state of a span sets the start tick; later downloading or paused states keep
    // start_ and a pause already seen.
    if (idle_) {
      start_ = tickMs_();
      resumed_ = false;
      idle_ = false;
    }
    if (state == kStatePaused)
      resumed_ = true;
  } else if (!idle_ && (state == kStateReady || state == kStateError)) {
    idle_ = true;
    // A start tick of 0 or below gives a duration of 0.
    const std::int64_t duration = start_ > 0 ? tickMs_() - start_ : 0;
    if (snapshot.runBytes > 0)
      send_(DownloadReport{snapshot.runBytes, snapshot.filesTotal, duration, resumed_,
                           state == kStateReady});
  }
}

}  // namespace duskmere
