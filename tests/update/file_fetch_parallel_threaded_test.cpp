// Several package transfers at once: they overlap, share one cap, pause and resume together,
// keep the failure rules per file, and fall back to one connection for a host that takes one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "config/download_rate_limit.h"
#include "delay_proxy.h"
#include "update/download_transport_testing.h"
#include "update/file_fetch.h"
#include "update/file_manifest.h"
#include "update/support/engine_host.h"
#include "update/transfer_window.h"
#include "update/update_engine.h"

namespace duskmere {
namespace {

using test::readFile;
using test::waitUntil;

std::string numbered(const char* folder, int index) {
  char name[32];
  std::snprintf(name, sizeof name, "%s/%02d.pak", folder, index);
  return name;
}

struct StallLimit {
  explicit StallLimit(std::chrono::milliseconds limit) { setDownloadStallLimit(limit); }
  ~StallLimit() { setDownloadStallLimit(std::chrono::seconds(60)); }
};
struct RateLimit {
  explicit RateLimit(std::int64_t bytesPerSecond) { setDownloadRateLimit(bytesPerSecond); }
  ~RateLimit() { setDownloadRateLimit(0); }
};

// Enough small files ahead of the rest for the window to open all the way: the host proves
// itself, then every arrival adds a transfer.
std::vector<std::string> leadingFiles() {
  std::vector<std::string> paths;
  for (int i = 0; i < TransferWindow::kProvingPackages + kParallelTransfers; ++i)
    paths.push_back(numbered("a", i));
  return paths;
}

// The leading files, then `count` files of `bytes` incompressible bytes each under "b/".
test::GameFiles gameWith(int count, std::size_t bytes) {
  test::GameFiles files = {{"Duskmere.exe", "game executable"}};
  unsigned seed = 1;
  for (const std::string& path : leadingFiles())
    files[path] = test::incompressibleBytes(1000, seed++);
  for (int i = 0; i < count; ++i)
    files[numbered("b", i)] = test::incompressibleBytes(bytes, seed++);
  return files;
}

// A folder with only the executable current, a host with version 2, and an engine on it.
class ParallelFetchTest : public ::testing::Test {
 public:
  void publish(const test::GameFiles& files) {
    game = files;
    host.publishLatest(2, 1);
    host.publishFiles(2, files);
    test::writeGameFiles(folder(), {{"Duskmere.exe", "game executable"}});
    engine.setGamePath(folder());
    posted.connect(engine);
  }

  std::filesystem::path folder() const { return gameFolder.path() / "Duskmere"; }
  std::string requestPath(const std::string& path) const {
    return host.packageRequestPath(2, path);
  }
  std::int64_t packageBytes(const std::string& path) const {
    return static_cast<std::int64_t>(std::filesystem::file_size(host.packageFile(2, path)));
  }
  std::int64_t leadingBytes() const {
    std::int64_t bytes = 0;
    for (const std::string& path : leadingFiles())
      bytes += packageBytes(path);
    return bytes;
  }
  // Every published file whole, and no package or half-unpacked file left beside it.
  void expectAllInPlace() {
    for (const auto& [path, content] : game) {
      SCOPED_TRACE(path);
      EXPECT_EQ(readFile(folder() / path), content);
      EXPECT_FALSE(std::filesystem::exists(packagePathOf(folder(), path)));
      EXPECT_FALSE(std::filesystem::exists(folder() / (path + ".inflating")));
    }
  }
  // One fetch of what the folder lacks, from `listBaseUrl`, on this thread.
  FetchResult fetchMissing(const std::string& listBaseUrl, FileManifest& manifest) {
    manifest = fetchFileManifest(listBaseUrl, engine.progress());
    const ScanResult scan = scanLocalFiles(manifest, folder(), engine.progress());
    return fetchFiles(engine, listBaseUrl, folder(), manifest, scan.needCount, scan.needBytes);
  }

  test::TempFolder gameFolder;
  test::EngineHost host;
  test::PostedMessages posted;
  UpdateEngine engine{host.host()};
  test::GameFiles game;
};

TEST_F(ParallelFetchTest, TransfersOverlapInListOrderAndTheProgressNamesTheFirstInFlight) {
  constexpr std::int64_t kStallAt = 10000;
  publish(gameWith(kParallelTransfers + 2, 80000));
  for (int i = 0; i < kParallelTransfers + 2; ++i)
    host.server().stallAfter(requestPath(numbered("b", i)), kStallAt);
  engine.start(false);

  // The host holds that many answers open at once, and the next files wait for a place.
  ASSERT_TRUE(waitUntil([&] { return host.server().stalledAnswers() == kParallelTransfers; }));
  const std::int64_t expectedBytes = leadingBytes() + kParallelTransfers * kStallAt;
  ASSERT_TRUE(waitUntil([&] {
    const ProgressSnapshot snapshot = engine.snapshot();
    return snapshot.filesDone == static_cast<std::int32_t>(leadingFiles().size()) &&
           snapshot.downloadedBytes == expectedBytes;
  }));
  for (int i = 0; i < kParallelTransfers + 2; ++i)
    EXPECT_EQ(host.requestsFor(requestPath(numbered("b", i))).size(),
              i < kParallelTransfers ? 1u : 0u)
        << i;
  const ProgressSnapshot during = engine.snapshot();
  EXPECT_EQ(during.currentItem, numbered("b", 0));
  EXPECT_EQ(during.filesTotal, static_cast<std::int32_t>(game.size() - 1));
  EXPECT_EQ(engine.progress().currentFileBytes.load(), kStallAt);

  host.server().clearFaults();
  engine.waitUntilIdle();
  const ProgressSnapshot after = engine.snapshot();
  EXPECT_EQ(after.message, "Update complete — you are ready to play.");
  EXPECT_EQ(after.filesDone, after.filesTotal);
  EXPECT_EQ(after.downloadedBytes, after.totalBytes);
  expectAllInPlace();
}

TEST_F(ParallelFetchTest, APauseHoldsEveryTransferAndResumeContinuesEachFromItsOffset) {
  publish(gameWith(kParallelTransfers, 80000));
  const auto offset = [](int i) { return std::int64_t{10000} + 1000 * i; };
  std::int64_t expectedBytes = leadingBytes();
  for (int i = 0; i < kParallelTransfers; ++i) {
    host.server().stallAfter(requestPath(numbered("b", i)), offset(i));
    expectedBytes += offset(i);
  }
  engine.start(false);
  ASSERT_TRUE(waitUntil([&] {
    return host.server().stalledAnswers() == kParallelTransfers &&
           engine.snapshot().downloadedBytes == expectedBytes;
  }));

  engine.pause();
  ASSERT_TRUE(waitUntil([&] { return engine.snapshot().state == kStatePaused; }));
  // Every transfer let go of its package, which keeps what arrived.
  for (int i = 0; i < kParallelTransfers; ++i) {
    const auto package = packagePathOf(folder(), numbered("b", i));
    ASSERT_TRUE(waitUntil([&] {
      std::error_code error;
      return std::filesystem::file_size(package, error) == static_cast<std::uintmax_t>(offset(i));
    })) << i;
  }

  host.server().clearFaults();
  engine.resume();
  engine.waitUntilIdle();
  const ProgressSnapshot after = engine.snapshot();
  EXPECT_EQ(after.message, "Update complete — you are ready to play.");
  EXPECT_EQ(after.downloadedBytes, after.totalBytes);
  for (int i = 0; i < kParallelTransfers; ++i) {
    SCOPED_TRACE(i);
    const auto requests = host.requestsFor(requestPath(numbered("b", i)));
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].range, "bytes=" + std::to_string(offset(i)) + "-");
    EXPECT_EQ(requests[1].status, 206);
  }
  expectAllInPlace();
  // One pause for the player, whatever the number of transfers it held.
  const auto states = posted.states();
  EXPECT_EQ(std::count(states.begin(), states.end(), kStatePaused), 1);
  const auto paused = std::find(states.begin(), states.end(), kStatePaused);
  ASSERT_NE(paused, states.end());
  EXPECT_EQ(*(paused + 1), kStateDownloading);
  EXPECT_EQ(states.back(), kStateReady);
}

// One file fails while the transfers beside it succeed: it is counted once, names the cause,
// and the run neither gives the host up nor loses the others.
TEST_F(ParallelFetchTest, OneFailureAmongTransfersInFlightIsCountedOnce) {
  struct Case {
    const char* name;
    std::function<void(ParallelFetchTest&, const std::string&)> arrange;
    FailureKind kind;
  };
  const Case cases[] = {
      {"the host does not have it",
       [](ParallelFetchTest& t, const std::string& path) {
         t.host.server().notFound(t.requestPath(path));
       },
       FailureKind::HttpStatus},
      {"its transfer stalls",
       [](ParallelFetchTest& t, const std::string& path) {
         t.host.server().stallAfter(t.requestPath(path), 2000);
       },
       FailureKind::Stalled},
  };
  const StallLimit limit(std::chrono::milliseconds(500));
  publish(gameWith(12, 60000));
  const std::string failing = numbered("b", 3);
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    std::filesystem::remove_all(folder());
    test::writeGameFiles(folder(), {{"Duskmere.exe", "game executable"}});
    host.server().clearFaults();
    const auto requestsBefore = host.requestsFor(requestPath(failing)).size();
    item.arrange(*this, failing);

    FileManifest manifest;
    const FetchResult result = fetchMissing(host.listBaseUrl(2), manifest);
    EXPECT_TRUE(result.finished);
    EXPECT_FALSE(result.hostGaveUp);
    EXPECT_EQ(result.failedDownloads, 1);
    EXPECT_EQ(result.failedWrites, 0);
    EXPECT_EQ(result.cause.kind, item.kind);
    EXPECT_NE(result.cause.where.find(failing), std::string::npos) << result.cause.where;
    EXPECT_EQ(host.requestsFor(requestPath(failing)).size(), requestsBefore + 1);
    for (const FileEntry& entry : manifest) {
      EXPECT_EQ(entry.failed, entry.path == failing) << entry.path;
      if (entry.path != failing && entry.needsDownload) {
        EXPECT_EQ(readFile(folder() / entry.path), game.at(entry.path)) << entry.path;
      }
    }
    EXPECT_EQ(engine.snapshot().filesDone, static_cast<std::int32_t>(game.size() - 2));
  }
}

// Through a link with latency, so that transfers last and overlap, and every byte of every
// transfer passes one cap.
TEST_F(ParallelFetchTest, TheCapHoldsOverAllTransfersTogether) {
  constexpr std::int64_t kCap = 256 * 1024;
  publish(gameWith(10, 350000));
  bench::DelayProxySettings settings;
  settings.upstreamPort = host.server().port();
  settings.roundTrip = std::chrono::milliseconds(20);
  bench::DelayProxy proxy(settings);
  ASSERT_TRUE(proxy.listening()) << proxy.error();
  const std::string listBaseUrl = proxy.host() + "/autopatcher/2";

  const RateLimit cap(kCap);
  FileManifest manifest = fetchFileManifest(listBaseUrl, engine.progress());
  const ScanResult scan = scanLocalFiles(manifest, folder(), engine.progress());
  // The bytes received so far, sampled every 10 ms while the fetch runs.
  using Clock = std::chrono::steady_clock;
  std::vector<std::pair<Clock::time_point, std::int64_t>> samples;
  std::atomic<bool> fetching{true};
  std::thread sampler([&] {
    while (fetching.load()) {
      samples.emplace_back(Clock::now(), engine.progress().bytesDone.load());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  const FetchResult result =
      fetchFiles(engine, listBaseUrl, folder(), manifest, scan.needCount, scan.needBytes);
  fetching = false;
  sampler.join();

  EXPECT_EQ(result.failedDownloads, 0);
  expectAllInPlace();
  EXPECT_GT(proxy.mostConnectionsAtOnce(), 1);
  EXPECT_LE(proxy.mostConnectionsAtOnce(), kParallelTransfers);
  // The worst 10-second window.
  const auto window = std::chrono::seconds(10);
  ASSERT_GT(samples.back().first - samples.front().first, window);
  double worst = 0;
  std::size_t end = 0;
  for (std::size_t start = 0; start < samples.size(); ++start) {
    while (end < samples.size() && samples[end].first - samples[start].first < window)
      ++end;
    if (end == samples.size())
      break;
    const double seconds =
        std::chrono::duration<double>(samples[end].first - samples[start].first).count();
    worst =
        std::max(worst, static_cast<double>(samples[end].second - samples[start].second) / seconds);
  }
  EXPECT_LE(worst, kCap * 1.05) << "worst 10 s window: " << worst << " bytes/s";
}

// A host that takes one connection and turns away any other, by resetting it or answering 503.
TEST_F(ParallelFetchTest, AHostThatTakesOneConnectionStillInstallsTheGame) {
  publish(gameWith(10, 60000));
  for (const bench::Refusal refusal : {bench::Refusal::Reset, bench::Refusal::Unavailable}) {
    SCOPED_TRACE(refusal == bench::Refusal::Reset ? "reset" : "503");
    std::filesystem::remove_all(folder());
    test::writeGameFiles(folder(), {{"Duskmere.exe", "game executable"}});
    bench::DelayProxySettings settings;
    settings.upstreamPort = host.server().port();
    settings.roundTrip = std::chrono::milliseconds(10);
    settings.maxConnections = 1;
    settings.refusal = refusal;
    bench::DelayProxy proxy(settings);
    ASSERT_TRUE(proxy.listening()) << proxy.error();

    FileManifest manifest;
    const FetchResult result = fetchMissing(proxy.host() + "/autopatcher/2", manifest);
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(result.failedDownloads, 0) << causeLine(result.cause);
    expectAllInPlace();
    // It did try a second connection, and went on with one.
    EXPECT_GT(proxy.connectionsRefused(), 0);
    EXPECT_EQ(engine.snapshot().filesDone, static_cast<std::int32_t>(game.size() - 1));
  }
}

}  // namespace
}  // namespace duskmere
