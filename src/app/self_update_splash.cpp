/*
 * Builds the splash's bar, status line and detail line from the counters the self-update worker
 * shares, reading them atomically each time the splash asks.
 */
#include "app/self_update_splash.h"

#include <algorithm>
#include <cstdio>

namespace duskmere {

platform::SplashContent selfUpdateSplashContent(const SelfUpdateProgress& progress,
                                                const std::string& versionText) {
  const std::int64_t total = progress.totalBytes.load();
  const std::int64_t downloaded = progress.downloadedBytes.load();
  // Clamped to 1: for example, 3 MB of a 2 MB total shows a full bar, and a total of zero or below
  // shows an empty one.
  const double fraction =
      total > 0 ? std::min(1.0, static_cast<double>(downloaded) / static_cast<double>(total)) : 0.0;

  platform::SplashContent content;
  content.fraction = fraction;
  content.status = progress.failed.load()
                       ? "Update failed \u2014 continuing with the current version\u2026"
                       : "Updating launcher to v" + versionText + "\u2026";
  char detail[96];
  // The percent is truncated, so a fraction of 0.999 shows as 99%.
  std::snprintf(detail, sizeof detail, "%d%%  \u00B7  %.1f / %.1f MB",
                static_cast<int>(fraction * 100), static_cast<double>(downloaded) / 1048576.0,
                static_cast<double>(total) / 1048576.0);
  content.detail = detail;
  return content;
}

}  // namespace duskmere
