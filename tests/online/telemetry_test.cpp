/*
 * Checks the reports the launcher sends to its service. The fixture builds a UiBridge whose engine
 * returns the test's snapshot and whose links send events and download reports to a local HTTPS
 * server. run() steps that snapshot through states on a fake millisecond clock, and bodies()
 * collects the reports once a marker request sent after them has arrived. Settings carry a fixed
 * installation id unless a test clears it.
 */
#include "online/telemetry.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "config/constants.h"
#include "online/download_report_timer.h"
#include "online/service_trust.h"
#include "platform/system_info.h"
#include "support/https_server.h"
#include "support/temp_folder.h"
#include "support/wait.h"
#include "ui/ui_bridge.h"

namespace duskmere {
namespace {

// The bridge's status push and boot, as the launcher wires them, sending to a TLS host that
// records every report.
class TelemetryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::isolateUserFolders(environment, root.path());
    setServiceTrustForTesting(authority.certificatePem);
    settings.installId = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
    // The engine returns a copy of the fixture's snapshot on each call, so changes made to
    // `snapshot` between publishes are what the bridge sees.
    EngineControls engine{[this] { return snapshot; }, [] { return false; }, [](bool) {}, [] {},
                          [] {}};
    BridgeLinks links;
    links.gameRunning = [] { return false; };
    links.decideBoot = [this] {
      return decideBoot(
          install, [] { return false; }, [] { return std::string(); });
    };
    links.freeBytesFor = [](const std::string&) { return std::uint64_t{0}; };
    links.openUri = [](const std::string&) {};
    links.clearPatchCache = [] { return 0; };
    // Every published state is fed to the download timer, whose callback sends the download
    // report.
    links.statePublished = [this](const ProgressSnapshot& published) {
      downloadReports.observe(published);
    };
    links.reportEvent = [this](const std::string& event) {
      Telemetry::reportEvent(server.host(), settings, snapshot.version, event);
    };
    links.startFeedPoll = [] {};
    bridge = std::make_unique<UiBridge>(settings, std::move(engine), std::move(links));
  }

  void run(const std::vector<std::int32_t>& states) {
    for (std::int32_t state : states) {
      // Each state is published 1000 ms after the last on the fake clock, so durations come out in
      // whole seconds.
      snapshot.state = state;
      tick += 1000;
      bridge->publishUpdateState();
    }
  }
  // Every report received so far as "path body", sorted, once `count` have come and so has a
  // marker sent after them. Each report has a thread of its own: one sent by mistake set off
  // before the marker and, short of a freak schedule, arrives before it.
  std::vector<std::string> bodies(std::size_t count) {
    // A new marker path per call, so a marker left from an earlier call cannot end this wait.
    const std::string marker = "/marker/" + std::to_string(++markers);
    Telemetry::postDetached(server.host(), "{}", marker);
    std::vector<std::string> found;
    EXPECT_TRUE(test::waitUntil([&] {
      found.clear();
      bool marked = false;
      for (const auto& request : server.requests()) {
        if (request.path.rfind("/marker/", 0) == 0)
          marked = marked || request.path == marker;
        else
          found.push_back(request.path + " " + request.body);
      }
      return marked && found.size() >= count;
    }));
    // Reports come from separate threads in any order; sorting makes the comparison stable.
    std::sort(found.begin(), found.end());
    return found;
  }

  test::TempFolder root;
  test::ScopedEnvironment environment;
  test::TlsIdentity authority = test::makeCertificateAuthority("Report test CA");
  test::TestHttpsServer server{test::issueServerCertificate(authority, {"127.0.0.1"})};
  SettingsStore settings;
  InstallState install;
  ProgressSnapshot snapshot;
  std::int64_t tick = 0;
  // Declared after server, settings, snapshot and tick, which its callbacks read, and before
  // bridge, which feeds it.
  DownloadReportTimer downloadReports{[this](const DownloadReport& report) {
                                        Telemetry::reportDownload(server.host(), settings,
                                                                  snapshot.version, report);
                                      },
                                      [this] { return tick; }};
  std::unique_ptr<UiBridge> bridge;
  int markers = 0;
};

TEST_F(TelemetryTest, BootIsReportedOncePerProcessWithTheRememberedAccount) {
  snapshot.version = 105;
  bridge->handleWebMessage(R"({"cmd":"uiReady"})");
  // uiReady arrives twice, yet bodies(1) must hold exactly one boot report.
  bridge->handleWebMessage(R"({"cmd":"uiReady"})");
  const std::string os = platform::osVersionText();
  EXPECT_EQ(bodies(1),
            std::vector<std::string>{R"(/api/launcher/heartbeat {"event":"boot","gameVersion":105,)"
                                     R"("installId":"6F9619FF-8B86-D011-B42D-00C04FC964FF",)"
                                     R"("launcherVersion":212,"os":")" +
                                     os + R"("})"});

  settings.user = "Ána";
  settings.installId.clear();
  // bodies(2) now holds the boot report and this one, sorted; {"account" sorts before {"event", so
  // front() is this play report. An empty installation id is still sent with events.
  Telemetry::reportEvent(server.host(), settings, 0, "play");
  EXPECT_EQ(bodies(2).front(), R"(/api/launcher/heartbeat {"account":"Ána","event":"play",)"
                               R"("gameVersion":0,"installId":"","launcherVersion":212,"os":")" +
                                   os + R"("})");
}

TEST_F(TelemetryTest, OneDownloadReportPerRunThatMovedBytes) {
  snapshot.version = 57;
  // Verified only: nothing.
  run({kStateChecking, kStateVerifying, kStateReady});
  // Paused once: 1000 ms per state from the first download to the end, pause included.
  snapshot.runBytes = 4096;
  snapshot.filesTotal = 3;
  // Checking is at 4000, downloading at 5000, paused at 6000, downloading at 7000 and ready at
  // 8000, so durationMs is 8000 - 5000 = 3000 and resumed is true because of the pause.
  run({kStateChecking, kStateDownloading, kStatePaused, kStateDownloading, kStateReady});
  // Failed after some bytes.
  snapshot.runBytes = 1234;
  snapshot.filesTotal = 9;
  // Downloading at 10000 and the error at 11000 give 1000 ms with ok false.
  run({kStateChecking, kStateDownloading, kStateError});
  // Sorted by body, the 1234-byte report comes first.
  EXPECT_EQ(bodies(2),
            (std::vector<std::string>{
                R"(/api/launcher/download {"bytes":1234,"durationMs":1000,"files":9,)"
                R"("installId":"6F9619FF-8B86-D011-B42D-00C04FC964FF","launcherVersion":212,)"
                R"("ok":false,"patchVersion":57,"resumed":false})",
                R"(/api/launcher/download {"bytes":4096,"durationMs":3000,"files":3,)"
                R"("installId":"6F9619FF-8B86-D011-B42D-00C04FC964FF","launcherVersion":212,)"
                R"("ok":true,"patchVersion":57,"resumed":true})"}));

  // Without an installation id there is nothing to report against.
  settings.installId.clear();
  run({kStateDownloading, kStateReady});
  // The count stays at 2, so this run added no report.
  EXPECT_EQ(bodies(2).size(), 2u);
}

}  // namespace
}  // namespace duskmere
