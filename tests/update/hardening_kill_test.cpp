// Install and update runs killed at random moments: whatever moment a run dies at, the next run
// completes the folder, and the folder then holds exactly the published files.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "update/file_fetch.h"
#include "update/support/engine_child.h"
#include "update/support/run_bench.h"
#include "update/transfer_window.h"

namespace duskmere {
namespace {

using test::GameFiles;

const GameFiles kBase50 = {{"Duskmere.exe", "game 50"},
                           {"data/a.pak", test::incompressibleBytes(300000, 1)},
                           {"data/b.pak", std::string(400000, 'b')},
                           {"data/maps/c.map", test::incompressibleBytes(100000, 2)},
                           {"readme.txt", "welcome"}};
const GameFiles kVersion57 = {{"Duskmere.exe", "game 57"},
                              {"data/a.pak", test::incompressibleBytes(300000, 3)},
                              {"data/b.pak", std::string(400000, 'b')},
                              {"data/maps/c.map", test::incompressibleBytes(120000, 4)},
                              {"data/new.pak", test::incompressibleBytes(200000, 5)},
                              {"readme.txt", "welcome"}};

TEST(HardeningKillTest, RunsKilledAtRandomMomentsLeaveAFolderTheNextRunCompletes) {
  test::RunBench bench;
  bench.host.publishFiles(50, kBase50, true);
  bench.host.publishFiles(57, kVersion57);
  bench.host.publishLatest(57, 50);

  // Every run in a child of its own, so that the runs' connections and engines die with it.
  const auto completeRun = [&] {
    return test::runUpdateInChild(bench.folder(), bench.host.host());
  };
  // How long an undisturbed install and update take here; the kills fall inside that span.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(completeRun().end, "6|Update complete — you are ready to play.|");
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - started);

  std::mt19937 random(20261212);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::filesystem::remove_all(bench.folder());
    // Two runs in a row killed at random moments, the second one taking over what the first
    // left.
    for (int kill = 0; kill < 2; ++kill) {
      test::ChildProcess child(test::kUpdateRunBody,
                               test::updateRunArguments(bench.folder(), bench.host.host()));
      std::this_thread::sleep_for(std::chrono::microseconds(random() % span.count()));
      child.kill();
    }
    EXPECT_EQ(completeRun().end.substr(0, 2), "6|");
    bench.expectFolderIsExactly(kVersion57);
  }
}

TEST(HardeningKillTest, ARunKilledWithEveryTransferInFlightLeavesAFolderTheNextRunCompletes) {
  GameFiles files = {{"Duskmere.exe", "game"}};
  // Small files enough for the window to open all the way, then large packages that stall
  // partway, all at once.
  const int leading = TransferWindow::kProvingPackages + kParallelTransfers;
  for (int i = 0; i < leading; ++i)
    files["a/" + std::to_string(100 + i) + ".pak"] = test::incompressibleBytes(1000, i + 1);
  for (int i = 0; i < kParallelTransfers + 2; ++i)
    files["b/" + std::to_string(100 + i) + ".pak"] = test::incompressibleBytes(90000, i + 100);
  test::RunBench bench;
  bench.host.publishFiles(57, files);
  bench.host.publishLatest(57, 0);
  bench.installFiles({{"Duskmere.exe", "game"}}, "0");
  for (int i = 0; i < kParallelTransfers + 2; ++i)
    bench.host.server().stallAfter(
        bench.host.packageRequestPath(57, "b/" + std::to_string(100 + i) + ".pak"), 30000);

  {
    test::ChildProcess child(test::kUpdateRunBody,
                             test::updateRunArguments(bench.folder(), bench.host.host()));
    ASSERT_TRUE(test::waitUntil(
        [&] { return bench.host.server().stalledAnswers() == kParallelTransfers; }));
    child.kill();
  }
  bench.host.server().clearFaults();
  EXPECT_EQ(test::runUpdateInChild(bench.folder(), bench.host.host()).end.substr(0, 2), "6|");
  bench.expectFolderIsExactly(files);
}

}  // namespace
}  // namespace duskmere
