/*
 * Tests the update engine without a server: the progress percentage rule, the snapshot's copy of
 * status and counters, posting to a message target, and pausing an idle engine. No test starts a
 * run.
 */
#include "update/update_engine.h"

#include <gtest/gtest.h>

#include "config/constants.h"
#include "update/download_transport.h"

namespace duskmere {
namespace {

TEST(UpdateEngineTest, PercentCountsFilesWhileVerifyingAndBytesOtherwise) {
  struct PercentCase {
    const char* name;
    std::int32_t state;
    std::int64_t downloaded, total;
    std::int32_t filesDone, filesTotal;
    double percent;
  };
  // In these cases, verifying 1 of 4 files gives 25 whatever the bytes, and downloading 250 of
  // 1000 bytes gives 25. Bytes beyond the total cap at 100, and zero totals give 0.
  const PercentCase cases[] = {
      {"verifying moves with files, not bytes", kStateVerifying, 900, 1000, 1, 4, 25},
      {"verifying with no files", kStateVerifying, 900, 1000, 0, 0, 0},
      {"downloading moves with bytes", kStateDownloading, 250, 1000, 3, 4, 25},
      {"paused keeps the byte share", kStatePaused, 500, 1000, 0, 4, 50},
      {"no byte total", kStateDownloading, 500, 0, 1, 1, 0},
      {"more bytes than the total is 100", kStateDownloading, 1500, 1000, 0, 1, 100},
      {"before any run", 0, 0, 0, 0, 0, 0},
  };
  for (const PercentCase& item : cases) {
    SCOPED_TRACE(item.name);
    EXPECT_DOUBLE_EQ(
        progressPercent(item.state, item.downloaded, item.total, item.filesDone, item.filesTotal),
        item.percent);
  }
}

TEST(UpdateEngineTest, SnapshotCopiesTheStatusAndTheCounters) {
  // The engine points at port 1 on loopback.
  UpdateEngine engine("127.0.0.1:1");
  RunProgress& progress = engine.progress();
  engine.postStatus(kStateVerifying, "headline", "detail text");
  setCurrentItem(progress, "data/a.pak");
  progress.bytesDone = 300;
  // runBytes is bytesDone plus carriedBytes, 300 + 1000 = 1300. The percent while verifying counts
  // files, 2 of 8 = 25.
  progress.carriedBytes = 1000;
  progress.bytesTotal = 600;
  progress.filesDone = 2;
  progress.filesTotal = 8;
  progress.shownVersion = 57;

  const ProgressSnapshot snapshot = engine.snapshot();
  EXPECT_EQ(snapshot.state, kStateVerifying);
  EXPECT_EQ(snapshot.message, "headline");
  EXPECT_EQ(snapshot.detail, "detail text");
  EXPECT_EQ(snapshot.currentItem, "data/a.pak");
  EXPECT_EQ(snapshot.downloadedBytes, 300);
  EXPECT_EQ(snapshot.runBytes, 1300);
  EXPECT_EQ(snapshot.totalBytes, 600);
  EXPECT_EQ(snapshot.filesDone, 2);
  EXPECT_EQ(snapshot.filesTotal, 8);
  EXPECT_DOUBLE_EQ(snapshot.percent, 25);
  EXPECT_EQ(snapshot.version, 57);
}

TEST(UpdateEngineTest, TheDefaultHostIsTheBuildConstantAndPostsGoOnlyToASetTarget) {
  UpdateEngine engine;
  EXPECT_EQ(engine.updateHost(), kPatchHost);
  EXPECT_FALSE(engine.busy());

  std::vector<AppMessage> posted;
  // This status is posted before any target is set, so it reaches no one. The error status after
  // the target is cleared reaches no one either.
  engine.postStatus(kStateChecking, "", "");
  engine.setMessageTarget({[&](AppMessage message) { posted.push_back(message); }});
  engine.postStatus(kStateReady, "done", "");
  engine.post(WM_APP_LAUNCHER_UPDATE);
  engine.setMessageTarget({});
  engine.postStatus(kStateError, "", "");
  EXPECT_EQ(posted, (std::vector<AppMessage>{WM_APP_UPDATE_STATE, WM_APP_LAUNCHER_UPDATE}));
  // Pins the numeric values of the message identifiers.
  EXPECT_EQ(WM_APP_UPDATE_STATE, 0x8001u);
  EXPECT_EQ(WM_APP_VERSION_PROBE, 0x8008u);
}

TEST(UpdateEngineTest, PauseWhileIdleDoesNothing) {
  UpdateEngine engine("127.0.0.1:1");
  // Clears the shared abort flag first, so the check below sees only what pause did to it.
  setDownloadAbort(false);
  engine.pause();
  EXPECT_FALSE(engine.pauseRequested());
  // Nothing runs, so nothing is aborted: a version probe started now must go through.
  EXPECT_FALSE(downloadAbortRequested());
  engine.resume();
  engine.stop();
  EXPECT_FALSE(engine.busy());
}

}  // namespace
}  // namespace duskmere
