/*
 * Threaded tests of the update engine against a loopback host that can stall a package transfer
 * after a set number of bytes. Each test publishes version 2, leaves the folder with one stale
 * file, and starts a run on the engine's worker. It then steers the run with start, pause, resume
 * and stop while the host stalls. Afterwards it checks the final state, the requests the host saw,
 * the partial package on disk and the states posted along the way. waitUntil polls the worker's
 * counters and state until a condition holds.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "update/file_fetch.h"
#include "update/support/engine_host.h"
#include "update/update_engine.h"

namespace duskmere {
namespace {

using test::readFile;
using test::waitUntil;

// data/big.pak is 60000 incompressible bytes, so its package is large enough to stall partway at a
// known byte count.
const test::GameFiles kGame = {{"Duskmere.exe", "game executable"},
                               {"data/big.pak", test::incompressibleBytes(60000, 7)},
                               {"readme.txt", "welcome to Duskmere"}};

// A folder one version behind in every file, a host with version 2, and an engine on it.
class UpdateEngineThreadedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.publishLatest(2, 1);
    host.publishFiles(2, kGame);
    // Only the executable is present, and its contents differ from version 2.
    test::writeGameFiles(folder(), {{"Duskmere.exe", "older executable"}});
    engine.setGamePath(folder());
    posted.connect(engine);
  }

  std::filesystem::path folder() const { return game.path() / "Duskmere"; }
  std::string bigPackage() const { return host.packageRequestPath(2, "data/big.pak"); }
  // Reads the engine's atomic counter of the current file's bytes.
  std::int64_t bigPackageBytesHere() { return engine.progress().currentFileBytes.load(); }
  std::int64_t packageBytes(const std::string& path) const {
    return static_cast<std::int64_t>(std::filesystem::file_size(host.packageFile(2, path)));
  }
  int postedCount(std::int32_t state) const {
    const auto states = posted.states();
    return static_cast<int>(std::count(states.begin(), states.end(), state));
  }
  bool runEnded() {
    return waitUntil([this] { return !engine.busy(); });
  }

  test::TempFolder game;
  test::EngineHost host;
  test::PostedMessages posted;
  UpdateEngine engine{host.host()};
};

TEST_F(UpdateEngineThreadedTest, StartWhileBusyIsIgnoredAndAFinishedRunCanBeFollowedByAnother) {
  // The host stalls big.pak after 10000 bytes, keeping the run busy so the later starts arrive
  // while it is still running.
  host.server().stallAfter(bigPackage(), 10000);
  engine.start(false);
  EXPECT_TRUE(engine.busy());
  ASSERT_TRUE(waitUntil([this] { return !host.requestsFor(bigPackage()).empty(); }));
  engine.start(false);
  engine.start(true);
  // A single latest.txt request shows both extra starts were ignored.
  EXPECT_EQ(host.requestsFor("latest.txt").size(), 1u);

  host.server().clearFaults();
  // Clearing the fault lets the stalled transfer finish.
  ASSERT_TRUE(runEnded());
  EXPECT_EQ(engine.snapshot().message, "Update complete — you are ready to play.");
  EXPECT_EQ(engine.gamePath(), folder());

  // waitUntilIdle blocks until this repair run ends, and a second latest.txt request shows it ran.
  engine.start(true);
  engine.waitUntilIdle();
  EXPECT_EQ(engine.snapshot().message, "All files verified — your client is intact.");
  EXPECT_EQ(host.requestsFor("latest.txt").size(), 2u);
}

TEST_F(UpdateEngineThreadedTest, APausedTransferWaitsAndResumesFromItsPartialSize) {
  host.server().stallAfter(bigPackage(), 30000);
  engine.start(false);
  ASSERT_TRUE(waitUntil([this] { return bigPackageBytesHere() == 30000; }));

  engine.pause();
  ASSERT_TRUE(waitUntil([this] { return engine.snapshot().state == kStatePaused; }));
  EXPECT_TRUE(engine.busy());
  // The finished package only: the paused one's part is counted again, whole, when its
  // transfer resumes.
  EXPECT_EQ(engine.snapshot().downloadedBytes, packageBytes("Duskmere.exe"));
  EXPECT_EQ(std::filesystem::file_size(packagePathOf(folder(), "data/big.pak")), 30000u);

  host.server().clearFaults();
  engine.resume();
  ASSERT_TRUE(runEnded());
  EXPECT_EQ(engine.snapshot().message, "Update complete — you are ready to play.");
  const auto requests = host.requestsFor(bigPackage());
  ASSERT_EQ(requests.size(), 2u);
  // The resumed request asks only for the bytes past the 30000 kept on disk, and the host answers
  // 206 Partial Content.
  EXPECT_EQ(requests[1].range, "bytes=30000-");
  EXPECT_EQ(requests[1].status, 206);
  EXPECT_EQ(readFile(folder() / "data/big.pak"), kGame.at("data/big.pak"));
  EXPECT_EQ(postedCount(kStatePaused), 1);
  // Downloading again after the pause, then the final state.
  const auto states = posted.states();
  const auto paused = std::find(states.begin(), states.end(), kStatePaused);
  ASSERT_NE(paused, states.end());
  // The state posted right after the single pause is downloading again.
  EXPECT_EQ(*(paused + 1), kStateDownloading);
  EXPECT_EQ(states.back(), kStateReady);
  const ProgressSnapshot snapshot = engine.snapshot();
  EXPECT_EQ(snapshot.downloadedBytes, snapshot.totalBytes);
}

TEST_F(UpdateEngineThreadedTest, StopWhilePausedEndsTheRunWithoutAFurtherState) {
  host.server().stallAfter(bigPackage(), 20000);
  engine.start(false);
  ASSERT_TRUE(waitUntil([this] { return bigPackageBytesHere() == 20000; }));
  engine.pause();
  ASSERT_TRUE(waitUntil([this] { return engine.snapshot().state == kStatePaused; }));

  engine.stop();
  EXPECT_FALSE(engine.busy());
  EXPECT_EQ(posted.states().back(), kStatePaused);
  // Stop keeps the partial package, and ostrel.ini still reads "0", so no new version was
  // recorded.
  EXPECT_EQ(std::filesystem::file_size(packagePathOf(folder(), "data/big.pak")), 20000u);
  EXPECT_EQ(readFile(folder() / "ostrel.ini"), "0");
}

TEST_F(UpdateEngineThreadedTest, SixPausesOnOneFileEndItWithDownloadFailed) {
  host.server().stallAfter(bigPackage(), 1000);
  engine.start(false);
  // Each pass waits for 1000 more bytes, pauses, waits for that pause's state, then resumes. The
  // host stalls again after 1000 bytes of each request.
  for (int pause = 1; pause <= 6; ++pause) {
    SCOPED_TRACE(pause);
    // Every pass receives 1000 more bytes before the host stalls again.
    ASSERT_TRUE(waitUntil([&] { return bigPackageBytesHere() == pause * 1000; }));
    engine.pause();
    ASSERT_TRUE(waitUntil([&] { return postedCount(kStatePaused) == pause; }));
    engine.resume();
  }
  ASSERT_TRUE(runEnded());
  const ProgressSnapshot snapshot = engine.snapshot();
  EXPECT_EQ(snapshot.state, kStateError);
  EXPECT_EQ(snapshot.message, "DOWNLOAD FAILED — CONNECTION LOST");
  // The two packages that arrived; the failed one's part is taken back.
  EXPECT_EQ(snapshot.downloadedBytes, packageBytes("Duskmere.exe") + packageBytes("readme.txt"));
  const auto requests = host.requestsFor(bigPackage());
  // Six requests start at 0, 1000 and so on up to 5000. After the sixth pause the run ends in an
  // error, with no seventh request.
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(requests[5].range, "bytes=5000-");
  // The partial package stays for the next run to resume.
  EXPECT_EQ(std::filesystem::file_size(packagePathOf(folder(), "data/big.pak")), 6000u);
  EXPECT_EQ(readFile(folder() / "readme.txt"), kGame.at("readme.txt"));
}

}  // namespace
}  // namespace duskmere
