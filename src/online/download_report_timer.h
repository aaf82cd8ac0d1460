// The timing of the download report: a span opens when an update run starts moving bytes
// (downloading or paused) and closes when the run ends ready or in error; a span that moved
// bytes is reported once, with its duration and whether it was paused on the way.
#pragma once

#include <cstdint>
#include <functional>

#include "online/telemetry.h"
#include "update/update_engine.h"

namespace duskmere {

class DownloadReportTimer {
 public:
  using Send = std::function<void(const DownloadReport& report)>;
  // Milliseconds of a monotonic clock.
  using TickMs = std::function<std::int64_t()>;
  static std::int64_t steadyTickMs();

  explicit DownloadReportTimer(Send send, TickMs tickMs = steadyTickMs);

  // UI thread: each engine state the page was shown.
  void observe(const ProgressSnapshot& snapshot);

 private:
  Send send_;
  TickMs tickMs_;
  bool idle_ = true;
  std::int64_t start_ = 0;
  bool resumed_ = false;
};

}  // namespace duskmere
