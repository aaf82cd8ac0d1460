/*
 * Tests the update step that downloads a gzip package for each marked list entry, checks it
 * against the listed digest and inflates it over its target file. inflateFile is checked alone
 * against whole, damaged and missing packages, and packageUrlOf and packagePathOf against list
 * paths. The FileFetchTest fixture publishes version 7 on a test host and writes the game folder
 * minus the files a test wants missing. It then fetches and scans the list, and passes the scan's
 * counts to fetchFiles. Each test then checks the game folder, the host's recorded package
 * requests and the engine snapshot.
 */
#include "update/file_fetch.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "duskmere-publish/package_writer.h"
#include "support/child_process.h"
#include "support/process_limits.h"
#include "update/file_manifest.h"
#include "update/inflate_file.h"
#include "update/support/engine_host.h"

namespace duskmere {
namespace {

using test::readFile;
using test::writeFile;

bool present(const std::filesystem::path& path) {
  return std::filesystem::exists(path);
}

// One row of the inflate table: how the package is made, whether a folder stands where the target
// file would be, whether inflateFile must report Inflated, and what the target must then hold.
struct InflateCase {
  const char* name;
  std::function<std::string()> package;  // nullptr: there is no package
  bool targetIsFolder;
  bool inflated;
  std::string expectedTarget;  // when inflated
};

TEST(InflateFileTest, ReplacesTheTargetOnlyWithAWholeFile) {
  // 300000 bytes of content, so the halved stream and the stream with bytes 20 to 399 flipped
  // still leave most of a long stream to read.
  const std::string content = test::incompressibleBytes(200000, 1) + std::string(100000, 'z');
  const std::string gzip = publishing::gzipBytes(content);
  // A file that is not gzip is written to the target as it is, while a cut, damaged or missing
  // package, or a blocked target, leaves the previous target in place.
  const InflateCase cases[] = {
      {"a gzip stream", [&] { return gzip; }, false, true, content},
      {"a file that is not gzip passes unchanged", [] { return std::string("plain text"); }, false,
       true, "plain text"},
      {"an empty gzip stream", [] { return publishing::gzipBytes(""); }, false, true, ""},
      {"a stream cut short", [&] { return gzip.substr(0, gzip.size() / 2); }, false, false, ""},
      {"a corrupt stream",
       [&] {
         std::string corrupt = gzip;
         // XOR with 0x5A flips 380 bytes, from offset 20 up to 399, well inside the stream.
         for (std::size_t at = 20; at < 400; ++at)
           corrupt[at] = static_cast<char>(corrupt[at] ^ 0x5A);
         return corrupt;
       },
       false, false, ""},
      {"a stream with a wrong trailer",
       [&] {
         std::string corrupt = gzip;
         // The gzip trailer is a CRC-32 followed by the 4-byte length, so size - 6 is the third
         // byte of the stored CRC-32; the deflate data stays intact and only the check must fail.
         corrupt[corrupt.size() - 6] ^= 0x01;
         return corrupt;
       },
       false, false, ""},
      {"no package", nullptr, false, false, ""},
      {"a folder in the target's place", [&] { return gzip; }, true, false, ""},
  };
  for (const InflateCase& item : cases) {
    SCOPED_TRACE(item.name);
    test::TempFolder folder;
    // The package sits beside its target with ".gz" appended, and the scratch file passed below is
    // in the same folder.
    const auto package = folder / "data" / "file.bin.gz";
    const auto target = folder / "data" / "file.bin";
    // A null package function writes no package at all, which tests the missing-input case.
    if (item.package)
      writeFile(package, item.package());
    // A folder holding a subfolder at the target path means the target cannot be replaced; no
    // previous version is written in that case.
    if (item.targetIsFolder)
      std::filesystem::create_directories(target / "inside");
    else
      writeFile(target, "the previous version");

    // The third argument is the scratch path: inflateFile writes there first, so the target keeps
    // its previous content whenever the result is not Inflated.
    EXPECT_EQ(inflateFile(package, target, folder / "data" / "file.bin.inflating") ==
                  InflateResult::Inflated,
              item.inflated);
    if (item.inflated) {
      EXPECT_EQ(readFile(target), item.expectedTarget);
    } else if (!item.targetIsFolder) {
      EXPECT_EQ(readFile(target), "the previous version");
    }
    // Success or failure, the scratch file must be gone afterwards.
    EXPECT_FALSE(present(folder / "data" / "file.bin.inflating"));
  }
}

TEST(PackageLocationTest, ListPathsBecomePackageAddressesAndFilesBesideTheirTargets) {
  const std::filesystem::path game = "/games/Duskmere";
  // packageUrlOf appends "files/" and the path to the list base, turns backslashes into slashes,
  // percent-encodes space, "#", "%" and non-ASCII UTF-8 bytes, and adds ".gz". For example,
  // "Ünïcode/100%.txt" becomes "%C3%9Cn%C3%AFcode/100%25.txt.gz", while packagePathOf keeps the
  // characters as they are.
  const std::tuple<std::string, std::string, std::filesystem::path> cases[] = {
      {"Duskmere.exe", "h/autopatcher/7/files/Duskmere.exe.gz", game / "Duskmere.exe.gz"},
      {"data\\items.pak", "h/autopatcher/7/files/data/items.pak.gz",
       game / "data" / "items.pak.gz"},
      {"data/sound bank #2.pak", "h/autopatcher/7/files/data/sound%20bank%20%232.pak.gz",
       game / "data" / "sound bank #2.pak.gz"},
      {"Ünïcode/100%.txt", "h/autopatcher/7/files/%C3%9Cn%C3%AFcode/100%25.txt.gz",
       game / "Ünïcode" / "100%.txt.gz"},
  };
  for (const auto& [listPath, url, package] : cases) {
    SCOPED_TRACE(listPath);
    EXPECT_EQ(packageUrlOf("h/autopatcher/7", listPath), url);
    EXPECT_EQ(packagePathOf(game, listPath), package);
  }
}

// One published version and a game folder that the tests shape file by file.
class FileFetchTest : public ::testing::Test {
 public:
  // Three files of incompressible bytes and one of a single repeated byte, published as version 7
  // on the test host.
  void SetUp() override {
    files = {{"Duskmere.exe", test::incompressibleBytes(30000, 2)},
             {"data/items.pak", test::incompressibleBytes(50000, 3)},
             {"data/sound bank.pak", test::incompressibleBytes(20000, 4)},
             {"readme.txt", std::string(40000, 'r')}};
    host.publishFiles(7, files);
  }

  // The folder holds every file but `missing`; the list scanned against it.
  FileManifest scannedList(const std::vector<std::string>& missing) {
    // Writes each file not named in missing, then fetches and scans the list; the scan is kept in
    // the scan member, so this must run before fetch().
    for (const auto& [path, contents] : files) {
      if (std::find(missing.begin(), missing.end(), path) == missing.end())
        writeFile(game / path, contents);
    }
    FileManifest manifest = fetchFileManifest(host.listBaseUrl(7), engine.progress());
    // All four published files must be listed, or the counts in later assertions mean nothing.
    EXPECT_EQ(manifest.size(), files.size());
    scan = scanLocalFiles(manifest, game.path(), engine.progress());
    return manifest;
  }

  // Uses the counts of the last scan, so a test that changes the folder after scannedList scans
  // again before calling this.
  FetchResult fetch(FileManifest& manifest) {
    return fetchFiles(engine, host.listBaseUrl(7), game.path(), manifest, scan.needCount,
                      scan.needBytes);
  }

  const FileEntry& entryOf(const FileManifest& manifest, const std::string& path) {
    for (const FileEntry& entry : manifest) {
      if (entry.path == path)
        return entry;
    }
    // The failure is recorded, and front() is returned only so the function has a reference to
    // give back; the manifest must not be empty for that.
    ADD_FAILURE() << "not listed: " << path;
    return manifest.front();
  }

  // The package bytes exactly as the host stores and serves them for version 7.
  std::string servedPackage(const std::string& path) { return readFile(host.packageFile(7, path)); }

  // Only package downloads match "/files/"; the list and signature requests are left out.
  std::vector<test::RecordedRequest> packageRequests() { return host.requestsFor("/files/"); }

  test::EngineHost host;
  test::TempFolder game;
  UpdateEngine engine{host.host()};
  test::GameFiles files;
  ScanResult scan;
};

TEST_F(FileFetchTest, FetchesOnlyMarkedFilesAndRemovesTheirPackages) {
  // A readme with other content is marked by the scan as well, so together with the two absent
  // files exactly three are marked and Duskmere.exe is not.
  writeFile(game / "readme.txt", "an older readme");
  auto manifest = scannedList({"data/items.pak", "data/sound bank.pak", "readme.txt"});
  ASSERT_EQ(scan.needCount, 3);

  const FetchResult result = fetch(manifest);
  EXPECT_TRUE(result.finished);
  EXPECT_EQ(result.failedDownloads, 0);
  EXPECT_EQ(result.failedWrites, 0);
  for (const auto& [path, contents] : files) {
    EXPECT_EQ(readFile(game / path), contents) << path;
    // Every package is removed once its file is inflated.
    EXPECT_FALSE(present(packagePathOf(game.path(), path))) << path;
  }
  std::vector<std::string> requested;
  for (const test::RecordedRequest& request : packageRequests()) {
    requested.push_back(request.path);
    EXPECT_EQ(request.status, 200);
  }
  // Only the three marked files are requested, in list order, and the space in "sound bank" is
  // sent as %20.
  EXPECT_EQ(requested, (std::vector<std::string>{"/autopatcher/7/files/data/items.pak.gz",
                                                 "/autopatcher/7/files/data/sound%20bank.pak.gz",
                                                 "/autopatcher/7/files/readme.txt.gz"}));
  const auto snapshot = engine.snapshot();
  // The state stays at downloading after the fetch, and the file and byte counters reach the
  // totals the scan gave.
  EXPECT_EQ(snapshot.state, kStateDownloading);
  EXPECT_EQ(snapshot.filesDone, 3);
  EXPECT_EQ(snapshot.filesTotal, 3);
  EXPECT_EQ(snapshot.downloadedBytes, scan.needBytes);
  EXPECT_EQ(snapshot.totalBytes, scan.needBytes);
}

// A package already on disk is judged by its length against the listed compressed size: equal is
// verified with no request, shorter is resumed with a Range from its length, and longer is deleted
// and fetched whole.
TEST_F(FileFetchTest, PackagesOnDiskAreUsedResumedOrDiscardedByTheirSize) {
  struct PackageCase {
    const char* name;
    std::function<std::string(const std::string& served)> onDisk;
    std::string expectedRange;  // of the one request; "-" for no request at all
  };
  const PackageCase cases[] = {
      {"a complete package needs no request", [](const std::string& served) { return served; },
       "-"},
      {"a partial package is resumed from its size",
       [](const std::string& served) { return served.substr(0, 12345); }, "bytes=12345-"},
      {"a package longer than listed is fetched again from 0",
       [](const std::string& served) { return served + "trailing bytes"; }, ""},
  };
  for (const PackageCase& item : cases) {
    SCOPED_TRACE(item.name);
    test::TempFolder folder;
    test::EngineHost caseHost;
    // A fresh host and engine for each case, so the recorded requests and progress counters start
    // empty.
    caseHost.publishFiles(7, {{"data/items.pak", files["data/items.pak"]}});
    UpdateEngine caseEngine(caseHost.host());
    const std::string served = readFile(caseHost.packageFile(7, "data/items.pak"));
    // The package is placed where fetchFiles looks for it before the list is fetched and scanned.
    writeFile(packagePathOf(folder.path(), "data/items.pak"), item.onDisk(served));

    auto manifest = fetchFileManifest(caseHost.listBaseUrl(7), caseEngine.progress());
    const auto caseScan = scanLocalFiles(manifest, folder.path(), caseEngine.progress());
    const FetchResult result = fetchFiles(caseEngine, caseHost.listBaseUrl(7), folder.path(),
                                          manifest, caseScan.needCount, caseScan.needBytes);
    EXPECT_EQ(result.failedDownloads, 0);
    EXPECT_EQ(readFile(folder / "data/items.pak"), files["data/items.pak"]);
    EXPECT_FALSE(present(packagePathOf(folder.path(), "data/items.pak")));

    const auto requests = caseHost.requestsFor("/files/");
    if (item.expectedRange == "-") {
      EXPECT_TRUE(requests.empty());
    } else {
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0].range, item.expectedRange);
      // A range request is answered with 206 Partial Content, and a whole fetch with 200.
      EXPECT_EQ(requests[0].status, item.expectedRange.empty() ? 200 : 206);
      // The bytes already on disk count as downloaded. For example, 12345 bytes on disk plus the
      // rest fetched add up to the whole package size.
      EXPECT_EQ(caseEngine.snapshot().downloadedBytes, static_cast<std::int64_t>(served.size()));
    }
  }
}

TEST_F(FileFetchTest, AResumeAnsweredWithTheWholeFileIsDiscardedAndFetchedFromZero) {
  auto manifest = scannedList({"data/items.pak"});
  const std::string served = servedPackage("data/items.pak");
  writeFile(packagePathOf(game.path(), "data/items.pak"), served.substr(0, 1000));
  // The server now answers range requests for this package with status 200 and the whole file, so
  // the partial package cannot be resumed.
  host.server().ignoreRange(host.packageRequestPath(7, "data/items.pak"));

  const FetchResult result = fetch(manifest);
  EXPECT_EQ(result.failedDownloads, 0);
  EXPECT_EQ(readFile(game / "data/items.pak"), files["data/items.pak"]);
  const auto requests = packageRequests();
  ASSERT_EQ(requests.size(), 2u);
  // The first request still asks to resume from the 1000 bytes on disk; only the 200 answer shows
  // the range was refused.
  EXPECT_EQ(requests[0].range, "bytes=1000-");
  EXPECT_EQ(requests[0].status, 200);
  EXPECT_EQ(requests[1].range, "");
  // The refused resume is taken back completely: only the package itself is counted.
  EXPECT_EQ(engine.snapshot().downloadedBytes, static_cast<std::int64_t>(served.size()));
}

// The host's copy is changed after the list was published, so the downloaded package cannot match
// its listed digest.
TEST_F(FileFetchTest, APackageWithAWrongDigestIsNeverInflated) {
  writeFile(game / "readme.txt", "the readme as it was");
  auto manifest = scannedList({"readme.txt"});
  std::string tampered = servedPackage("readme.txt");
  tampered[tampered.size() / 2] ^= 0x01;
  writeFile(host.packageFile(7, "readme.txt"), tampered);

  const FetchResult result = fetch(manifest);
  EXPECT_TRUE(result.finished);
  // A digest mismatch counts as a failed download, not a failed write; the old readme stays, the
  // package is deleted and no second request is made.
  EXPECT_EQ(result.failedDownloads, 1);
  EXPECT_EQ(result.failedWrites, 0);
  EXPECT_EQ(entryOf(manifest, "readme.txt").errorText, "verification failed");
  EXPECT_EQ(readFile(game / "readme.txt"), "the readme as it was");
  EXPECT_FALSE(present(packagePathOf(game.path(), "readme.txt")));
  EXPECT_EQ(packageRequests().size(), 1u);
  // Bytes of a package that failed verification are taken back out of the progress counter.
  EXPECT_EQ(engine.snapshot().downloadedBytes, 0);
}

TEST_F(FileFetchTest, AResumedPackageWithAStaleBeginningIsFetchedOnceMoreFromZero) {
  auto manifest = scannedList({"data/items.pak"});
  // 4000 bytes of 'x' are shorter than the package, so they are resumed; the joined package fails
  // its digest, and the fetch starts once more from zero without a Range.
  writeFile(packagePathOf(game.path(), "data/items.pak"), std::string(4000, 'x'));

  const FetchResult result = fetch(manifest);
  EXPECT_EQ(result.failedDownloads, 0);
  EXPECT_EQ(readFile(game / "data/items.pak"), files["data/items.pak"]);
  const auto requests = packageRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].range, "bytes=4000-");
  EXPECT_EQ(requests[1].range, "");
}

TEST_F(FileFetchTest, FailuresAreCountedPerFileAndTheOtherFilesStillCome) {
  struct FailureCase {
    const char* name;
    std::function<void(FileFetchTest&, FileManifest&)> arrange;
    std::string expectedText;
    bool localDisk;
    // std::nullopt means this case does not check for a leftover package.
    std::optional<bool> packageLeft;  // a package file is still there afterwards
  };
  const FailureCase cases[] = {
      {"the host does not have the package",
       [](FileFetchTest& t, FileManifest&) {
         // The host answers the package request with 404.
         t.host.server().notFound(t.host.packageRequestPath(7, "data/items.pak"));
       },
       "download failed", false, std::nullopt},
      {"a resumed package that stays wrong after one fresh download",
       [](FileFetchTest& t, FileManifest&) {
         // A 100-byte stale start forces a resume. The host's copy is changed at byte 200, so the
         // fresh download after the failed resume is wrong too; the package is then deleted with
         // no third try.
         writeFile(packagePathOf(t.game.path(), "data/items.pak"), std::string(100, 'x'));
         std::string tampered = t.servedPackage("data/items.pak");
         tampered[200] ^= 0x01;
         writeFile(t.host.packageFile(7, "data/items.pak"), tampered);
       },
       "verification failed", false, false},
      {"a listed digest shorter than 64 characters",
       [](FileFetchTest&, FileManifest& manifest) {
         // Dropping one character leaves a 63-character digest, which no package can match.
         for (FileEntry& entry : manifest) {
           if (entry.path == "data/items.pak")
             entry.packageSha256.pop_back();
         }
       },
       "verification failed", false, false},
      {"the package cannot be written",
       [](FileFetchTest& t, FileManifest&) {
         // A folder holding a subfolder at the package path keeps the download from being written;
         // this is counted both as a failed download and as a failed write.
         std::filesystem::create_directories(packagePathOf(t.game.path(), "data/items.pak") /
                                             "in the way");
       },
       "could not write file", true, std::nullopt},
      {"the target cannot be replaced",
       [](FileFetchTest& t, FileManifest&) {
         // With a folder at the target, the verified package cannot be inflated; it is kept on
         // disk so a later run can use it.
         std::filesystem::create_directories(t.game / "data/items.pak" / "in the way");
       },
       "decompression failed", true, true},
  };
  for (const FailureCase& item : cases) {
    SCOPED_TRACE(item.name);
    // Each case starts from an empty game folder, a server without faults and freshly published
    // packages, undoing what the previous case changed.
    std::filesystem::remove_all(game.path());
    std::filesystem::create_directories(game.path());
    host.server().clearFaults();
    host.publishFiles(7, files);
    // readme.txt is also missing, so a second file is fetched to show that one failure does not
    // stop the others.
    auto manifest = scannedList({"data/items.pak", "readme.txt"});
    item.arrange(*this, manifest);
    // Scanned again because arrange may have changed the folder or the manifest after
    // scannedList's scan.
    scan = scanLocalFiles(manifest, game.path(), engine.progress());

    const FetchResult result = fetch(manifest);
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(result.failedDownloads, 1);
    EXPECT_EQ(result.failedWrites, item.localDisk ? 1 : 0);
    const FileEntry& failed = entryOf(manifest, "data/items.pak");
    EXPECT_TRUE(failed.failed);
    EXPECT_EQ(failed.errorText, item.expectedText);
    if (item.packageLeft) {
      EXPECT_EQ(std::filesystem::is_regular_file(packagePathOf(game.path(), "data/items.pak")),
                *item.packageLeft);
    }
    EXPECT_FALSE(entryOf(manifest, "readme.txt").failed);
    EXPECT_EQ(readFile(game / "readme.txt"), files["readme.txt"]);
    // Only readme.txt counts as done; the failed file does not.
    EXPECT_EQ(engine.snapshot().filesDone, 1);
    EXPECT_GE(engine.snapshot().downloadedBytes, 0);
  }
}

TEST_F(FileFetchTest, AVerifiedPackageThatCouldNotBeInflatedIsInflatedNextTimeWithoutARequest) {
  auto manifest = scannedList({"data/items.pak"});
  std::filesystem::create_directories(game / "data/items.pak" / "in the way");
  scan = scanLocalFiles(manifest, game.path(), engine.progress());
  // The first fetch downloads and verifies the package but cannot replace the blocked target, so
  // the package stays behind.
  EXPECT_EQ(fetch(manifest).failedWrites, 1);
  ASSERT_EQ(packageRequests().size(), 1u);

  std::filesystem::remove_all(game / "data/items.pak");
  scan = scanLocalFiles(manifest, game.path(), engine.progress());
  const FetchResult again = fetch(manifest);
  EXPECT_EQ(again.failedDownloads, 0);
  EXPECT_EQ(readFile(game / "data/items.pak"), files["data/items.pak"]);
  // The second fetch inflates the kept package without another request, so the count stays at 1.
  EXPECT_EQ(packageRequests().size(), 1u);
}

// Host, list address, game folder, list path: scans the folder against the list, gives up the
// override that lets root ignore permission bits, fetches what the scan found missing, and
// reports the failed downloads and writes and the error text of that list path.
constexpr char kFetchWithoutOverride[] = "fetch-without-override";
// Runs in a child process, so dropping the override there leaves the test process as it was. The
// list is fetched and the folder scanned before the override is dropped, so only fetchFiles runs
// without it. The report is "failedDownloads failedWrites errorText".
const test::ChildBodyRegistration fetchWithoutOverride(
    kFetchWithoutOverride, [](const test::ChildArguments& arguments) {
      UpdateEngine engine{arguments.at(0)};
      FileManifest manifest = fetchFileManifest(arguments.at(1), engine.progress());
      const ScanResult scan = scanLocalFiles(manifest, arguments.at(2), engine.progress());
      test::dropFileAccessOverride();
      const FetchResult result = fetchFiles(engine, arguments.at(1), arguments.at(2), manifest,
                                            scan.needCount, scan.needBytes);
      // Stays "not listed" when the list path from the arguments is not in the manifest.
      std::string errorText = "not listed";
      for (const FileEntry& entry : manifest) {
        if (entry.path == arguments.at(3))
          errorText = entry.errorText;
      }
      return std::to_string(result.failedDownloads) + " " + std::to_string(result.failedWrites) +
             " " + errorText;
    });

// The package on disk has the full listed length, so no request is made; it cannot be opened for
// its digest, which counts as both a failed download and a failed write.
TEST_F(FileFetchTest, APackageThatCannotBeReadBackFailsVerificationAsALocalFault) {
  auto manifest = scannedList({"data/items.pak"});
  const auto package = packagePathOf(game.path(), "data/items.pak");
  writeFile(package, servedPackage("data/items.pak"));
  // Mode 0 removes every permission bit from the package.
  ASSERT_EQ(::chmod(package.c_str(), 0), 0);

  // Root reads any file; the child gives up that override so the permission bits count.
  const auto outcome =
      test::runChild(kFetchWithoutOverride,
                     {host.host(), host.listBaseUrl(7), game.path().string(), "data/items.pak"});
  EXPECT_EQ(outcome.report, "1 1 could not open for verification");
  EXPECT_TRUE(packageRequests().empty());
}

TEST_F(FileFetchTest, AStopBeforeAFileEndsTheFetchWithoutARequest) {
  auto manifest = scannedList({"data/items.pak", "readme.txt"});
  // Cancellation is asked for before the first file, so fetchFiles returns unfinished and makes no
  // request.
  engine.progress().cancelRequested = true;
  const FetchResult result = fetch(manifest);
  EXPECT_FALSE(result.finished);
  EXPECT_TRUE(packageRequests().empty());
}

}  // namespace
}  // namespace duskmere
