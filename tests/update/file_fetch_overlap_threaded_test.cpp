#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>

#include "update/file_fetch.h"
#include "update/file_fetch_testing.h"
#include "update/file_manifest.h"
#include "update/support/engine_host.h"
#include "update/update_engine.h"

namespace duskmere {
namespace {

using test::readFile;
using test::waitUntil;
using test::writeFile;

// In list order: a file that takes a while to inflate from a small package, then a package
// large enough to come through a package file, then a small one that comes through memory.
const std::string kSlowToInflate = "data/1-slow.pak";
const std::string kLarge = "data/2-large.pak";
const std::string kSmall = "data/3-small.pak";

const test::GameFiles& version2() {
  static const test::GameFiles files = {{"Duskmere.exe", "game executable"},
                                        {kSlowToInflate, std::string(24 << 20, 's')},
                                        {kLarge, test::incompressibleBytes(120000, 2)},
                                        {kSmall, test::incompressibleBytes(5000, 3)}};
  return files;
}

// A folder with only the executable current, a host with version 2, and an engine on it.
class FetchOverlapTest : public ::testing::Test {
 public:
  void SetUp() override {
    host.publishLatest(2, 1);
    host.publishFiles(2, version2());
    ASSERT_LT(packageBytes(kSlowToInflate), kInMemoryPackageBytes);
    ASSERT_GE(packageBytes(kLarge), kInMemoryPackageBytes);
    ASSERT_LT(packageBytes(kSmall), kInMemoryPackageBytes);
    test::writeGameFiles(folder(), {{"Duskmere.exe", "game executable"}});
    engine.setGamePath(folder());
    posted.connect(engine);
  }

  std::filesystem::path folder() const { return game.path() / "Duskmere"; }
  std::string requestPath(const std::string& path) const {
    return host.packageRequestPath(2, path);
  }
  std::int64_t packageBytes(const std::string& path) const {
    return static_cast<std::int64_t>(std::filesystem::file_size(host.packageFile(2, path)));
  }
  bool requested(const std::string& path) const { return !host.requestsFor(path).empty(); }
  // Every listed file whole, and nothing half-written or downloaded left beside them.
  void expectFilesInPlace(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
      SCOPED_TRACE(path);
      EXPECT_EQ(readFile(folder() / path), version2().at(path));
      EXPECT_FALSE(std::filesystem::exists(folder() / (path + ".inflating")));
      EXPECT_FALSE(std::filesystem::exists(packagePathOf(folder(), path)));
    }
  }

  test::TempFolder game;
  test::EngineHost host;
  test::PostedMessages posted;
  UpdateEngine engine{host.host()};
};

TEST_F(FetchOverlapTest, ADownloadThatFailsWhileThePreviousPackageInflatesFailsOnlyItsFile) {
  struct FailureCase {
    const char* name;
    std::function<void(FetchOverlapTest&)> arrange;
    std::string expectedText;
    bool localDisk;
  };
  const FailureCase cases[] = {
      {"the host does not have it",
       [](FetchOverlapTest& t) { t.host.server().notFound(t.requestPath(kLarge)); },
       "download failed", false},
      {"its package cannot be written",
       [](FetchOverlapTest& t) {
         std::filesystem::create_directories(packagePathOf(t.folder(), kLarge) / "in the way");
       },
       "could not write file", true},
      {"its package is not the listed one",
       [](FetchOverlapTest& t) {
         std::string tampered = readFile(t.host.packageFile(2, kLarge));
         tampered[1000] ^= 0x01;
         writeFile(t.host.packageFile(2, kLarge), tampered);
       },
       "verification failed", false},
  };
  for (const FailureCase& item : cases) {
    SCOPED_TRACE(item.name);
    std::filesystem::remove_all(folder());
    test::writeGameFiles(folder(), {{"Duskmere.exe", "game executable"}});
    host.server().clearFaults();
    host.publishFiles(2, version2());
    item.arrange(*this);
    FileManifest manifest = fetchFileManifest(host.listBaseUrl(2), engine.progress());
    const ScanResult scan = scanLocalFiles(manifest, folder(), engine.progress());
    ASSERT_EQ(scan.needCount, 3);

    const FetchResult result =
        fetchFiles(engine, host.listBaseUrl(2), folder(), manifest, scan.needCount, scan.needBytes);
    EXPECT_TRUE(result.finished);
    EXPECT_FALSE(result.hostGaveUp);
    EXPECT_EQ(result.failedDownloads, 1);
    EXPECT_EQ(result.failedWrites, item.localDisk ? 1 : 0);
    EXPECT_EQ(result.failedContentChecks, 0);
    for (const FileEntry& entry : manifest) {
      EXPECT_EQ(entry.failed, entry.path == kLarge) << entry.path;
      EXPECT_EQ(entry.errorText, entry.path == kLarge ? item.expectedText : "") << entry.path;
    }
    expectFilesInPlace({kSlowToInflate, kSmall});
    const ProgressSnapshot snapshot = engine.snapshot();
    EXPECT_EQ(snapshot.filesDone, 2);
    // What arrived counts, including what the failed file kept on disk for a later resume.
    std::error_code error;
    const auto kept = std::filesystem::is_regular_file(packagePathOf(folder(), kLarge))
                          ? std::filesystem::file_size(packagePathOf(folder(), kLarge), error)
                          : 0u;
    EXPECT_EQ(snapshot.downloadedBytes,
              packageBytes(kSlowToInflate) + packageBytes(kSmall) + std::int64_t(kept));
  }
}

TEST_F(FetchOverlapTest, AStopWhileThePreviousPackageInflatesLetsItFinishAndEndsTheRun) {
  host.server().stallAfter(requestPath(kLarge), 0);
  engine.start(false);
  // The package before it was handed over for unpacking when this request went out.
  ASSERT_TRUE(waitUntil([this] { return host.server().stalledAnswers() == 1; }));
  engine.stop();

  EXPECT_FALSE(engine.busy());
  expectFilesInPlace({kSlowToInflate});
  EXPECT_FALSE(std::filesystem::exists(folder() / kSmall));
  EXPECT_FALSE(requested(requestPath(kSmall)));
  EXPECT_EQ(posted.states().back(), kStateDownloading);
  EXPECT_EQ(readFile(folder() / "ostrel.ini"), "0");
}

TEST_F(FetchOverlapTest, APauseHoldsOnlyTheTransferWhileThePreviousPackageIsInflated) {
  struct PauseCase {
    const char* name;
    std::string stalled;
    std::int64_t stallAt;
    std::string expectedRange;  // of the request after the pause
  };
  const PauseCase cases[] = {
      {"a package file resumes from its size", kLarge, 30000, "bytes=30000-"},
      {"a package in memory starts over", kSmall, 2000, ""},
  };
  for (const PauseCase& item : cases) {
    SCOPED_TRACE(item.name);
    std::filesystem::remove_all(folder());
    test::writeGameFiles(folder(), {{"Duskmere.exe", "game executable"}});
    host.server().clearFaults();
    const auto requestsBefore = host.requestsFor(requestPath(item.stalled)).size();
    host.server().stallAfter(requestPath(item.stalled), item.stallAt);
    engine.start(false);
    ASSERT_TRUE(waitUntil([&] {
      return host.server().stalledAnswers() == 1 &&
             engine.progress().currentFileBytes.load() == item.stallAt;
    }));

    engine.pause();
    ASSERT_TRUE(waitUntil([this] { return engine.snapshot().state == kStatePaused; }));
    // The files before it are put in place while the transfer waits.
    const auto before = item.stalled == kLarge ? std::vector<std::string>{kSlowToInflate}
                                               : std::vector<std::string>{kSlowToInflate, kLarge};
    ASSERT_TRUE(waitUntil(
        [&] { return engine.snapshot().filesDone == static_cast<std::int32_t>(before.size()); }));
    EXPECT_EQ(engine.snapshot().state, kStatePaused);
    expectFilesInPlace(before);

    host.server().clearFaults();
    engine.resume();
    engine.waitUntilIdle();
    const ProgressSnapshot snapshot = engine.snapshot();
    EXPECT_EQ(snapshot.message, "Update complete — you are ready to play.");
    EXPECT_EQ(snapshot.downloadedBytes, snapshot.totalBytes);
    const auto requests = host.requestsFor(requestPath(item.stalled));
    ASSERT_EQ(requests.size(), requestsBefore + 2);
    EXPECT_EQ(requests.back().range, item.expectedRange);
    expectFilesInPlace({kSlowToInflate, kLarge, kSmall});
  }
}

// Watches the queue between the two threads and holds the first package's unpacking until the
// downloading thread finds no room, so that the queue is as full as its limits let it be.
class HeldQueueWatch {
 public:
  void operator()(UnpackQueueEvent event, const UnpackQueueLoad& load) {
    std::unique_lock guard(lock_);
    most_.waiting = std::max(most_.waiting, load.waiting);
    most_.heldMemoryBytes = std::max(most_.heldMemoryBytes, load.heldMemoryBytes);
    most_.packageFilesHeld = std::max(most_.packageFilesHeld, load.packageFilesHeld);
    switch (event) {
      case UnpackQueueEvent::HandedOver:
        // Nothing more is handed over before the first package is being unpacked.
        if (++handedOver_ == 1 && !changed_.wait_for(guard, kLimit, [this] { return holding_; }))
          timedOut_ = true;
        break;
      case UnpackQueueEvent::Unpacking:
        if (unpacking_++ > 0)
          break;
        holding_ = true;
        changed_.notify_all();
        if (!changed_.wait_for(guard, kLimit, [this] { return full_.has_value(); }))
          timedOut_ = true;
        holding_ = false;
        break;
      case UnpackQueueEvent::NoRoom:
        if (holding_ && !full_) {
          full_ = load;
          changed_.notify_all();
        }
        break;
    }
  }

  // The load when the downloading thread first found no room while the first package was held.
  std::optional<UnpackQueueLoad> full() const {
    std::lock_guard guard(lock_);
    return full_;
  }
  // The most the queue held at any moment.
  UnpackQueueLoad most() const {
    std::lock_guard guard(lock_);
    return most_;
  }
  bool timedOut() const {
    std::lock_guard guard(lock_);
    return timedOut_;
  }

 private:
  static constexpr std::chrono::seconds kLimit{60};
  mutable std::mutex lock_;
  std::condition_variable changed_;
  int handedOver_ = 0;
  int unpacking_ = 0;
  bool holding_ = false;
  bool timedOut_ = false;
  std::optional<UnpackQueueLoad> full_;
  UnpackQueueLoad most_;
};

// While the first file inflates, the next packages wait: at most eight, holding at most 256 KiB
// in memory and at most one package file. Each case's packages meet another limit first.
TEST(FetchQueueLimitsTest, WhileTheFirstFileInflatesTheWaitingPackagesStayWithinTheLimits) {
  const std::string first = "data/0-first.pak";
  const auto numbered = [](int index) {
    char name[32];
    std::snprintf(name, sizeof name, "data/1-%02d.pak", index);
    return std::string(name);
  };
  struct Piece {
    int count;
    std::size_t bytes;  // incompressible
  };
  struct Case {
    const char* name;
    std::vector<Piece> after;  // the files after the first, in list order
    std::size_t waitingWhenFull;
    int packageFilesWhenFull;
  };
  // Packages of 1000 and 40000 bytes come through memory, those of 120000 through a file.
  const Case cases[] = {
      {"many small packages", {{12, 1000}}, 8, 0},
      {"packages of 40000 bytes", {{10, 40000}}, 6, 0},
      {"two large packages before small ones", {{3, 120000}, {8, 1000}}, 1, 1},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    test::TempFolder game;
    test::EngineHost host;
    UpdateEngine engine{host.host()};
    test::GameFiles files = {{first, std::string(4000, 'f')}};
    unsigned seed = 1;
    for (const Piece& piece : item.after) {
      for (int i = 0; i < piece.count; ++i, ++seed)
        files[numbered(static_cast<int>(files.size()))] =
            test::incompressibleBytes(piece.bytes, seed);
    }
    host.publishFiles(2, files);
    const std::filesystem::path folder = game.path() / "Duskmere";
    std::filesystem::create_directories(folder);
    FileManifest manifest = fetchFileManifest(host.listBaseUrl(2), engine.progress());
    const ScanResult scan = scanLocalFiles(manifest, folder, engine.progress());
    ASSERT_EQ(scan.needCount, static_cast<std::int32_t>(files.size()));
    ASSERT_EQ(manifest[0].path, first);

    HeldQueueWatch watch;
    setUnpackQueueWatchForTesting(std::ref(watch));
    const FetchResult result =
        fetchFiles(engine, host.listBaseUrl(2), folder, manifest, scan.needCount, scan.needBytes);
    setUnpackQueueWatchForTesting({});

    EXPECT_FALSE(watch.timedOut());
    const std::optional<UnpackQueueLoad> full = watch.full();
    ASSERT_TRUE(full) << "the downloading thread never had to wait for room";
    EXPECT_EQ(full->waiting, item.waitingWhenFull);
    EXPECT_EQ(full->packageFilesHeld, item.packageFilesWhenFull);
    const UnpackQueueLoad most = watch.most();
    EXPECT_LE(most.waiting, 8u);
    EXPECT_LE(most.heldMemoryBytes, 256u * 1024);
    EXPECT_LE(most.packageFilesHeld, 1);

    EXPECT_EQ(result.failedDownloads, 0);
    for (const auto& [path, content] : files) {
      SCOPED_TRACE(path);
      EXPECT_EQ(readFile(folder / path), content);
      EXPECT_FALSE(std::filesystem::exists(packagePathOf(folder, path)));
    }
  }
}

}  // namespace
}  // namespace duskmere
