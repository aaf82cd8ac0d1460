// Usage reports to the service: an event when the launcher boots or starts the game, and one
// report per update run that moved bytes. Each is one POST on a thread of its own; the answer
// is ignored and nothing of it ever reaches the player.
#pragma once

#include <cstdint>
#include <string>

#include "config/settings_store.h"

namespace duskmere {

// One update run that transferred data, as the status push measured it.
struct DownloadReport {
  std::int64_t bytes = 0;
  std::int32_t files = 0;
  std::int64_t durationMs = 0;
  bool resumed = false;
  bool ok = false;
};

namespace Telemetry {

inline constexpr std::int32_t kReportTimeoutMs = 15000;

// The event report's body: `gameVersion` is the installed version as last shown.
std::string eventReportBody(const SettingsStore& settings, const std::string& event,
                            std::int32_t gameVersion);
// The download report's body: `patchVersion` is the version just installed.
std::string downloadReportBody(const SettingsStore& settings, std::int32_t patchVersion,
                               const DownloadReport& report);

// UI thread. Send the report to the service's web host `host` without waiting for it.
void reportEvent(const std::string& host, const SettingsStore& settings, std::int32_t gameVersion,
                 const std::string& event);
// Sends nothing without an installation id.
void reportDownload(const std::string& host, const SettingsStore& settings,
                    std::int32_t patchVersion, const DownloadReport& report);

// POSTs `body` to `path` on a detached thread that owns its copy and discards the outcome.
void postDetached(const std::string& host, std::string body, const std::string& path);

}  // namespace Telemetry

}  // namespace duskmere
