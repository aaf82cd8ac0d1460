#include "update/self_update_worker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "app/self_update_splash.h"
#include "support/child_process.h"
#include "support/http_server.h"
#include "support/process_limits.h"
#include "support/temp_folder.h"
#include "support/wait.h"
#include "update/download_transport.h"
#include "update/signed_document.h"

namespace duskmere {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::readFile;
using test::writeFile;

constexpr char kLauncherPath[] = "/autopatcher/latest_ostrel_linux";

// Launchers that are shell scripts: the old one does nothing, the new one writes the
// arguments it was started with beside itself.
const std::string kOldLauncher = "#!/bin/sh\n# old launcher\n" + std::string(20000, '#') + "\n";
const std::string kNewLauncher =
    "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/started\"\n" + std::string(30000, '#') + "\n";

std::string upperCase(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Runs the worker thread's body in a child on the job its arguments give (version, digest,
// size, update root, executable, "no-override" to give up the override that lets root ignore
// permission bits) and reports what failed, the aborts and other messages it posted, and why.
constexpr char kWorkerBody[] = "self-update-worker";
const test::ChildBodyRegistration workerBody(
    kWorkerBody, [](const test::ChildArguments& arguments) {
      const SelfUpdateJob job{
          {std::stoi(arguments.at(0)), arguments.at(1), std::stoll(arguments.at(2))},
          arguments.at(3),
          arguments.at(4)};
      if (arguments.at(5) == "no-override")
        test::dropFileAccessOverride();
      int aborts = 0;
      int others = 0;
      MessageTarget target{
          [&](AppMessage message) { ++(message == WM_APP_SELF_UPDATE_ABORTED ? aborts : others); }};
      SelfUpdateProgress progress;
      const SelfUpdateOutcome outcome = selfUpdateWorker(job, progress, target, 0ms);
      return std::to_string(static_cast<int>(outcome.failedAt)) + " aborts " +
             std::to_string(aborts) + " others " + std::to_string(others) +
             (progress.failed.load() ? " failed" : "") + " | " + outcome.reason;
    });

test::ChildOutcome runWorkerInChild(const SelfUpdateJob& job, bool withoutRootOverride = false) {
  return test::runChild(
      kWorkerBody,
      {std::to_string(job.request.version), job.request.checksum, std::to_string(job.request.size),
       job.updateRoot, job.executable.string(), withoutRootOverride ? "no-override" : "override"});
}

class SelfUpdateWorkerTest : public ::testing::Test {
 public:
  void SetUp() override {
    setDownloadAbort(false);
    publish(kNewLauncher);
    writeFile(executable(), kOldLauncher);
    ::chmod(executable().c_str(), 0755);
  }

  // What the update host offers, and a request that announces exactly it.
  void publish(const std::string& launcher) {
    writeFile(site / "autopatcher/latest_ostrel_linux", launcher);
    job.request = {213, sha256FileHex(site / "autopatcher/latest_ostrel_linux"),
                   static_cast<std::int64_t>(launcher.size())};
  }

  fs::path executable() const { return home / "DuskmereAutopatcher"; }
  fs::path download() const { return home / kLauncherDownloadName; }
  fs::path backup() const { return home / kLauncherBackupName; }

  test::TempFolder site;
  test::TempFolder home;
  test::TestHttpServer server{site.path()};
  SelfUpdateJob job{{}, server.host() + "/autopatcher", home / "DuskmereAutopatcher"};
  SelfUpdateProgress progress;
};

TEST_F(SelfUpdateWorkerTest, SwapsInTheNewLauncherKeepsTheOldOneAndStartsItToSkipTheInstanceCheck) {
  const SelfUpdateOutcome outcome = installLauncherUpdate(job, progress);
  ASSERT_TRUE(outcome.ok()) << outcome.reason;

  EXPECT_EQ(readFile(executable()), kNewLauncher);
  EXPECT_EQ(readFile(backup()), kOldLauncher);
  EXPECT_FALSE(fs::exists(download()));
  EXPECT_EQ(server.requestedPaths(),
            std::vector<std::string>{std::string(kLauncherPath) + "?v=213"});
  EXPECT_EQ(progress.downloadedBytes.load(), static_cast<std::int64_t>(kNewLauncher.size()));
  EXPECT_EQ(progress.totalBytes.load(), static_cast<std::int64_t>(kNewLauncher.size()));
  // The new launcher writes its line in one go, after it has started.
  ASSERT_TRUE(test::waitUntil([&] { return !readFile(home / "started").empty(); }));
  EXPECT_EQ(readFile(home / "started"), "-ignoreinstances\n");
}

TEST_F(SelfUpdateWorkerTest, SuccessEndsTheProcessAtOnceWithCodeZero) {
  const test::ChildOutcome child = runWorkerInChild(job);
  EXPECT_TRUE(child.exitedNormally);
  EXPECT_EQ(child.exitCode, 0);
  EXPECT_EQ(child.report, "");
  EXPECT_EQ(readFile(executable()), kNewLauncher);
}

TEST_F(SelfUpdateWorkerTest, AnAnnouncedSizeOfZeroFillsTheBarOnceAByteArrivedAndStillUpdates) {
  job.request.size = 0;
  server.stallAfter(kLauncherPath, 1);
  SelfUpdateOutcome outcome;
  std::thread worker([&] { outcome = installLauncherUpdate(job, progress); });
  const bool arrived = test::waitUntil([&] { return progress.downloadedBytes.load() >= 1; });
  const platform::SplashContent halfway = selfUpdateSplashContent(progress, "2.13");
  server.clearFaults();
  worker.join();

  ASSERT_TRUE(arrived);
  EXPECT_EQ(halfway.fraction, 1.0);
  EXPECT_EQ(halfway.detail, "100%  \u00B7  0.0 / 0.0 MB");
  EXPECT_TRUE(outcome.ok()) << outcome.reason;
  EXPECT_EQ(readFile(executable()), kNewLauncher);
}

// Every way the self-update gives up leaves the old launcher whole at its path, no download
// and no backup, sets the failure for the splash and posts the abort exactly once.
TEST_F(SelfUpdateWorkerTest, EveryFailureLeavesTheOldLauncherAndPostsTheAbortOnce) {
  struct Case {
    const char* name;
    std::function<void(SelfUpdateWorkerTest& test, const fs::path& folder)> arrange;
    SelfUpdateStep step;
    bool withoutRootOverride = false;  // so that permissions bind
  };
  const std::vector<Case> cases = {
      {"not found", [](auto& t, auto&) { t.server.notFound(kLauncherPath); },
       SelfUpdateStep::Download},
      {"transfer cut", [](auto& t, auto&) { t.server.cutAfter(kLauncherPath, 5000); },
       SelfUpdateStep::Download},
      {"other digest", [](auto& t, auto&) { t.job.request.checksum = std::string(64, 'a'); },
       SelfUpdateStep::Checksum},
      {"digest in upper case",
       [](auto& t, auto&) { t.job.request.checksum = upperCase(t.job.request.checksum); },
       SelfUpdateStep::Checksum},
      {"folder not writable", [](auto&, auto& folder) { ::chmod(folder.c_str(), 0555); },
       SelfUpdateStep::Download, true},
      {"new launcher cannot start", [](auto& t, auto&) { t.publish(std::string(40000, '\x01')); },
       SelfUpdateStep::Start},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder caseHome;
    writeFile(caseHome / "DuskmereAutopatcher", kOldLauncher);
    ::chmod((caseHome / "DuskmereAutopatcher").c_str(), 0755);
    server.clearFaults();
    publish(kNewLauncher);
    job.executable = caseHome / "DuskmereAutopatcher";
    c.arrange(*this, caseHome.path());

    const test::ChildOutcome child = runWorkerInChild(job, c.withoutRootOverride);
    ::chmod(caseHome.path().c_str(), 0755);
    EXPECT_EQ(child.report.substr(0, child.report.find(" | ")),
              std::to_string(static_cast<int>(c.step)) + " aborts 1 others 0 failed")
        << child.report;
    EXPECT_EQ(readFile(caseHome / "DuskmereAutopatcher"), kOldLauncher);
    struct stat status {};
    ASSERT_EQ(::stat((caseHome / "DuskmereAutopatcher").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0755u);
    EXPECT_FALSE(fs::exists(caseHome / kLauncherDownloadName));
    EXPECT_FALSE(fs::exists(caseHome / kLauncherBackupName));
  }
}

// Runs the update on a thread of its own and waits for it with a limit only a fault reaches, or
// until `runaway` says it went wrong; `release` then ends the run, so that the test reports
// instead of hanging with it.
SelfUpdateOutcome updateWithin(
    const SelfUpdateJob& job, SelfUpdateProgress& progress, const std::function<void()>& release,
    bool& finished, const std::function<bool()>& runaway = [] { return false; }) {
  SelfUpdateOutcome outcome;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    outcome = installLauncherUpdate(job, progress);
    done = true;
  });
  for (int i = 0; i < 600 && !done && !runaway(); ++i)
    std::this_thread::sleep_for(50ms);
  finished = done;
  if (!finished)
    release();
  worker.join();
  return outcome;
}

TEST_F(SelfUpdateWorkerTest, AnEndlessDownloadStopsAtTheAnnouncedSize) {
  server.serveEndless(kLauncherPath);
  bool finished = false;
  // Far past the announced size the disk would only go on filling.
  const SelfUpdateOutcome outcome = updateWithin(
      job, progress, [] { setDownloadAbort(true); }, finished,
      [&] { return progress.downloadedBytes.load() > 100 * job.request.size; });
  EXPECT_TRUE(finished) << "still downloading at " << progress.downloadedBytes.load();
  EXPECT_EQ(outcome.failedAt, SelfUpdateStep::Download) << outcome.reason;
  EXPECT_LE(progress.downloadedBytes.load(), job.request.size);
  EXPECT_EQ(readFile(executable()), kOldLauncher);
  EXPECT_FALSE(fs::exists(download()));
}

TEST_F(SelfUpdateWorkerTest, AFifoPlantedAtTheDownloadNameIsNeitherWaitedOnNorSwappedIn) {
  // The first bytes are in the download when its name is taken over by a FIFO.
  server.stallAfter(kLauncherPath, 1000);
  std::thread planter([&] {
    for (int i = 0; i < 1200 && server.stalledAnswers() == 0; ++i)
      std::this_thread::sleep_for(25ms);
    fs::remove(download());
    ::mkfifo(download().c_str(), 0644);
    server.clearFaults();
  });
  bool finished = false;
  const SelfUpdateOutcome outcome = updateWithin(
      job, progress,
      [&] {
        // A reader blocked on the FIFO is let go by a writer that opens and closes it.
        const int writer = ::open(download().c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
          ::close(writer);
      },
      finished);
  planter.join();
  EXPECT_TRUE(finished) << "blocked on the FIFO";
  EXPECT_EQ(outcome.failedAt, SelfUpdateStep::MoveIntoPlace) << outcome.reason;
  struct stat status {};
  ASSERT_EQ(::lstat(executable().c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(readFile(executable()), kOldLauncher);
  EXPECT_FALSE(fs::exists(backup()));
}

TEST_F(SelfUpdateWorkerTest, ABackupNameThatCannotBeTakenLeavesTheRunningLauncherUntouched) {
  // Something of the player's holds the name, and is not ours to remove.
  writeFile(backup() / "keep.txt", "mine");
  const SelfUpdateOutcome outcome = installLauncherUpdate(job, progress);
  EXPECT_EQ(outcome.failedAt, SelfUpdateStep::MoveAside) << outcome.reason;
  EXPECT_EQ(readFile(executable()), kOldLauncher);
  EXPECT_EQ(readFile(backup() / "keep.txt"), "mine");
  EXPECT_FALSE(fs::exists(download()));
}

}  // namespace
}  // namespace duskmere
