/*
 * Tests the headless patcher in two layers. The formatting helpers are called directly: byte and
 * duration figures, the live progress line, its JSON form and the end-of-run summary. The built
 * tool is run as a child process through runPatcher or runPatcherOnTerminal against a local HTTP
 * server that holds a signed, published game. Each fixture test starts from a fresh temporary
 * folder in which SetUp has published version 50. It then drives the patcher with arguments,
 * signals and server faults, and judges it by exit code, printed text and the files left in the
 * player's folder.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "config/constants.h"
#include "config/launcher_build_stamp.h"
#include "dev_key_publishing.h"
#include "duskmere-patch/progress_line.h"
#include "duskmere-patch/run_printer.h"
#include "patch_runner.h"
#include "support/http_server.h"
#include "support/temp_folder.h"
#include "support/wait.h"
#include "update/file_fetch.h"

namespace duskmere {
namespace {

namespace fs = std::filesystem;

TEST(PatchOutput, FormatsFiguresForPeople) {
  // Sizes step by 1024: 1536 bytes prints as 1.5 KB and 3.2 × 1048576 as 3.2 MB, while values
  // under 1024 print as whole bytes.
  const std::pair<double, const char*> bytes[] = {
      {0, "0 B"}, {512, "512 B"}, {1536, "1.5 KB"}, {3.2 * 1048576, "3.2 MB"}};
  for (const auto& [value, text] : bytes)
    EXPECT_EQ(patch::formatBytes(value), text) << value;
  // Durations under an hour print as m:ss and longer ones as h:mm:ss, so 3909 s (1 h, 5 min, 9 s)
  // gives 1:05:09; a negative value is clamped to 0:00.
  const std::pair<double, const char*> durations[] = {
      {7, "0:07"}, {245, "4:05"}, {3909, "1:05:09"}, {-3, "0:00"}};
  for (const auto& [value, text] : durations)
    EXPECT_EQ(patch::formatDuration(value), text);

  ProgressSnapshot snapshot;
  snapshot.state = kStateDownloading;
  snapshot.percent = 41;
  snapshot.currentItem = "data/maps/ash_12.pak";
  // The pair gives speed and time left: 3.2 MiB per second prints as 3.2 MB/s and 42 seconds as
  // 0:42 left.
  EXPECT_EQ(patch::progressLine(snapshot, {3.2 * 1048576, 42.0}),
            "downloading   41.0%  data/maps/ash_12.pak  3.2 MB/s  0:42 left");
  snapshot.state = kStateVerifying;
  // With zero speed and no time left, both trailing figures are dropped, leaving only state,
  // percent and item.
  EXPECT_EQ(patch::progressLine(snapshot, {0, std::nullopt}),
            "verifying   41.0%  data/maps/ash_12.pak");
  // A name from the host's list never reaches the terminal as an escape sequence.
  snapshot.currentItem = "data/\x1b[2J\xC2\x9B.pak";
  // The expected text shows the byte \x1b and the pair \xC2\x9B each replaced by a single '?',
  // while the printable '[2J' passes through.
  EXPECT_EQ(patch::progressLine(snapshot, {0, std::nullopt}), "verifying   41.0%  data/?[2J?.pak");
  snapshot.currentItem = "data/maps/ash_12.pak";

  // An empty figure pair leaves speedBps out of the JSON altogether rather than writing zero.
  const auto json = nlohmann::json::parse(patch::progressJson("progress", snapshot, {}));
  EXPECT_EQ(json["state"], "verifying");
  EXPECT_FALSE(json.contains("speedBps"));
}

TEST(PatchOutput, SummarisesTheRun) {
  ProgressSnapshot snapshot;
  snapshot.filesChecked = 300;
  snapshot.filesDownloaded = 12;
  snapshot.runBytes = 10 * 1048576;
  // 10 MiB over 4 s is 2.5 MB/s; a duration under a minute prints in seconds with one decimal.
  EXPECT_EQ(patch::summaryLine(snapshot, 4),
            "checked 300 files, downloaded 12 files (10.0 MB) in "
            "4.0 s, 2.5 MB/s");
  // Past a minute the time switches to m:ss, and 10485760 B / 125 s = 83886 B/s, which prints as
  // 81.9 KB/s.
  EXPECT_EQ(patch::summaryLine(snapshot, 125),
            "checked 300 files, downloaded 12 files (10.0 MB) "
            "in 2:05, 81.9 KB/s");
  // Zero elapsed seconds still yields a rate: the expected text ends in 0 B/s.
  EXPECT_EQ(patch::summaryLine(ProgressSnapshot{}, 0),
            "checked 0 files, downloaded 0 files (0 B) in 0.0 s, 0 B/s");
}

TEST(PatchOutput, TheLiveLineIsClearedWhenTheRunEnds) {
  ProgressSnapshot snapshot;
  snapshot.state = kStateDownloading;
  snapshot.currentItem = "data/big.pak";
  // Both modes are checked: on a terminal the line is redrawn in place, into a pipe whole lines
  // are written.
  for (const bool terminal : {true, false}) {
    std::ostringstream out;
    // The third argument selects terminal mode; the second is held false in both passes.
    patch::RunPrinter printer(out, false, terminal);
    printer.stateChanged(snapshot, {});
    for (int tick = 0; tick < 4; ++tick)
      printer.tick(snapshot, {});
    printer.finish();
    const std::string text = out.str();
    if (terminal) {
      // Whatever follows starts on a cleared line, not after "downloading   0.0%".
      ASSERT_GE(text.size(), 4u);
      // \r\033[K moves to the line start and erases to its end; these must be the final four bytes
      // after finish().
      EXPECT_EQ(text.substr(text.size() - 4), "\r\033[K");
    } else {
      // Without a terminal nothing is redrawn, so no carriage return appears and the text ends on
      // a newline.
      EXPECT_EQ(text.find('\r'), std::string::npos);
      EXPECT_EQ(text.back(), '\n');
    }
  }
}

using Outcome = test::PatcherOutcome;
using test::runPatcher;
using test::runPatcherOnTerminal;

// A build folder, a host folder served over HTTP and an empty player folder, all under one
// temporary folder; members are built in declaration order, so folder exists before the paths and
// the server derived from it.
class PatchToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::writeFile(source / "Duskmere.exe", "game");
    test::writeFile(source / "data/big.pak", std::string(300000, 'x') + "tail");
    // Version 50 is published as both the base package and the game package, and the latest record
    // names 50 for both, so a fresh install has something to fetch.
    publish(source, 50, true);
    publish(source, 50, false);
    test::publishLatestWithDevKey(root, 50, 50);
  }
  void publish(const fs::path& folder, int version, bool base) {
    // Publishes with the development key; `base` chooses the base package over the game package.
    test::publishFilesWithDevKey(folder, root, version, base);
  }
  test::TempFolder folder;
  fs::path source = folder / "build";
  fs::path root = folder / "host" / "autopatcher";
  fs::path game = folder / "player" / "Duskmere";
  // The server's document root is the host folder, so files under root are fetched below
  // /autopatcher/.
  test::TestHttpServer server{folder / "host"};
};

TEST_F(PatchToolTest, InstallsThenFindsNothingToDoAndRepairs) {
  auto first = runPatcher({"--game-path", game.string(), "--update-host", server.host()});
  EXPECT_EQ(first.exitCode, 0) << first.output;
  EXPECT_NE(first.output.find("Installation complete — you are ready to play."), std::string::npos)
      << first.output;
  EXPECT_EQ(test::readFile(game / "data/big.pak"), test::readFile(source / "data/big.pak"));

  // A second run on an installed, current folder exits 0 with nothing to do.
  auto second = runPatcher({"--game-path", game.string(), "--update-host", server.host()});
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_NE(second.output.find("Latest version installed"), std::string::npos);

  // Damaging the installed file gives --repair something to restore.
  test::writeFile(game / "data/big.pak", "damaged");
  auto repair = runPatcher(
      {"--repair", "--json", "--game-path", game.string(), "--update-host", server.host()});
  EXPECT_EQ(repair.exitCode, 0) << repair.output;
  std::istringstream lines(repair.output);
  std::string line;
  nlohmann::json last;
  // parse throws on any line that is not JSON, failing the test; the loop keeps only the final
  // event.
  while (std::getline(lines, line)) {
    last = nlohmann::json::parse(line);  // every line is one JSON object
  }
  // The run's last event reports the ready state with the update-complete message.
  EXPECT_EQ(last["event"], "state");
  EXPECT_EQ(last["state"], "ready");
  EXPECT_EQ(last["message"], "Update complete — you are ready to play.");
  EXPECT_EQ(test::readFile(game / "data/big.pak"), test::readFile(source / "data/big.pak"));
}

// The patcher updates the game: a newer launcher on the host is the launcher's business.
TEST_F(PatchToolTest, ANewerPublishedLauncherDoesNotHoldTheGameBack) {
  const fs::path launcher = folder / "launcher";
  // A launcher file stamped one build above this build's own launcher number.
  test::writeFile(launcher, "#!/bin/sh\n# " + launcherBuildStamp(kLauncherVersion + 1) + "\n");
  test::publishLatestWithDevKey(root, 50, 50, launcher, kLauncherVersion + 1);

  // Exit 0 and a full install show that the newer launcher neither blocks nor fails the game
  // update.
  auto run = runPatcher({"--game-path", game.string(), "--update-host", server.host()});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("Installation complete — you are ready to play."), std::string::npos)
      << run.output;
  EXPECT_EQ(test::readFile(game / "data/big.pak"), test::readFile(source / "data/big.pak"));
}

TEST_F(PatchToolTest, ReportsErrorsAndBadUsageByExitCode) {
  // An unreachable host ends with exit code 1, a headline, and a message naming the host.
  auto unreachable = runPatcher({"--game-path", game.string(), "--update-host", "127.0.0.1:1"});
  EXPECT_EQ(unreachable.exitCode, 1);
  EXPECT_NE(unreachable.output.find("CANNOT REACH UPDATE SERVER"), std::string::npos);
  EXPECT_NE(unreachable.output.find("Could not load the version info from 127.0.0.1:1."),
            std::string::npos);

  // Usage errors all end with exit code 2: an unknown option, an option missing its value, and a
  // host given with a scheme.
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--bogus"},
                                                    {"--game-path"},
                                                    {"--update-host", "http://127.0.0.1:8080"}}) {
    EXPECT_EQ(runPatcher(arguments).exitCode, 2) << arguments[0];
  }
  // --help is not an error and exits 0.
  EXPECT_EQ(runPatcher({"--help"}).exitCode, 0);
}

TEST_F(PatchToolTest, InterruptStopsCleanlyAndTheNextRunResumes) {
  // Bytes that do not compress, so that the package is large enough to come through a package
  // file, which the next run resumes; a small package starts over instead.
  std::string big(2 * kInMemoryPackageBytes, '\0');
  // A fixed seed makes every run write the same bytes; each byte takes the low 8 bits of one draw.
  std::mt19937 random(1);
  for (char& byte : big)
    byte = static_cast<char>(random() & 0xFF);
  test::writeFile(source / "data/big.pak", big);
  // Republishing over SetUp's version 50 puts the large file into both packages.
  publish(source, 50, true);
  publish(source, 50, false);
  test::publishLatestWithDevKey(root, 50, 50);
  // The server sends the first 100 bytes of this package and then holds the connection.
  server.stallAfter("/autopatcher/base/50/files/data/big.pak.gz", 100);
  const auto interrupted =
      runPatcher({"--game-path", game.string(), "--update-host", server.host()}, [&](pid_t pid) {
        // Interrupted once the host has sent the first 100 bytes of the package and waits:
        // they are on the patcher's side of the loopback connection, so the next run has a
        // part to resume.
        EXPECT_TRUE(test::waitUntil([&] { return server.stalledAnswers() > 0; }));
        ::kill(pid, SIGINT);
      });
  // Exit code 130 is 128 plus SIGINT's number 2, and the partial package of exactly 100 bytes
  // stays on disk.
  EXPECT_EQ(interrupted.exitCode, 130) << interrupted.output;
  EXPECT_EQ(fs::file_size(game / "data/big.pak.gz"), 100u);

  // With the stall removed, the next run can fetch the rest.
  server.clearFaults();
  const auto resumed = runPatcher({"--game-path", game.string(), "--update-host", server.host()});
  EXPECT_EQ(resumed.exitCode, 0) << resumed.output;
  bool rangeSent = false;
  // The last request for the package that carried a Range header decides: it must have been
  // answered with 206 Partial Content.
  for (const auto& request : server.requests()) {
    if (request.path.find("big.pak.gz") != std::string::npos && !request.range.empty()) {
      rangeSent = request.status == 206;
    }
  }
  EXPECT_TRUE(rangeSent);
  // The resumed file must match the source byte for byte.
  EXPECT_EQ(test::readFile(game / "data/big.pak"), test::readFile(source / "data/big.pak"));
}

TEST_F(PatchToolTest, ASecondPatcherOnTheSameFolderEndsAtOnceWithItsOwnExitCode) {
  // Stalling the package keeps the first patcher busy in the folder while the second one starts.
  server.stallAfter("/autopatcher/base/50/files/data/big.pak.gz", 100);
  const auto packageRequests = [&] {
    std::size_t count = 0;
    for (const auto& request : server.requests())
      count += request.path.find("big.pak.gz") != std::string::npos ? 1 : 0;
    return count;
  };
  Outcome second;
  const auto first =
      runPatcher({"--game-path", game.string(), "--update-host", server.host()}, [&](pid_t pid) {
        // Waits until the first patcher has asked for the package, so it is already holding the
        // folder.
        EXPECT_TRUE(test::waitUntil([&] { return packageRequests() > 0; }));
        // This run completes before the first is interrupted, so it must end at once with exit
        // code 3 rather than wait.
        second = runPatcher({"--game-path", game.string(), "--update-host", server.host()});
        ::kill(pid, SIGINT);
      });
  EXPECT_EQ(first.exitCode, 130) << first.output;
  EXPECT_EQ(second.exitCode, 3) << second.output;
  EXPECT_NE(second.output.find("GAME FOLDER IN USE"), std::string::npos) << second.output;
  // A single request for the package shows that the second patcher fetched nothing.
  EXPECT_EQ(packageRequests(), 1u);

  server.clearFaults();
  // After the interrupt the folder is free again, and a third run finishes the install.
  const auto third = runPatcher({"--game-path", game.string(), "--update-host", server.host()});
  EXPECT_EQ(third.exitCode, 0) << third.output;
  EXPECT_EQ(test::readFile(game / "data/big.pak"), test::readFile(source / "data/big.pak"));
}

TEST_F(PatchToolTest, AnInstallEndingWithASmallUpdateLeavesNoStaleFigureAndSummarises) {
  // Version 51 changes only Duskmere.exe and is published as a game package over base 50.
  test::writeFile(source / "Duskmere.exe", "game, patched");
  publish(source, 51, false);
  test::publishLatestWithDevKey(root, 51, 50);

  // On a pseudo-terminal the live progress line is drawn, so its clearing can be checked.
  const auto run =
      runPatcherOnTerminal({"--game-path", game.string(), "--update-host", server.host()});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(test::readFile(game / "Duskmere.exe"), "game, patched");
  // The terminal turns "\n" into "\r\n".
  const auto summary = run.output.find("checked ");
  ASSERT_NE(summary, std::string::npos) << run.output;
  const std::string end = run.output.substr(summary);
  // Nothing after the summary mentions downloading, so no stale progress figure is left after it.
  EXPECT_EQ(end.find("downloading"), std::string::npos) << end;
  EXPECT_NE(end.find("checked 4 files, downloaded 3 files ("), std::string::npos) << end;
  EXPECT_NE(end.find("\r\nUpdate complete"), std::string::npos) << end;
  // Nothing but the summary shares the line the live progress was drawn on.
  const auto lastClear = run.output.rfind("\r\033[K");
  ASSERT_NE(lastClear, std::string::npos);
  // \r\033[K is four bytes long, so the summary must start exactly where the last clear ends.
  EXPECT_EQ(lastClear + 4, summary) << run.output;
}

}  // namespace
}  // namespace duskmere
