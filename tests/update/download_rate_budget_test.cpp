#include "update/download_rate_budget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "config/download_rate_limit.h"
#include "support/wait.h"
#include "update/support/transport_fixture.h"

namespace duskmere {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = DownloadRateBudget::Clock;

constexpr std::int64_t kMiB = 1048576;

// A receiver on a fake clock: blocks arrive over a network of a given speed, and after each
// the receiver waits as long as the budget says.
struct Receiver {
  DownloadRateBudget budget;
  Clock::time_point now{};
  std::int64_t total = 0;
  std::vector<std::pair<Clock::time_point, std::int64_t>> received;  // time, bytes so far

  void file(std::int64_t size, std::int64_t networkBytesPerSecond,
            const std::function<std::int64_t()>& cap) {
    now += 2ms;  // the request
    while (size > 0) {
      const std::int64_t block = std::min<std::int64_t>(size, 16384);
      now += std::chrono::nanoseconds(block * 1'000'000'000 / networkBytesPerSecond);
      total += block;
      size -= block;
      received.emplace_back(now, total);
      now += budget.take(block, cap(), now);
    }
  }

  // The most bytes received within any `window` (both ends included) that lies within
  // [from, until].
  std::int64_t worst(Clock::duration window, Clock::time_point from = {},
                     Clock::time_point until = Clock::time_point::max()) const {
    std::int64_t most = 0;
    std::size_t first = 0;
    for (std::size_t last = 0; last < received.size() && received[last].first <= until; ++last) {
      const Clock::time_point start = std::max(from, received[last].first - window);
      while (first <= last && received[first].first < start)
        ++first;
      if (first > last)
        continue;
      const std::int64_t before = first == 0 ? 0 : received[first - 1].second;
      most = std::max(most, received[last].second - before);
    }
    return most;
  }
};

// Sizes a game's files come in: tiny ones, ones below and above one block, and big ones.
const std::vector<std::int64_t> kMixedSizes = {200,     1024,     16385,  40 * 1024, 3 * kMiB,
                                               700'000, 5'000,    kMiB,   12,        250'000,
                                               65'536,  2 * kMiB, 90'000, 333};

TEST(DownloadRateBudgetTest, MixedFilesStayWithinTheCapOverEveryWindow) {
  struct Case {
    const char* name;
    std::int64_t cap;
    std::int64_t network;
  };
  for (const Case& c : {Case{"1 MiB/s on a fast line", kMiB, 100 * kMiB},
                        Case{"5 MiB/s on a fast line", 5 * kMiB, 100 * kMiB},
                        Case{"1 MiB/s on a line barely faster", kMiB, kMiB * 11 / 10}}) {
    SCOPED_TRACE(c.name);
    Receiver receiver;
    const auto cap = [&] { return c.cap; };
    Clock::duration paused{};
    while (receiver.now < Clock::time_point{} + 60s) {
      for (std::int64_t size : kMixedSizes)
        receiver.file(size, c.network, cap);
      // The player pauses for half a minute once: nothing may be saved up for afterwards.
      if (paused == Clock::duration::zero()) {
        receiver.now += 30s;
        paused = 30s;
      }
    }
    EXPECT_LE(receiver.worst(10s), c.cap * 10 * 105 / 100);
    EXPECT_LE(receiver.worst(1s), c.cap * 115 / 100);
    // A cap, not a crawl: the time spent downloading was used at close to the cap.
    const double seconds =
        std::chrono::duration<double>(receiver.now - Clock::time_point{} - paused).count();
    EXPECT_GE(static_cast<double>(receiver.total) / seconds, std::min(c.cap, c.network) * 0.9);
  }
}

TEST(DownloadRateBudgetTest, ANewCapAppliesToTheNextBlock) {
  Receiver receiver;
  const Clock::time_point changeAt = Clock::time_point{} + 20s;
  const Clock::time_point liftAt = Clock::time_point{} + 40s;
  const auto cap = [&]() -> std::int64_t {
    return receiver.now < changeAt ? 5 * kMiB : receiver.now < liftAt ? kMiB : 0;
  };
  while (receiver.now < Clock::time_point{} + 50s) {
    for (std::int64_t size : kMixedSizes)
      receiver.file(size, 100 * kMiB, cap);
  }
  EXPECT_LE(receiver.worst(10s, {}, changeAt), 5 * kMiB * 10 * 105 / 100);
  // From the change on, the lower cap holds within a second and over every window after it.
  EXPECT_LE(receiver.worst(1s, changeAt + 1s, liftAt), kMiB * 115 / 100);
  EXPECT_LE(receiver.worst(10s, changeAt + 1s, liftAt), kMiB * 10 * 105 / 100);
  // Lifted, nothing waits: the rest goes as fast as the line and the requests allow.
  EXPECT_GE(receiver.worst(1s, liftAt), 50 * kMiB);
}

// The budget in the transfers themselves, against a real server on loopback.
class DownloadRateCapTest : public test::TransportTest {};

TEST_F(DownloadRateCapTest, TheCapHoldsAcrossManySmallTransfers) {
  // Each file is smaller than what libcurl lets through before its own cap starts to act.
  constexpr int kFiles = 48;
  constexpr std::size_t kSize = 32 * 1024;
  // Names appended rather than "f" + ...: GCC 12 warns falsely about that form (-Wrestrict).
  const auto nameOf = [](int i) { return std::string("f").append(std::to_string(i)); };
  for (int i = 0; i < kFiles; ++i)
    test::writeFile(site / nameOf(i), test::patternedBytes(kSize));
  setDownloadRateLimit(kMiB);
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = nameOf(i);
    if (i % 4 == 3) {
      std::string body;
      ASSERT_TRUE(downloadToMemory(url("/" + name), body));
    } else {
      ASSERT_EQ(downloadToFile(url("/" + name), downloads / name, nullptr, nullptr, 0),
                DownloadResult::Ok);
    }
  }
  // 1.5 MiB at 1 MiB/s; less than 1.4 s means some of it came through uncapped.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1400ms);
}

TEST_F(DownloadRateCapTest, ANewCapAppliesToTheRunningDownload) {
  const std::size_t size = 3 * kMiB;
  test::writeFile(site / "big.bin", test::patternedBytes(size));
  struct Case {
    const char* name;
    std::int64_t capBefore;
    std::int64_t capAfter;
    bool slower;
  };
  for (const Case& c : {Case{"lowered", 8 * kMiB, kMiB, true}, Case{"lifted", kMiB, 0, false}}) {
    SCOPED_TRACE(c.name);
    setDownloadRateLimit(c.capBefore);
    std::atomic<std::int64_t> fileProgress{0};
    DownloadResult result = DownloadResult::Failed;
    std::thread transfer([&] {
      result = downloadToFile(url("/big.bin"), downloads / "big.bin", &fileProgress, nullptr, 0);
    });
    EXPECT_TRUE(test::waitUntil([&] { return fileProgress.load() >= 256 * 1024; }));
    setDownloadRateLimit(c.capAfter);
    const auto changed = std::chrono::steady_clock::now();
    transfer.join();
    const auto rest = std::chrono::steady_clock::now() - changed;
    EXPECT_EQ(result, DownloadResult::Ok);
    EXPECT_EQ(fs::file_size(downloads / "big.bin"), size);
    // The remaining 2.75 MiB: lowered, about 2.75 s where the first cap would have needed a
    // third of a second; lifted, far less than the 2.75 s the first cap would have taken.
    if (c.slower) {
      EXPECT_GE(rest, 2s);
    } else {
      EXPECT_LT(rest, 1500ms);
    }
  }
}

}  // namespace
}  // namespace duskmere
