/*
 * Turns engine snapshots and rate figures into text. The byte and duration formatters feed both
 * the live progress line and the closing summary. The JSON form adds the figures that depend on
 * the state: the rate only while downloading, and the message, detail and cause only on final
 * states.
 */
#include "duskmere-patch/progress_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "update/failure_cause.h"

namespace duskmere::patch {

std::string formatBytes(double bytes) {
  const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
  int unit = 0;
  // Divides by 1024 until the value is below 1024, stopping at TB. So 1536 gives "1.5 KB", while
  // 512 stays "512 B" with no decimals.
  while (bytes >= 1024 && unit < 4) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
  return text;
}

std::string formatDuration(double seconds) {
  // Negative values become 0, then the value is rounded to whole seconds: 3909 gives "1:05:09" and
  // 245 gives "4:05".
  const long total = std::lround(std::max(0.0, seconds));
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  }
  return text;
}

std::string progressLine(const ProgressSnapshot& snapshot, const RateFigures& rate) {
  char percent[16];
  // The width of 5 pads small values so the columns stay put: 7.5 prints as "  7.5%".
  std::snprintf(percent, sizeof percent, "%5.1f%%", snapshot.percent);
  std::string line = runStateName(snapshot.state) + "  " + percent;
  if (!snapshot.currentItem.empty())
    line += "  " + printableLine(snapshot.currentItem);
  if (snapshot.state == kStateDownloading) {
    line += "  " + formatBytes(rate.bytesPerSecond) + "/s";
    // The time left is shown only when the rate sampler produced an estimate.
    if (rate.secondsLeft)
      line += "  " + formatDuration(*rate.secondsLeft) + " left";
  }
  return line;
}

std::string summaryLine(const ProgressSnapshot& snapshot, double seconds) {
  char time[32];
  if (seconds < 60)
    std::snprintf(time, sizeof time, "%.1f s", std::max(0.0, seconds));
  else
    std::snprintf(time, sizeof time, "%s", formatDuration(seconds).c_str());
  const double bytes = double(snapshot.runBytes);
  // Zero seconds gives an average of 0 instead of a division by zero.
  const double average = seconds > 0 ? bytes / seconds : 0;
  return "checked " + std::to_string(snapshot.filesChecked) + " files, downloaded " +
         std::to_string(snapshot.filesDownloaded) + " files (" + formatBytes(bytes) + ") in " +
         time + ", " + formatBytes(average) + "/s";
}

std::string progressJson(const char* event, const ProgressSnapshot& snapshot,
                         const RateFigures& rate) {
  nlohmann::json object = {
      {"event", event},
      {"state", runStateName(snapshot.state)},
      {"progress", snapshot.percent},
      {"file", snapshot.currentItem},
      {"fileIndex", snapshot.filesDone},
      {"fileCount", snapshot.filesTotal},
      {"downloadedBytes", snapshot.downloadedBytes},
      {"totalBytes", snapshot.totalBytes},
      {"version", snapshot.version},
      {"filesChecked", snapshot.filesChecked},
      {"filesDownloaded", snapshot.filesDownloaded},
      {"runBytes", snapshot.runBytes},
  };
  if (snapshot.state == kStateDownloading) {
    object["speedBps"] = rate.bytesPerSecond;
    if (rate.secondsLeft)
      object["etaSeconds"] = *rate.secondsLeft;
  }
  if (snapshot.state == kStateError || snapshot.state == kStateReady) {
    object["message"] = snapshot.message;
    object["detail"] = snapshot.detail;
    object["cause"] = causeLine(snapshot.cause);
  }
  // Bytes in file names that are not valid UTF-8 are replaced instead of making dump throw.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace duskmere::patch
