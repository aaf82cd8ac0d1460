// Sign-in and usage reports end to end: the launcher executable with its own page, signing in
// through the page's form over real TLS against the demo web host (nginx and the demo API
// service, started by the operator's script) on the addresses the build names.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "config/constants.h"
#include "config/folders.h"
#include "config/settings_store.h"
#include "duskmere-publish/publishing.h"
#include "e2e_support.h"
#include "support/temp_folder.h"

namespace duskmere {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using e2e::exitCodeOf;
using e2e::freePort;
using e2e::portOf;
using e2e::startLauncher;
using e2e::waitFor;

// Appended to the launcher page: reports what the account panel shows whenever it changes,
// and, when asked, signs in through the page's own form once it offers it.
constexpr const char* kPageProbe = R"(<script>
(function () {
  var recorder = 'RECORDER_BASE', signIn = SIGN_IN, started = false, shown = null;
  function text(id) { var e = document.getElementById(id); return e ? e.textContent : ''; }
  setInterval(function () {
    var now = text('acctName') + '|' + text('acctCoins');
    if (now !== shown) {
      shown = now;
      new Image().src = recorder + '/account?' + encodeURIComponent(now);
    }
    var offer = document.getElementById('acctSignin');
    if (signIn && !started && offer) {
      started = true;
      offer.click();
      document.getElementById('loginUser').value = 'ana';
      document.getElementById('loginPass').value = 'Hollow crown 7';
      document.getElementById('loginBtn').click();
    }
  }, 100);
})();
</script>
</body>)";

std::vector<nlohmann::json> jsonLines(const fs::path& file) {
  std::vector<nlohmann::json> result;
  if (!fs::exists(file))
    return result;
  std::istringstream in(test::readFile(file));
  for (std::string line; std::getline(in, line);)
    result.push_back(nlohmann::json::parse(line, nullptr, false));
  return result;
}

int countOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

class SignInEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    appFolder = e2e::installLauncherHome(root.path(), environment, DUSKMERE_LAUNCHER_EXE);
    test::writeFile(root / "build/Duskmere.exe", std::string(200000, 'M'));
    test::writeFile(root / "build/data/items.pak", std::string(300000, 'i'));
    ASSERT_EQ(e2e::publishGame(root / "build", root / "host"), "");
    const std::string addAccount =
        "printf 'Hollow crown 7\\n' | '" + std::string(DUSKMERE_DEMO_SERVICE_TOOL) +
        "' add-account --accounts '" + (root / "accounts.json").string() +
        "' --user ana --name Ana --coins 1250";
    ASSERT_EQ(std::system(addAccount.c_str()), 0);

    // The web host on the addresses this build's launcher talks to.
    environment.set("DUSKMERE_DEMO_UPDATE_PORT", std::to_string(portOf(kPatchHost, 80)));
    environment.set("DUSKMERE_DEMO_SERVICE_PORT", std::to_string(portOf(kApiHost, 443)));
    environment.set("DUSKMERE_DEMO_API_PORT", std::to_string(freePort()));
    fs::create_directories(root / "feeds");
    ASSERT_EQ(webHost.start(DUSKMERE_BUILD_DIR, root.path(),
                            "--accounts '" + (root / "accounts.json").string() + "' --feeds '" +
                                (root / "feeds").string() + "'"),
              "");
  }

  void TearDown() override {
    for (pid_t pid : started)
      if (!exitCodeOf(pid)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    webHost.stop();
  }

  // The launcher page beside the executable, with the probe.
  void usePage(bool signIn) {
    std::string probe = kPageProbe;
    probe.replace(probe.find("RECORDER_BASE"), 13, recorder.base());
    probe.replace(probe.find("SIGN_IN"), 7, signIn ? "true" : "false");
    e2e::placeProductPageWithProbe(fs::path(DUSKMERE_SOURCE_DIR) / "src/ui/page", appFolder, probe);
  }

  pid_t start() {
    const pid_t pid = startLauncher(appFolder / "DuskmereAutopatcher", {});
    started.push_back(pid);
    return pid;
  }
  void stop(pid_t pid) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  std::string loginRequests() const {
    const fs::path log = root / "web-host/nginx/access.log";
    return fs::exists(log) ? test::readFile(log) : std::string();
  }

  test::TempFolder root;
  test::ScopedEnvironment environment;
  e2e::ProbeRecorder recorder{"/account"};
  fs::path appFolder;
  e2e::DemoWebHost webHost;
  std::vector<pid_t> started;
};

TEST_F(SignInEndToEnd, SignInIsRememberedAndReportsReachTheService) {
  usePage(true);
  const pid_t first = start();
  ASSERT_GT(first, 0);
  auto seen = [&] {
    std::string text;
    for (const std::string& panel : recorder.all())
      text += "[" + panel + "] ";
    return text + "\n" + loginRequests();
  };
  // The page's form signed in: the panel shows the account's name and its 1250 coins.
  ASSERT_TRUE(waitFor([&] {
    for (const std::string& panel : recorder.all())
      if (panel.rfind("Ana|", 0) == 0 && panel.find("GC") != std::string::npos)
        return true;
    return false;
  })) << seen();
  std::string coins;
  for (const std::string& panel : recorder.all())
    if (panel.rfind("Ana|", 0) == 0)
      for (char c : panel)
        if (c >= '0' && c <= '9')
          coins += c;
  EXPECT_EQ(coins, "1250");
  EXPECT_EQ(countOf(loginRequests(), "POST /api/launcher/login"), 1);

  // The service holds the boot event and the report of the first install.
  const fs::path reports = root / "web-host/reports.jsonl";
  ASSERT_TRUE(waitFor([&] {
    bool boot = false, download = false;
    for (const auto& line : jsonLines(reports)) {
      boot = boot || (line.value("kind", "") == "heartbeat" && line["report"]["event"] == "boot");
      download = download || line.value("kind", "") == "download";
    }
    return boot && download;
  })) << (fs::exists(reports) ? test::readFile(reports) : "no reports");
  SettingsStore settings;
  settings.load();
  EXPECT_EQ(settings.user, "Ana");
  EXPECT_EQ(settings.coins, 1250);
  for (const auto& line : jsonLines(reports)) {
    const nlohmann::json& report = line["report"];
    EXPECT_EQ(report["installId"], settings.installId);
    EXPECT_EQ(report["launcherVersion"], 212);
    if (line["kind"] == "download") {
      EXPECT_EQ(report["patchVersion"], 105);
      EXPECT_EQ(report["ok"], true);
      EXPECT_EQ(report["resumed"], false);
      EXPECT_GT(report["bytes"].get<std::int64_t>(), 0);
      EXPECT_EQ(report["files"], 2);
    }
  }
  stop(first);

  // A restart shows the remembered account without asking the service.
  usePage(false);
  recorder.clear();
  const pid_t second = start();
  ASSERT_GT(second, 0);
  ASSERT_TRUE(waitFor([&] {
    for (const std::string& panel : recorder.all())
      if (panel.rfind("Ana|", 0) == 0 && panel.find("GC") != std::string::npos)
        return true;
    return false;
  })) << seen();
  EXPECT_EQ(countOf(loginRequests(), "POST /api/launcher/login"), 1);
  // The second process reports its own boot, with the remembered account.
  EXPECT_TRUE(waitFor([&] {
    int boots = 0;
    for (const auto& line : jsonLines(reports))
      if (line.value("kind", "") == "heartbeat" && line["report"].value("account", "") == "Ana")
        ++boots;
    return boots == 1;
  })) << test::readFile(reports);
}

}  // namespace
}  // namespace duskmere
