/*
 * Builds compact JSON report bodies for launcher events and finished downloads and sends each one
 * from a thread of its own. Nobody waits for a report: its answer and status are read and then
 * thrown away, and a failed report is simply lost. Download reports are skipped when the settings
 * hold no install id, while event reports are sent regardless.
 */
#include "online/telemetry.h"

#include <system_error>
#include <thread>

#include "config/constants.h"
#include "online/http_json_client.h"
#include "online/json_body.h"
#include "platform/system_info.h"

namespace duskmere::Telemetry {

std::string eventReportBody(const SettingsStore& settings, const std::string& event,
                            std::int32_t gameVersion) {
  nlohmann::json body = {{"installId", settings.installId},
                         {"event", event},
                         {"launcherVersion", kLauncherVersion},
                         {"gameVersion", gameVersion},
                         {"os", platform::osVersionText()}};
  // The account appears only while one is remembered in the settings.
  if (!settings.user.empty())
    body["account"] = settings.user;
  return compactBody(body);
}

std::string downloadReportBody(const SettingsStore& settings, std::int32_t patchVersion,
                               const DownloadReport& report) {
  return compactBody({{"installId", settings.installId},
                      {"patchVersion", patchVersion},
                      {"launcherVersion", kLauncherVersion},
                      {"bytes", report.bytes},
                      {"files", report.files},
                      {"durationMs", report.durationMs},
                      {"resumed", report.resumed},
                      {"ok", report.ok}});
}

void reportEvent(const std::string& host, const SettingsStore& settings, std::int32_t gameVersion,
                 const std::string& event) {
  // The body comes before the path in postDetached's parameters, the reverse of the order on this
  // line's name.
  postDetached(host, eventReportBody(settings, event, gameVersion), kHeartbeatPath);
}

void reportDownload(const std::string& host, const SettingsStore& settings,
                    std::int32_t patchVersion, const DownloadReport& report) {
  // Without an install id, a download report could not be tied to an installation, so nothing is
  // sent.
  if (settings.installId.empty())
    return;
  postDetached(host, downloadReportBody(settings, patchVersion, report), kDownloadReportPath);
}

void postDetached(const std::string& host, std::string body, const std::string& path) {
  try {
    // The host and the path are copied and the body is moved into the thread, so the caller's
    // strings may go away at once.
    std::thread([host, body = std::move(body), path] {
      std::string answer;
      std::uint32_t status = 0;
      // postJson follows no redirect and bounds the whole call with its default limit,
      // kServiceCallDeadlineMs.
      HttpJsonClient::postJson(host, path, body, answer, status, kReportTimeoutMs);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to send it: the report is lost, as any other failed report, and the launcher
    // goes on.
  }
}

}  // namespace duskmere::Telemetry
