// What the headless patcher prints about a run: one progress line for people, one JSON object
// for programs, both from an engine snapshot and the smoothed transfer rate.
#pragma once

#include <optional>
#include <string>

#include "update/update_engine.h"

namespace duskmere::patch {

// "12.3 MB", "512 B"
std::string formatBytes(double bytes);
// "1:05:09", "4:05", "0:07"
std::string formatDuration(double seconds);

struct RateFigures {
  double bytesPerSecond = 0;
  std::optional<double> secondsLeft;
};

// e.g. "downloading  41.0%  data/maps/ash_12.pak  3.2 MB/s  0:42 left"
std::string progressLine(const ProgressSnapshot& snapshot, const RateFigures& rate);

// The closing line of a run from its last snapshot and its wall-clock time, e.g.
// "checked 300 files, downloaded 12 files (10.3 MB) in 4.2 s, 2.5 MB/s"
std::string summaryLine(const ProgressSnapshot& snapshot, double seconds);

// One compact JSON object: event ("state" or "progress"), state, progress, file, counters and,
// the run's files checked and downloaded and bytes downloaded, while downloading, speed and
// time left; message, detail and the cause of a failure ("" when none) on final states.
std::string progressJson(const char* event, const ProgressSnapshot& snapshot,
                         const RateFigures& rate);

}  // namespace duskmere::patch
