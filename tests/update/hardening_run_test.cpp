// Whole runs against what another process, a replaying host and a failing host can do: a second
// run on the same folder, older signed documents served again, a list of another version under
// this version's path, hosts that trickle or stall.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>

#include "platform/guarded_files.h"
#include "update/download_transport.h"
#include "update/download_transport_testing.h"
#include "update/failure_cause.h"
#include "update/support/engine_child.h"
#include "update/support/run_bench.h"
#include "update/update_run.h"

namespace duskmere {
namespace {

using test::GameFiles;
using test::readFile;
using test::writeFile;

// Both versions list the same three paths, and every file's contents differ between them. A folder
// at 58 can therefore be told from one at 57 by its contents alone.
const GameFiles kVersion57 = {{"Duskmere.exe", "game 57"},
                              {"data/a.pak", test::incompressibleBytes(20000, 1)},
                              {"readme.txt", "welcome"}};
const GameFiles kVersion58 = {{"Duskmere.exe", "game 58"},
                              {"data/a.pak", test::incompressibleBytes(20000, 2)},
                              {"readme.txt", "welcome back"}};

// Puts the stall limit back after a test that shortened it.
struct StallLimit {
  // The limit is set when the guard is made. The destructor always puts back 60 seconds, whatever
  // limit was in force before, so it also runs when an expectation fails partway through a test.
  explicit StallLimit(std::chrono::milliseconds limit) { setDownloadStallLimit(limit); }
  ~StallLimit() { setDownloadStallLimit(std::chrono::seconds(60)); }
};

// Takes the lock of the folder it is given, says so with "L", and holds it until killed.
constexpr char kFolderLockHolder[] = "folder-lock-holder";
// A namespace-scope object registers the child body before the tests run, so a child process
// started under this name can run it.
const test::ChildBodyRegistration folderLockHolder(kFolderLockHolder,
                                                   [](const test::ChildArguments& arguments) {
                                                     const platform::FolderLock lock =
                                                         platform::tryLockFolder(arguments.at(0));
                                                     // If another process already holds the lock, the
                                                     // body returns a text other than "L". The parent's
                                                     // check for "L" then fails instead of the test going
                                                     // on unlocked.
                                                     if (!lock.held())
                                                       return std::string("not locked");
                                                     test::reportToParent("L");
                                                     // pause returns after any caught signal. The loop
                                                     // keeps the process asleep with the lock still in
                                                     // scope until a signal ends it.
                                                     for (;;)
                                                       ::pause();
                                                   });

TEST(HardeningRunTest, ASecondRunOnAFolderInUseSaysSoAndTouchesNothing) {
  test::RunBench bench;
  bench.host.publishFiles(57, kVersion57, true);
  bench.host.publishLatest(57, 57);
  std::filesystem::create_directories(bench.folder());
  // The lock is taken in a separate process, as a second launcher would take it. The run starts
  // only after the holder has reported "L", so the lock is known to be held.
  test::ChildProcess holder(kFolderLockHolder, {bench.folder().string()});
  ASSERT_EQ(holder.awaitReport(1), "L");

  const auto end = bench.run();
  EXPECT_EQ(end.state, kStateError);
  EXPECT_EQ(end.message, "GAME FOLDER IN USE");
  EXPECT_EQ(end.detail,
            "Another update is running on this game folder. Wait until it has finished, then "
            "retry.");
  EXPECT_TRUE(bench.engine.snapshot().folderInUse);
  // With no request at the host and an empty folder, the in-use check must come before any
  // download or write.
  EXPECT_TRUE(bench.host.requestedPaths().empty());
  EXPECT_TRUE(bench.folderContents().empty());

  // The system lets go of the lock of a process that died.
  EXPECT_TRUE(holder.kill());
  // The folder is still empty and has no version file, so this run is a fresh install.
  EXPECT_EQ(bench.run().message, "Installation complete — you are ready to play.");
  EXPECT_FALSE(bench.engine.snapshot().folderInUse);
  bench.expectFolderIsExactly(kVersion57);
}

// A plain file stands where a parent folder of the game folder would be, so the game folder cannot
// be created. This must be reported as a write failure with folderInUse false, and it happens
// before any request to the host.
TEST(HardeningRunTest, AGameFolderThatCannotBeMadeIsAFailedWriteNotAFolderInUse) {
  test::TempFolder place;
  writeFile(place / "a file", "in the way of the folder");
  test::EngineHost host;
  host.publishLatest(57, 57);
  UpdateEngine engine{host.host()};
  runUpdate(engine, place / "a file" / "Duskmere", false);
  const ProgressSnapshot snapshot = engine.snapshot();
  EXPECT_EQ(snapshot.message, "INSTALL COULD NOT BE WRITTEN");
  EXPECT_FALSE(snapshot.folderInUse);
  EXPECT_TRUE(host.requestedPaths().empty());
}

TEST(HardeningRunTest, AReplayedOlderVersionIsRefusedWithoutADownload) {
  struct Replay {
    const char* name;
    std::string versionFile;  // after the folder reached 58
    bool repair;
    std::string message;
  };
  // Only the normal run of a folder whose version file says 58 accepts an offer of 57, as nothing
  // to install. The repair and the run with its version file at 0 both end in the refusal.
  const Replay cases[] = {
      {"a repair", "58", true, "OLDER VERSION REFUSED"},
      {"the run after an interrupted update", "0", false, "OLDER VERSION REFUSED"},
      {"a normal run of a folder ahead of the host", "58", false,
       "Latest version installed — you are ready to play."},
  };
  for (const Replay& item : cases) {
    SCOPED_TRACE(item.name);
    test::RunBench bench;
    bench.host.publishFiles(57, kVersion57, true);
    bench.host.publishFiles(57, kVersion57);
    bench.host.publishFiles(58, kVersion58);
    bench.host.publishLatest(58, 57);
    ASSERT_EQ(bench.run().message, "Update complete — you are ready to play.");
    // The host now serves the older version's validly signed record again.
    bench.host.publishLatest(57, 57);
    writeFile(bench.folder() / "ostrel.ini", item.versionFile);
    // Counting from here isolates this run's requests. The +2 below leaves room for the version
    // record's fetches and no file.
    const auto requestsBefore = bench.host.requestedPaths().size();

    const auto end = bench.run(item.repair);
    EXPECT_EQ(end.message, item.message);
    // Only the refused cases end in the error state. Their detail names both numbers: 57 offered
    // and 58 held.
    if (end.state == kStateError) {
      EXPECT_EQ(end.detail,
                "The update server offers version 57, older than version 58 that this folder "
                "already had. Nothing was changed.");
    }
    // Only the version record was fetched.
    EXPECT_EQ(bench.host.requestedPaths().size(), requestsBefore + 2);
    bench.expectFolderIsExactly(kVersion58);
    // The version file keeps what was written in every case. A refused run with the file at 0 does
    // not mark the folder as 58.
    EXPECT_EQ(readFile(bench.folder() / "ostrel.ini"), item.versionFile);
  }
}

TEST(HardeningRunTest, AListThatIsNotTheOneTheRecordNamesIsRefused) {
  struct Swap {
    const char* name;
    bool base;
    std::string message;
  };
  const Swap cases[] = {
      {"the version's list", false, "UPDATE DATA NOT TRUSTED"},
      {"the base package's list", true, "UPDATE DATA NOT TRUSTED"},
  };
  for (const Swap& item : cases) {
    SCOPED_TRACE(item.name);
    test::RunBench bench;
    bench.host.publishFiles(57, kVersion57, true);
    bench.host.publishFiles(57, kVersion57);
    bench.host.publishFiles(58, kVersion58, true);
    bench.host.publishFiles(58, kVersion58);
    bench.host.publishLatest(58, 58);
    // For the version's list the folder starts at 57. For the base list it stays empty.
    if (!item.base)
      bench.installFiles(kVersion57, "57");
    // The older list, validly signed, served under the newer version's path.
    for (const char* document : {"checksums.txt", "checksums.sig"}) {
      // Both signed documents of 57 are copied over 58's. Each document is validly signed, but it
      // is not the list the 58 record names.
      const auto older = (item.base ? bench.host.root() / "base" : bench.host.root()) / "57";
      const auto newer = (item.base ? bench.host.root() / "base" : bench.host.root()) / "58";
      std::filesystem::copy_file(older / document, newer / document,
                                 std::filesystem::copy_options::overwrite_existing);
    }

    EXPECT_EQ(bench.run().message, item.message);
    // No request under /files/ shows that the swap is caught before any package is fetched.
    EXPECT_TRUE(bench.host.requestsFor("/files/").empty());
  }
}

TEST(HardeningRunTest, ATricklingHostCountsAsStalled) {
  // A one-second limit lets a cut-off show well inside the ten-second bound below.
  const StallLimit limit(std::chrono::milliseconds(1000));
  test::TempFolder site;
  test::TempFolder downloads;
  test::TestHttpServer server(site.path());
  // Small enough that a trickle that is not cut off still ends within a minute.
  writeFile(site / "slow.bin", std::string(2000, 's'));
  writeFile(site / "steady.bin", std::string(60000, 's'));
  // At 40 bytes a second, 2000 bytes would take 50 seconds. At 40000 bytes a second, 60000 bytes
  // take about 1.5 seconds.
  server.sendSlowly("/slow.bin", 40);
  server.sendSlowly("/steady.bin", 40000);

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(
      downloadToFile(server.host() + "/slow.bin", downloads / "slow.bin", nullptr, nullptr, 0),
      DownloadResult::Failed);
  // Ten seconds is far below the 50 the trickle needs. Passing therefore means the transfer was
  // ended as stalled even though bytes kept arriving.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // Slow but above the floor: it completes.
  EXPECT_EQ(
      downloadToFile(server.host() + "/steady.bin", downloads / "steady.bin", nullptr, nullptr, 0),
      DownloadResult::Ok);
}

TEST(HardeningRunTest, AHostThatStallsEveryPackageEndsThePassAfterAFew) {
  const StallLimit limit(std::chrono::milliseconds(300));
  GameFiles many;
  for (int i = 0; i < 8; ++i)
    many["data/" + std::to_string(i) + ".pak"] = "pack " + std::to_string(i);
  many["Duskmere.exe"] = "game";
  test::RunBench bench;
  bench.host.publishFiles(57, many);
  bench.host.publishLatest(57, 0);
  bench.installFiles({{"Duskmere.exe", "game"}}, "0");
  for (const auto& [path, contents] : many)
    bench.host.server().stallAfter(bench.host.packageRequestPath(57, path), 0);

  EXPECT_EQ(bench.run().message, "DOWNLOAD FAILED — CONNECTION LOST");
  // Only three package requests reach the host, so the pass gives up without trying the remaining
  // packs.
  EXPECT_EQ(bench.host.requestsFor("/files/").size(), 3u);
}

TEST(HardeningRunTest, AHostThatStallsEveryOtherPackageIsGivenUpAfterTheRunsStallBudget) {
  const StallLimit limit(std::chrono::milliseconds(300));
  GameFiles many;
  std::vector<std::string> stalling;
  for (int i = 0; i < 10; ++i) {
    const std::string path = "data/" + std::to_string(i) + ".pak";
    many[path] = "pack " + std::to_string(i);
    // Paths 0, 2, 4, 6 and 8 stall, so five stalling packs alternate with five that answer.
    if (i % 2 == 0)
      stalling.push_back(path);
  }
  many["Duskmere.exe"] = "game";
  test::RunBench bench;
  bench.host.publishFiles(57, many);
  bench.host.publishLatest(57, 0);
  bench.installFiles({{"Duskmere.exe", "game"}}, "0");
  for (const std::string& path : stalling)
    bench.host.server().stallAfter(bench.host.packageRequestPath(57, path), 0);

  EXPECT_EQ(bench.run().message, "DOWNLOAD FAILED — CONNECTION LOST");
  std::size_t stalledRequests = 0;
  for (const std::string& path : stalling)
    stalledRequests += bench.host.requestsFor(bench.host.packageRequestPath(57, path)).size();
  // The three stalled requests are summed over all five stalling paths. Repeated requests for one
  // path would count here too.
  EXPECT_EQ(stalledRequests, 3u);
  // The cause line must carry both the last failure and the reason the host was given up.
  const std::string cause = causeLine(bench.engine.snapshot().cause);
  EXPECT_NE(cause.find("transfer stalled"), std::string::npos) << cause;
  EXPECT_NE(cause.find("3 transfers stalled in this run, so the host was given up"),
            std::string::npos)
      << cause;
}

}  // namespace
}  // namespace duskmere
