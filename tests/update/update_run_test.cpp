/*
 * Runs whole update runs against an update host on loopback and checks what each run leaves
 * behind. RunBench holds a temporary game folder, the host and an engine aimed at it. Its run()
 * records every message the engine posts, runs runUpdate, then reads the engine's final snapshot.
 * Each test publishes a version record and file lists on the host, lays out the folder, runs one
 * or more times, and checks the final state and texts, the order of posted states, which package
 * paths were requested (with their ranges) and the files on disk. Some runs happen in a child
 * process so that a file size limit, dropped root rights or a kill can take effect.
 */
#include "update/update_run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "platform/files.h"
#include "update/file_fetch.h"
#include "update/installed_version.h"
#include "update/signed_document.h"
#include "update/support/engine_child.h"
#include "update/support/engine_host.h"

namespace duskmere {
namespace {

using test::GameFiles;
using test::readFile;
using test::writeFile;

// Base 50 is what a fresh install starts from; 57 changes the executable and one pack and
// adds another.
const GameFiles kBase50 = {{"Duskmere.exe", "game executable 50"},
                           {"data/a.pak", std::string(3000, 'a')},
                           {"data/b.pak", test::incompressibleBytes(60000, 5)},
                           {"readme.txt", "welcome to Duskmere"}};
// Against kBase50, b.pak and readme.txt are byte for byte the same, so an update from 50 should
// fetch only the executable, a.pak and new.pak.
const GameFiles kVersion57 = {{"Duskmere.exe", "game executable 57"},
                              {"data/a.pak", std::string(3500, 'A')},
                              {"data/b.pak", test::incompressibleBytes(60000, 5)},
                              {"data/new.pak", test::incompressibleBytes(2000, 6)},
                              {"readme.txt", "welcome to Duskmere"}};

// The first three fields come from the engine's snapshot after the run; states and messages are
// everything the engine posted during it, in order.
struct RunOutcome {
  std::int32_t state = 0;
  std::string message;
  std::string detail;
  std::vector<std::int32_t> states;
  std::vector<AppMessage> messages;
};

// A game folder, an update host on loopback and an engine pointed at it.
struct RunBench {
  std::filesystem::path folder() const { return game.path() / "Duskmere"; }

  // ostrel.ini holds the installed version as plain text. The tests write "50", "57", "0057" or
  // "0" into it, and a run that fails partway leaves "0" in it.
  void installFiles(const GameFiles& files, const std::string& versionFile) {
    test::writeGameFiles(folder(), files);
    writeFile(folder() / "ostrel.ini", versionFile);
  }

  // The recorder is connected before runUpdate so the first posted state is captured. The target
  // is cleared afterwards because posted is destroyed on return and must no longer receive
  // messages.
  RunOutcome run(bool repair = false) {
    test::PostedMessages posted;
    posted.connect(engine);
    runUpdate(engine, folder(), repair);
    engine.setMessageTarget({});
    const ProgressSnapshot snapshot = engine.snapshot();
    return {snapshot.state, snapshot.message, snapshot.detail, posted.states(), posted.messages()};
  }

  // Keeps only requests under listPart + "/files/" and strips everything up to and including
  // "/files/" (7 characters). For example, "/base/50/files/data/a.pak.gz" gives "data/a.pak.gz".
  // The order is the order returned by requestsFor.
  std::vector<std::string> fetchedPackages(const std::string& listPart) {
    std::vector<std::string> paths;
    for (const auto& request : host.requestsFor(listPart + "/files/"))
      paths.push_back(request.path.substr(request.path.find("/files/") + 7));
    return paths;
  }

  // Checks only the listed files. Each must hold exactly its contents, with no package file left
  // beside it. Extra files in the folder are not looked at.
  void expectFolderHolds(const GameFiles& files) {
    for (const auto& [path, contents] : files) {
      EXPECT_EQ(readFile(folder() / path), contents) << path;
      EXPECT_FALSE(std::filesystem::exists(packagePathOf(folder(), path))) << path;
    }
  }

  test::TempFolder game;
  test::EngineHost host;
  // Must stay declared after host, because members are built in declaration order and the engine
  // is built from host.host().
  UpdateEngine engine{host.host()};
};

struct OutcomeCase {
  const char* name;
  std::function<void(RunBench&)> arrange;
  bool repair;
  std::int32_t state;
  std::string message;
  // The test replaces only the first "%H". Each detail text here has at most one.
  std::string detail;  // "%H" stands for the update host
};

// The count treats every state numbered from kStateError up as final. The ready outcomes pass only
// if kStateReady also lies in that range, so this checks that exactly one final state is posted in
// every case.
TEST(UpdateRunTest, EveryOutcomeEndsInOneFinalStateWithItsTexts) {
  const std::string kNotTrusted =
      "%H sent update information that does not verify, so the launcher refused it. Nothing was "
      "changed; try again later.";
  const OutcomeCase cases[] = {
      {"the host has no version record", [](RunBench&) {}, false, kStateError,
       "UPDATE SERVER IS MISSING FILES",
       "%H is missing files the launcher needs. Your connection is fine — try again later."},
      {"the record's signature does not verify",
       [](RunBench& t) {
         t.host.publishLatest(57, 50);
         // A 256-byte signature of filler replaces the real one, so the record is served intact
         // but fails to verify.
         writeFile(t.host.root() / "latest.sig", std::string(256, 's'));
       },
       false, kStateError, "UPDATE DATA NOT TRUSTED", kNotTrusted},
      {"the record has no usable game version",
       [](RunBench& t) { t.host.publishRecord("game_version=none\nbase_version=50\n"); }, false,
       kStateError, "UPDATE DATA NOT TRUSTED", kNotTrusted},
      {"no game, no base package, no interrupted install",
       [](RunBench& t) { t.host.publishRecord("game_version=57\nbase_version=0\n"); }, false,
       kStateError, "INSTALLER NOT READY",
       "The game files are not available to install right now. Please retry in a moment, or "
       "download the full client from %H/download."},
      {"the base package list is missing", [](RunBench& t) { t.host.publishLatest(57, 50); }, false,
       kStateError, "UPDATE SERVER IS MISSING FILES",
       "%H is missing files the launcher needs. Your connection is fine — try again later."},
      {"an installed file cannot be written",
       [](RunBench& t) {
         t.host.publishLatest(57, 50);
         t.host.publishFiles(50, kBase50, true);
         // A directory inside data/a.pak turns that path into a directory, so writing the base
         // file there fails during the install phase.
         std::filesystem::create_directories(t.folder() / "data/a.pak/in the way");
       },
       false, kStateError, "INSTALL COULD NOT BE WRITTEN",
       "Some files could not be saved. Check free disk space and that the folder is writable, "
       "then retry."},
      {"an installed file cannot be downloaded",
       [](RunBench& t) {
         t.host.publishLatest(57, 50);
         t.host.publishFiles(50, kBase50, true);
         // The install phase reaches readme.txt and gets a not-found answer for its base package.
         t.host.server().notFound(t.host.packageRequestPath(50, "readme.txt", true));
       },
       false, kStateError, "UPDATE SERVER IS MISSING FILES",
       "%H is missing files the launcher needs. Your connection is fine — try again later."},
      {"the version's file list is missing",
       [](RunBench& t) {
         t.host.publishLatest(57, 50);
         // The folder is at 50 and needs 57, but no file list for 57 was published.
         t.installFiles(kBase50, "50");
       },
       false, kStateError, "UPDATE SERVER IS MISSING FILES",
       "%H is missing files the launcher needs. Your connection is fine — try again later."},
      {"an updated file cannot be written",
       [](RunBench& t) {
         t.host.publishLatest(57, 50);
         t.host.publishFiles(57, kVersion57);
         t.installFiles(kBase50, "50");
         // Same blocking trick as for the install, but for a file only version 57 adds. The
         // headline then says UPDATE rather than INSTALL.
         std::filesystem::create_directories(t.folder() / "data/new.pak/in the way");
       },
       false, kStateError, "UPDATE COULD NOT BE WRITTEN",
       "Some files could not be saved. Check free disk space and that the folder is writable, "
       "then retry."},
      {"an updated file cannot be downloaded",
       [](RunBench& t) {
         t.host.publishLatest(57, 50);
         t.host.publishFiles(57, kVersion57);
         t.installFiles(kBase50, "50");
         t.host.server().notFound(t.host.packageRequestPath(57, "data/a.pak"));
       },
       false, kStateError, "UPDATE SERVER IS MISSING FILES",
       "%H is missing files the launcher needs. Your connection is fine — try again later."},
      {"the installed version is the published one",
       [](RunBench& t) {
         t.host.publishLatest(57, 50);
         // With the version file already at the published number, the run ends without looking at
         // any file, so an empty folder is enough.
         t.installFiles({}, "57");
       },
       false, kStateReady, "Latest version installed — you are ready to play.", ""},
      {"a fresh install of the current version",
       [](RunBench& t) {
         // The latest and base versions are both 50, so the base install alone completes the run.
         t.host.publishLatest(50, 50);
         t.host.publishFiles(50, kBase50, true);
       },
       false, kStateReady, "Installation complete — you are ready to play.", ""},
      {"every file is current but the version file is not",
       [](RunBench& t) {
         t.host.publishLatest(57, 50);
         t.host.publishFiles(57, kVersion57);
         // Every file matches 57, but "0" in the version file keeps the shortcut from applying, so
         // the files are checked and found current.
         t.installFiles(kVersion57, "0");
       },
       false, kStateReady, "All files up to date — you are ready to play.", ""},
      {"a repair of an intact folder",
       [](RunBench& t) {
         t.host.publishLatest(57, 50);
         t.host.publishFiles(57, kVersion57);
         t.installFiles(kVersion57, "57");
       },
       true, kStateReady, "All files verified — your client is intact.", ""},
      {"an update from 50 to 57",
       [](RunBench& t) {
         t.host.publishLatest(57, 50);
         t.host.publishFiles(57, kVersion57);
         t.installFiles(kBase50, "50");
       },
       false, kStateReady, "Update complete — you are ready to play.", ""},
  };
  // Each case gets a fresh bench: a new folder, host and engine.
  for (const OutcomeCase& item : cases) {
    SCOPED_TRACE(item.name);
    RunBench bench;
    item.arrange(bench);

    const RunOutcome outcome = bench.run(item.repair);
    std::string detail = item.detail;
    if (const auto at = detail.find("%H"); at != std::string::npos)
      detail.replace(at, 2, bench.host.host());
    EXPECT_EQ(outcome.state, item.state);
    EXPECT_EQ(outcome.message, item.message);
    EXPECT_EQ(outcome.detail, detail);
    // An ASSERT here, so front() and back() are never called on an empty vector.
    ASSERT_FALSE(outcome.states.empty());
    EXPECT_EQ(outcome.states.front(), kStateChecking);
    EXPECT_EQ(outcome.states.back(), item.state);
    EXPECT_EQ(std::count_if(outcome.states.begin(), outcome.states.end(),
                            [](std::int32_t state) { return state >= kStateError; }),
              1);
  }
}

// Names the .gz package of each file in GameFiles iteration order, to match the request order
// checked by fetchedPackages.
std::vector<std::string> packagesOf(const GameFiles& files) {
  std::vector<std::string> packages;
  for (const auto& [path, contents] : files)
    packages.push_back(path + ".gz");
  return packages;
}

TEST(UpdateRunTest, AnEmptyFolderIsInstalledAndUpdatedInOneRunFetchingOnlyWhatDiffers) {
  RunBench bench;
  bench.host.publishLatest(57, 50);
  bench.host.publishFiles(50, kBase50, true);
  bench.host.publishFiles(57, kVersion57);

  const RunOutcome outcome = bench.run();
  EXPECT_EQ(outcome.message, "Update complete — you are ready to play.");
  // Two rounds of verifying and downloading: first the base 50 install into the empty folder, then
  // the update to 57.
  EXPECT_EQ(outcome.states,
            (std::vector<std::int32_t>{kStateChecking, kStateVerifying, kStateDownloading,
                                       kStateVerifying, kStateDownloading, kStateReady}));
  EXPECT_EQ(bench.fetchedPackages("/base/50"), packagesOf(kBase50));
  EXPECT_EQ(bench.fetchedPackages("/autopatcher/57"),
            (std::vector<std::string>{"Duskmere.exe.gz", "data/a.pak.gz", "data/new.pak.gz"}));
  bench.expectFolderHolds(kVersion57);
  EXPECT_EQ(readFile(bench.folder() / "ostrel.ini"), "57");
  EXPECT_FALSE(std::filesystem::exists(bench.folder() / ".duskmere_install_incomplete"));
  // These folders are created by the run even though no listed file lives in them.
  for (const char* made : {"screenshot", "syserr", "upload", "lib/log"})
    EXPECT_TRUE(std::filesystem::is_directory(bench.folder() / made)) << made;
  // The base files are listed first, then the file the update added.
  EXPECT_EQ(readFile(bench.folder() / "unins.ini"),
            "Duskmere.exe\ndata/a.pak\ndata/b.pak\nreadme.txt\ndata/new.pak\n");

  // runBytes counts compressed package bytes across both phases: all four base packages plus the
  // three update packages.
  std::int64_t packageBytes = 0;
  for (const auto& [path, contents] : kBase50)
    packageBytes += std::filesystem::file_size(bench.host.packageFile(50, path, true));
  for (const char* path : {"Duskmere.exe", "data/a.pak", "data/new.pak"})
    packageBytes += std::filesystem::file_size(bench.host.packageFile(57, path));
  const ProgressSnapshot snapshot = bench.engine.snapshot();
  EXPECT_EQ(snapshot.runBytes, packageBytes);
  // filesDone is 3, matching the update phase's three packages rather than the seven fetched over
  // the whole run.
  EXPECT_EQ(snapshot.filesDone, 3);
  EXPECT_EQ(snapshot.version, 57);
  std::int64_t gameBytes = 0;
  // installedBytes is the uncompressed size of version 57: 18 + 3500 + 60000 + 2000 + 19 = 65537
  // bytes.
  for (const auto& [path, contents] : kVersion57)
    gameBytes += std::int64_t(contents.size());
  EXPECT_EQ(snapshot.installedBytes, gameBytes);
}

TEST(UpdateRunTest, AnInstallWhoseBaseIsAlreadyCurrentEndsUpToDate) {
  RunBench bench;
  bench.host.publishLatest(57, 50);
  // The base package list already carries 57's contents, so after the install nothing differs from
  // 57.
  bench.host.publishFiles(50, kVersion57, true);
  bench.host.publishFiles(57, kVersion57);
  EXPECT_EQ(bench.run().message, "All files up to date — you are ready to play.");
  EXPECT_TRUE(bench.fetchedPackages("/autopatcher/57").empty());
  bench.expectFolderHolds(kVersion57);
}

TEST(UpdateRunTest, AnInterruptedInstallIsTakenUpAgainFromTheBasePackage) {
  RunBench bench;
  bench.host.publishLatest(57, 50);
  bench.host.publishFiles(50, kBase50, true);
  bench.host.publishFiles(57, kVersion57);
  // The executable came first; the marker says the rest never arrived.
  test::writeGameFiles(bench.folder(), {{"Duskmere.exe", kBase50.at("Duskmere.exe")}});
  writeFile(bench.folder() / ".duskmere_install_incomplete", "1");

  EXPECT_EQ(bench.run().message, "Update complete — you are ready to play.");
  EXPECT_EQ(bench.fetchedPackages("/base/50"),
            (std::vector<std::string>{"data/a.pak.gz", "data/b.pak.gz", "readme.txt.gz"}));
  bench.expectFolderHolds(kVersion57);
  EXPECT_FALSE(std::filesystem::exists(bench.folder() / ".duskmere_install_incomplete"));
}

TEST(UpdateRunTest, TheInstalledVersionShortcutsAndARepairChecksAndRewritesTheVersionFile) {
  RunBench bench;
  bench.host.publishLatest(57, 50);
  bench.host.publishFiles(57, kVersion57);
  // "0057" reads as 57, so the installed version matches the published one.
  bench.installFiles(kVersion57, "0057");

  EXPECT_EQ(bench.run().message, "Latest version installed — you are ready to play.");
  // The shortcut fetches nothing but the record and its signature.
  EXPECT_EQ(bench.host.requestedPaths(),
            (std::vector<std::string>{"/autopatcher/latest.txt", "/autopatcher/latest.sig"}));
  EXPECT_EQ(bench.engine.snapshot().version, 57);
  // No file list was fetched, yet the installed size is known from the folder's own record.
  writeFile(bench.folder() / "unins.ini", "Duskmere.exe\ndata/a.pak\n");
  bench.run();
  EXPECT_EQ(
      bench.engine.snapshot().installedBytes,
      std::int64_t(kVersion57.at("Duskmere.exe").size() + kVersion57.at("data/a.pak").size()));

  // A repair ignores the shortcut. It fetches the checksum list and, with every file matching,
  // requests no package. It also rewrites "0057" as "57".
  EXPECT_EQ(bench.run(true).message, "All files verified — your client is intact.");
  EXPECT_EQ(readFile(bench.folder() / "ostrel.ini"), "57");
  // One request over the bench's whole life, so the two earlier runs never fetched the checksum
  // list.
  EXPECT_EQ(bench.host.requestsFor("/autopatcher/57/checksums.txt").size(), 1u);
  EXPECT_TRUE(bench.host.requestsFor("/files/").empty());
}

// Only the Linux keys count. The case named as this build publishes 212, and only 213 is offered.
// An offer ends the run right after checking, even when the record has no usable game version.
TEST(UpdateRunTest, ANewerLauncherIsOfferedBeforeAnyGameFileIsLookedAt) {
  struct LauncherCase {
    const char* name;
    std::function<void(RunBench&)> publish;
    bool offered;
  };
  const LauncherCase cases[] = {
      {"a Linux launcher 213 with a game update",
       [](RunBench& b) { b.host.publishLatest(57, 50, 213); }, true},
      {"a Linux launcher 213 and no usable game version",
       [](RunBench& b) { b.host.publishRecord("launcher_version_linux=213\n"); }, true},
      {"only the Windows launcher is newer",
       [](RunBench& b) { b.host.publishRecord("game_version=57\nlauncher_version=213\n"); }, false},
      {"the Linux launcher is this build",
       [](RunBench& b) { b.host.publishRecord("game_version=57\nlauncher_version_linux=212\n"); },
       false},
  };
  for (const LauncherCase& item : cases) {
    SCOPED_TRACE(item.name);
    RunBench bench;
    bench.installFiles(kVersion57, "57");
    item.publish(bench);

    const RunOutcome outcome = bench.run();
    const SelfUpdateRequest offer = bench.engine.offeredLauncherUpdate();
    const bool posted =
        std::count(outcome.messages.begin(), outcome.messages.end(), WM_APP_LAUNCHER_UPDATE) == 1;
    EXPECT_EQ(posted, item.offered);
    if (item.offered) {
      EXPECT_EQ(outcome.states, (std::vector<std::int32_t>{kStateChecking}));
      EXPECT_EQ(offer.version, 213);
      // Offering the launcher comes before any game file is checked, so no checksum list is
      // requested.
      EXPECT_TRUE(bench.host.requestsFor("checksums").empty());
    } else {
      EXPECT_EQ(outcome.message, "Latest version installed — you are ready to play.");
      EXPECT_EQ(offer.version, 0);
    }
  }

  RunBench bench;
  bench.host.publishLatest(57, 50, 213);
  bench.run();
  const SelfUpdateRequest offer = bench.engine.offeredLauncherUpdate();
  EXPECT_EQ(offer.checksum, bench.host.launcherDigest());
  // The checksum is carried as 64 characters, the hex form of a SHA-256 digest.
  EXPECT_EQ(offer.checksum.size(), 64u);
  EXPECT_EQ(offer.size, bench.host.launcherSize());
}

// A launcher published under a higher number than it was built with: downloading it would
// bring back the running file and restart into the same offer, for ever.
TEST(UpdateRunTest, ALauncherAnnouncedWithThisExecutablesOwnChecksumIsNeverOffered) {
  // Hashes the running test executable itself, so the announcement below names exactly this file.
  const std::string ownChecksum = sha256FileHex(platform::executablePath());
  ASSERT_EQ(ownChecksum.size(), 64u);
  std::string upper = ownChecksum;
  // The upper-case copy shows that the comparison ignores letter case.
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  for (const std::string& announced : {ownChecksum, upper}) {
    SCOPED_TRACE(announced);
    RunBench bench;
    bench.installFiles(kVersion57, "57");
    bench.host.publishRecord(
        "game_version=57\nlauncher_version_linux=213\nlauncher_checksum_linux=" + announced +
        "\nlauncher_size_linux=1\n");

    const RunOutcome outcome = bench.run();
    EXPECT_EQ(outcome.message, "Latest version installed — you are ready to play.");
    EXPECT_EQ(std::count(outcome.messages.begin(), outcome.messages.end(), WM_APP_LAUNCHER_UPDATE),
              0);
    EXPECT_EQ(bench.engine.offeredLauncherUpdate().version, 0);
    // When the announced checksum matches this file, the engine takes the announced number as its
    // own build instead of offering it.
    EXPECT_EQ(bench.engine.ownLauncherBuild(), 213);
  }
}

// The version a player is told is installed is the one the folder completely holds, not the one
// an unfinished update was bringing in.
TEST(UpdateRunTest, TheInstalledVersionStaysTheCompleteOneUntilTheUpdateHasCompleted) {
  RunBench bench;
  bench.host.publishLatest(57, 50);
  bench.host.publishFiles(57, kVersion57);
  bench.installFiles(kBase50, "50");
  // Raises the folder's version mark to 50, and the engine reads it when the game path is set.
  ASSERT_TRUE(raiseVersionMark(bench.folder(), 50));
  bench.engine.setGamePath(bench.folder());
  EXPECT_EQ(bench.engine.snapshot().installedVersion, 50);

  // The update now fails on a.pak, after the run has learned that 57 is published.
  bench.host.server().notFound(bench.host.packageRequestPath(57, "data/a.pak"));
  bench.run();
  EXPECT_EQ(bench.engine.snapshot().version, 57);
  EXPECT_EQ(bench.engine.snapshot().installedVersion, 50);
  // The version file is reset to "0" while the update is unfinished, yet installedVersion keeps
  // the complete version, 50.
  EXPECT_EQ(readFile(bench.folder() / "ostrel.ini"), "0");

  bench.host.server().clearFaults();
  EXPECT_EQ(bench.run().message, "Update complete — you are ready to play.");
  EXPECT_EQ(bench.engine.snapshot().installedVersion, 57);
}

TEST(UpdateRunTest, SkippingTheLauncherCheckHoldsForOneRun) {
  RunBench bench;
  bench.host.publishLatest(57, 50, 213);
  bench.installFiles(kVersion57, "57");
  // Skips the launcher offer for one run, even though 213 is published.
  bench.engine.setSkipLauncherCheckOnce(true);

  EXPECT_EQ(bench.run().message, "Latest version installed — you are ready to play.");
  // The first run clears the flag, so the second run is offered the launcher again.
  EXPECT_FALSE(bench.engine.skipLauncherCheckOnce());
  const RunOutcome next = bench.run();
  EXPECT_EQ(next.states, (std::vector<std::int32_t>{kStateChecking}));
  EXPECT_EQ(next.messages.back(), WM_APP_LAUNCHER_UPDATE);
}

TEST(UpdateRunTest, ATransferCutShortIsResumedByTheNextRun) {
  RunBench bench;
  // Large enough to come through a package file: a small package starts over instead.
  GameFiles version57 = kVersion57;
  // Twice kInMemoryPackageBytes, so this package is kept on disk while downloading and can be
  // resumed.
  version57["data/new.pak"] = test::incompressibleBytes(2 * kInMemoryPackageBytes, 6);
  bench.host.publishLatest(57, 50);
  bench.host.publishFiles(57, version57);
  bench.installFiles(kBase50, "50");
  const std::string cutPath = bench.host.packageRequestPath(57, "data/new.pak");
  // The server ends the transfer after 700 bytes.
  bench.host.server().cutAfter(cutPath, 700);

  EXPECT_EQ(bench.run().message, "DOWNLOAD FAILED — CONNECTION LOST");
  // The 700 bytes received stay on disk as the package file, and the version file reads "0".
  EXPECT_EQ(std::filesystem::file_size(packagePathOf(bench.folder(), "data/new.pak")), 700u);
  EXPECT_EQ(readFile(bench.folder() / "ostrel.ini"), "0");

  bench.host.server().clearFaults();
  EXPECT_EQ(bench.run().message, "Update complete — you are ready to play.");
  const auto requests = bench.host.requestsFor(cutPath);
  ASSERT_EQ(requests.size(), 2u);
  // The second request asks for the rest, starting at byte 700, and the server answers 206 Partial
  // Content.
  EXPECT_EQ(requests[1].range, "bytes=700-");
  EXPECT_EQ(requests[1].status, 206);
  bench.expectFolderHolds(version57);
  EXPECT_EQ(readFile(bench.folder() / "ostrel.ini"), "57");
}

TEST(UpdateRunTest, APackageAnsweredWithAnErrorLeavesNothingTheNextRunWouldResume) {
  RunBench bench;
  // Large enough to come through a package file.
  GameFiles version57 = kVersion57;
  version57["data/new.pak"] = test::incompressibleBytes(2 * kInMemoryPackageBytes, 6);
  bench.host.publishLatest(57, 50);
  bench.host.publishFiles(57, version57);
  bench.installFiles(kBase50, "50");
  const std::string missing = bench.host.packageRequestPath(57, "data/new.pak");
  bench.host.server().notFound(missing);

  EXPECT_EQ(bench.run().message, "UPDATE SERVER IS MISSING FILES");
  // A not-found answer leaves no package file, so the next run asks for the whole package again
  // with no range.
  EXPECT_FALSE(std::filesystem::exists(packagePathOf(bench.folder(), "data/new.pak")));

  bench.host.server().clearFaults();
  EXPECT_EQ(bench.run().message, "Update complete — you are ready to play.");
  const auto requests = bench.host.requestsFor(missing);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].range, "");
  bench.expectFolderHolds(version57);
}

TEST(UpdateRunTest, FilesThatCannotBeOpenedStopTheUpdateAndTheFirstThreeAreNamed) {
  RunBench bench;
  bench.host.publishLatest(57, 50);
  bench.host.publishFiles(57, kVersion57);
  bench.installFiles(kVersion57, "57");
  // Mode 0 makes all four files unreadable to their owner.
  for (const char* path : {"Duskmere.exe", "data/a.pak", "data/b.pak", "readme.txt"})
    ASSERT_EQ(::chmod((bench.folder() / path).c_str(), 0), 0);

  // Root reads any file; the child gives up that override so the permission bits count.
  const auto outcome = test::runUpdateInChild(bench.folder(), bench.host.host(),
                                              {.repair = true, .withoutRootOverride = true});
  // The end text has the form state|headline|detail. Only the first three unreadable files are
  // named, readme.txt is not, and no package is requested.
  EXPECT_EQ(outcome.end,
            "5|SOME FILES COULD NOT BE VERIFIED|Files may be locked by the game or need "
            "administrator rights: Duskmere.exe · data/a.pak · data/b.pak · Close the game, "
            "then retry.");
  EXPECT_EQ(readFile(bench.folder() / "ostrel.ini"), "0");
  EXPECT_TRUE(bench.host.requestsFor("/files/").empty());
}

TEST(UpdateRunTest, AFullDiskLosesNoFileThatWasAlreadyCurrent) {
  RunBench bench;
  // The new pack inflates far beyond the limit from a package well below it.
  GameFiles version58 = kVersion57;
  // 400000 repeated bytes compress far below 65536, which the ASSERT below checks, but inflate far
  // beyond the child's file size limit.
  version58["data/a.pak"] = std::string(400000, 'b');
  version58["readme.txt"] = "welcome back to Duskmere";
  bench.host.publishLatest(58, 50);
  bench.host.publishFiles(58, version58);
  bench.installFiles(kVersion57, "57");
  ASSERT_LT(std::filesystem::file_size(bench.host.packageFile(58, "data/a.pak")), 65536u);

  const auto outcome =
      test::runUpdateInChild(bench.folder(), bench.host.host(), {.fileSizeLimit = 65536});
  EXPECT_EQ(outcome.end,
            "5|UPDATE COULD NOT BE WRITTEN|Some files could not be saved. Check free disk space "
            "and that the folder is writable, then retry.");
  GameFiles expected = kVersion57;
  // readme.txt had already been replaced when a.pak failed. a.pak itself keeps its 57 contents,
  // and no half-inflated temporary file is left.
  expected["readme.txt"] = version58["readme.txt"];
  for (const auto& [path, contents] : expected)
    EXPECT_EQ(readFile(bench.folder() / path), contents) << path;
  EXPECT_FALSE(std::filesystem::exists(bench.folder() / "data/a.pak.inflating"));
  EXPECT_EQ(readFile(bench.folder() / "ostrel.ini"), "0");

  // With room again the kept package is inflated without a new request.
  EXPECT_EQ(bench.run().message, "Update complete — you are ready to play.");
  // One request in total, so the second run inflated the package kept from the first run.
  EXPECT_EQ(bench.host.requestsFor("/files/data/a.pak.gz").size(), 1u);
  bench.expectFolderHolds(version58);
}

TEST(UpdateRunTest, AnInstallKilledHalfwayIsCompletedByTheNextRun) {
  RunBench bench;
  bench.host.publishLatest(57, 50);
  bench.host.publishFiles(50, kBase50, true);
  bench.host.publishFiles(57, kVersion57);
  const std::string stalled = bench.host.packageRequestPath(50, "data/b.pak", true);
  // The server stops sending b.pak's base package after 30000 bytes and holds the connection open.
  bench.host.server().stallAfter(stalled, 30000);
  const auto partial = packagePathOf(bench.folder(), "data/b.pak");

  {
    test::ChildProcess child(test::kUpdateRunBody,
                             test::updateRunArguments(bench.folder(), bench.host.host()));
    // The child stalls in the middle of the pack, once part of it has reached the disk.
    ASSERT_TRUE(test::waitUntil([&] {
      std::error_code error;
      return std::filesystem::file_size(partial, error) > 0 && !error;
    }));
    EXPECT_TRUE(child.kill());
  }
  const auto partialSize = std::filesystem::file_size(partial);
  // No more than the 30000 bytes the server sent can have reached the partial package.
  EXPECT_LE(partialSize, 30000u);

  EXPECT_TRUE(std::filesystem::exists(bench.folder() / ".duskmere_install_incomplete"));
  // Downloads overlap unpacking, so a file listed before the pack may or may not be in place
  // yet; under its own name none is ever half-written.
  for (const auto& [path, contents] : kBase50) {
    if (std::filesystem::exists(bench.folder() / path)) {
      EXPECT_EQ(readFile(bench.folder() / path), contents) << path;
    }
  }
  // b.pak never appears under its own name until its package is complete.
  EXPECT_FALSE(std::filesystem::exists(bench.folder() / "data/b.pak"));

  bench.host.server().clearFaults();
  EXPECT_EQ(bench.run().message, "Update complete — you are ready to play.");
  const auto requests = bench.host.requestsFor(stalled);
  ASSERT_EQ(requests.size(), 2u);
  // The next run resumes exactly where the killed child's package file ended.
  EXPECT_EQ(requests[1].range, "bytes=" + std::to_string(partialSize) + "-");
  EXPECT_EQ(requests[1].status, 206);
  // A repair afterwards confirms that every file in the folder matches version 57.
  EXPECT_EQ(bench.run(true).message, "All files verified — your client is intact.");
  bench.expectFolderHolds(kVersion57);
}

}  // namespace
}  // namespace duskmere
