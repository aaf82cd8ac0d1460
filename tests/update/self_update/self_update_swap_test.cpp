#include "update/self_update_swap.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "platform/flush_testing.h"
#include "platform/process.h"
#include "support/child_process.h"
#include "support/temp_folder.h"
#include "update/self_update_leftovers.h"
#include "update/self_update_worker.h"

namespace duskmere {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test::readFile;
using test::writeFile;

// A launcher that says which one it is on its last line, so that only a whole file does.
std::string launcher(const std::string& name) {
  std::string text = "#!/bin/sh\n";
  for (int i = 0; i < 4000; ++i)
    text += "# " + std::string(98, name[0]) + "\n";
  return text + "echo " + name + " > \"$1\"\n";
}

const std::string kOld = launcher("old");
const std::string kNew = launcher("new");

// What the launcher at `executable` says when started, or "" when it does not start or end.
std::string startAndAsk(const fs::path& executable) {
  const fs::path answer = executable.parent_path() / "answer";
  fs::remove(answer);
  const auto process = platform::startProcess({executable, {answer.string()}}, {});
  if (!process || platform::waitForProcess(*process) != 0)
    return "";
  return readFile(answer);
}

// Download, executable, backup: says "b" as the swap begins and "e" once it has ended.
constexpr char kSwapBody[] = "launcher-swap";
const test::ChildBodyRegistration swapBody(kSwapBody, [](const test::ChildArguments& arguments) {
  test::reportToParent("b");
  const bool swapped = swapInLauncher(arguments.at(0), arguments.at(1), arguments.at(2)).ok();
  test::reportToParent("e");
  return std::string(swapped ? "" : "|the swap failed");
});

struct Bench {
  test::TempFolder folder;
  fs::path executable = folder / "DuskmereAutopatcher";
  fs::path download = folder / kLauncherDownloadName;
  fs::path backup = folder / kLauncherBackupName;

  Bench() {
    writeFile(executable, kOld);
    ::chmod(executable.c_str(), 0755);
    writeFile(download, kNew);
  }

  // Swaps in a child that is killed `delay` after it begins (never, when negative); the time
  // the swap took when it was not killed.
  Clock::duration swapInChild(Clock::duration delay) const {
    test::ChildProcess child(kSwapBody, {download.string(), executable.string(), backup.string()});
    const bool begun = child.awaitReport(1) == "b";
    const auto began = Clock::now();
    if (begun && delay >= Clock::duration::zero()) {
      // The moment of the kill is what the test varies; no outcome waits on it.
      std::this_thread::sleep_for(delay);
      child.kill();
      return {};
    }
    const bool ended = child.awaitReport(2) == "be";
    const auto took = Clock::now() - began;
    const test::ChildOutcome outcome = child.finish();
    EXPECT_TRUE(ended && outcome.exitCode == 0) << outcome.report;
    return took;
  }

  // Which step the swap had reached, judged by the files.
  std::string step() const {
    const bool kept = fs::exists(backup);
    const bool downloaded = fs::exists(download);
    const std::string running = readFile(executable);
    if (!kept && downloaded && running == kOld)
      return "not begun";
    if (kept && downloaded && running == kOld && readFile(backup) == kOld)
      return "old kept";
    if (kept && !downloaded && running == kNew && readFile(backup) == kOld)
      return "swapped";
    return "unexpected";
  }
};

TEST(LauncherSwap, KeepsTheOldLauncherAndPutsItBack) {
  Bench bench;
  ASSERT_TRUE(swapInLauncher(bench.download, bench.executable, bench.backup).ok());
  EXPECT_EQ(bench.step(), "swapped");
  EXPECT_EQ(startAndAsk(bench.executable), "new\n");

  EXPECT_FALSE(restoreLauncher(bench.backup, bench.executable));
  EXPECT_EQ(startAndAsk(bench.executable), "old\n");
  EXPECT_FALSE(fs::exists(bench.backup));
}

// The new launcher's data reaches the disk before its name takes the executable's place, and
// the folder's new entry after.
TEST(LauncherSwap, FlushesTheNewLauncherBeforeRenamingItAndTheFolderAfter) {
  Bench bench;
  std::vector<std::string> flushes;
  platform::setFlushWatchForTesting([&](const fs::path& path) {
    const bool renamed = readFile(bench.executable) == kNew && !fs::exists(bench.download);
    flushes.push_back(path.filename().string() + (renamed ? " after" : " before") + " the rename");
  });
  const SwapResult result = swapInLauncher(bench.download, bench.executable, bench.backup);
  platform::setFlushWatchForTesting({});
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(flushes, (std::vector<std::string>{
                         bench.download.filename().string() + " before the rename",
                         bench.folder.path().filename().string() + " after the rename"}));
}

TEST(LauncherSwap, AReplacementThatCannotBePutInPlaceLeavesTheOldLauncherAndNoBackup) {
  Bench bench;
  const SwapResult result =
      swapInLauncher(bench.folder / "not downloaded", bench.executable, bench.backup);
  EXPECT_EQ(result.failure, SwapFailure::NotMovedIntoPlace);
  EXPECT_EQ(result.error, std::errc::no_such_file_or_directory) << result.error.message();
  EXPECT_EQ(bench.step(), "not begun");
  EXPECT_EQ(startAndAsk(bench.executable), "old\n");
}

// Killed at any moment, the swap leaves a whole launcher, old or new, at the executable's path;
// the next start's clean-up removes what is left over.
TEST(LauncherSwap, AKillAtAnyMomentLeavesALauncherThatStarts) {
  Clock::duration swapTime{};
  for (int i = 0; i < 3; ++i) {
    Bench bench;
    swapTime = std::max(swapTime, bench.swapInChild(Clock::duration(-1)));
    ASSERT_EQ(bench.step(), "swapped");
  }

  std::mt19937 random(15);
  std::uniform_int_distribution<Clock::rep> delays(0, swapTime.count() * 6 / 5);
  std::set<std::string> reached;
  int trials = 0;
  for (; trials < 600 && (trials < 60 || reached.size() < 3); ++trials) {
    Bench bench;
    // Now and then at once, so that the very first step is hit too.
    bench.swapInChild(Clock::duration(trials % 8 == 0 ? 0 : delays(random)));
    const std::string step = bench.step();
    reached.insert(step);
    ASSERT_NE(step, "unexpected") << "trial " << trials;
    const std::string answer = startAndAsk(bench.executable);
    ASSERT_TRUE(answer == "old\n" || answer == "new\n") << "trial " << trials << ", " << step;

    cleanupSelfUpdateLeftovers(bench.folder.path());
    EXPECT_FALSE(fs::exists(bench.backup));
    EXPECT_FALSE(fs::exists(bench.download));
    ASSERT_EQ(startAndAsk(bench.executable), answer);
  }
  EXPECT_EQ(reached, (std::set<std::string>{"not begun", "old kept", "swapped"}))
      << trials << " trials, a swap takes "
      << std::chrono::duration_cast<std::chrono::microseconds>(swapTime).count() << " us";
}

}  // namespace
}  // namespace duskmere
