/*
 * Checks that a gzip package inflates the same from memory as from a file, and that packages
 * smaller than kInMemoryPackageBytes are downloaded into memory while those at or above it go
 * through a package file on disk. FetchBench publishes version 7 of some files to a test host.
 * Each fetch() lists the manifest, scans the game folder and fetches only what it still lacks, so
 * calling it twice models a second run. The tests then check how a cut transfer restarts, whether
 * a leftover package is reused, and that a package which cannot be inflated is kept.
 */
#include <gtest/gtest.h>

#include <functional>

#include "duskmere-publish/package_writer.h"
#include "update/file_fetch.h"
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

TEST(InflateSourcesTest, APackageInMemoryUnpacksExactlyAsTheSameBytesInAFile) {
  // An incompressible head followed by a long run of one byte, so the stream has both poorly and
  // highly compressed stretches.
  const std::string content = test::incompressibleBytes(150000, 1) + std::string(300000, 'm');
  const std::string gzip = publishing::gzipBytes(content);
  // A gzip trailer holds the CRC-32 and then the input size, four bytes each, so the CRC starts 8
  // bytes before the end.
  const std::string crc = gzip.substr(gzip.size() - 8, 4);  // the trailer, little-endian
  char crcText[9];
  // Prints bytes 3 down to 0, turning the little-endian CRC into eight uppercase hex digits; the
  // ninth char is the terminator.
  std::snprintf(crcText, sizeof crcText, "%02X%02X%02X%02X", std::uint8_t(crc[3]),
                std::uint8_t(crc[2]), std::uint8_t(crc[1]), std::uint8_t(crc[0]));
  const std::int64_t size = static_cast<std::int64_t>(content.size());
  struct SourceCase {
    const char* name;
    std::string package;
    std::optional<ListedContent> listed;
    InflateResult expected;
    std::string expectedTarget;  // when inflated
  };
  // Input that is not gzip, and empty input, come out as themselves. A truncated stream fails to
  // read, and a size or CRC other than the listed one gives ContentMismatch.
  const SourceCase cases[] = {
      {"a gzip stream as listed", gzip, ListedContent{size, crcText}, InflateResult::Inflated,
       content},
      {"two members", gzip + publishing::gzipBytes("tail"), std::nullopt, InflateResult::Inflated,
       content + "tail"},
      {"bytes that are not gzip", "plain", std::nullopt, InflateResult::Inflated, "plain"},
      {"an empty stream", publishing::gzipBytes(""), ListedContent{0, "00000000"},
       InflateResult::Inflated, ""},
      {"nothing at all", "", std::nullopt, InflateResult::Inflated, ""},
      {"a stream cut short", gzip.substr(0, gzip.size() - 20), std::nullopt,
       InflateResult::CannotRead, ""},
      {"a stream beyond its listed size", gzip, ListedContent{1000, crcText},
       InflateResult::ContentMismatch, ""},
      {"another CRC-32 than listed", gzip, ListedContent{size, "0BADC0DE"},
       InflateResult::ContentMismatch, ""},
  };
  for (const SourceCase& item : cases) {
    SCOPED_TRACE(item.name);
    test::TempFolder folder;
    const auto package = folder / "file.bin.gz";
    const auto target = folder / "file.bin";
    const auto temporary = folder / "file.bin.inflating";
    writeFile(package, item.package);
    // Each case runs through both entry points on the same bytes, so any difference between file
    // and memory inflation shows up as a failure.
    const std::function<InflateResult()> sources[] = {
        [&] { return inflateFile(package, target, temporary, item.listed); },
        [&] { return inflateBytes(item.package, target, temporary, item.listed); },
    };
    for (const auto& inflate : sources) {
      // The target is rewritten before each source, so a failed inflate is caught if it touches
      // the old file or leaves its temporary behind.
      writeFile(target, "the previous version");
      EXPECT_EQ(inflate(), item.expected);
      EXPECT_EQ(readFile(target), item.expected == InflateResult::Inflated
                                      ? item.expectedTarget
                                      : "the previous version");
      EXPECT_FALSE(present(temporary));
    }
  }
}

// Incompressible bytes whose package is exactly `packageSize` bytes long.
std::string contentPackedTo(std::int64_t packageSize, unsigned seed) {
  // The gzip size of incompressible data tracks the input size plus overhead, so each attempt
  // shifts the input by the miss. For example, if 1000 bytes packed to 1023 for a 1000-byte goal,
  // the next try uses 977 bytes.
  std::int64_t count = packageSize;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string content = test::incompressibleBytes(static_cast<std::size_t>(count), seed);
    const auto packed = static_cast<std::int64_t>(publishing::gzipBytes(content).size());
    if (packed == packageSize)
      return content;
    count += packageSize - packed;
  }
  // After eight misses the test fails and an empty string is returned.
  ADD_FAILURE() << "no content packs to " << packageSize << " bytes";
  return "";
}

// A host with version 7 of `files`, an empty game folder and an engine; each fetch scans the
// folder against the list first.
struct FetchBench {
  explicit FetchBench(const test::GameFiles& published) : files(published) {
    host.publishFiles(7, files);
  }

  FetchResult fetch() {
    // The manifest is kept in a member so entryOf can read per-file error texts after the fetch.
    manifest = fetchFileManifest(host.listBaseUrl(7), engine.progress());
    EXPECT_EQ(manifest.size(), files.size());
    // Rescanning on every call means a second fetch only requests files that are still missing.
    const ScanResult scan = scanLocalFiles(manifest, game.path(), engine.progress());
    return fetchFiles(engine, host.listBaseUrl(7), game.path(), manifest, scan.needCount,
                      scan.needBytes);
  }

  const FileEntry& entryOf(const std::string& path) const {
    for (const FileEntry& entry : manifest) {
      if (entry.path == path)
        return entry;
    }
    ADD_FAILURE() << "not listed: " << path;
    return manifest.front();
  }

  std::int64_t packageSize(const std::string& path) const {
    return static_cast<std::int64_t>(std::filesystem::file_size(host.packageFile(7, path)));
  }
  std::filesystem::path packageHere(const std::string& path) const {
    return packagePathOf(game.path(), path);
  }

  test::GameFiles files;
  test::EngineHost host;
  test::TempFolder game;
  // Members initialise in declaration order, so host exists before the engine is built from it.
  UpdateEngine engine{host.host()};
  FileManifest manifest;
};

TEST(SmallPackageTest, BelowTheThresholdACutTransferStartsOverAtItAPackageFileIsResumed) {
  const std::string below = "data/below.pak";
  const std::string at = "data/at.pak";
  FetchBench bench({{below, contentPackedTo(kInMemoryPackageBytes - 1, 1)},
                    {at, contentPackedTo(kInMemoryPackageBytes, 2)}});
  ASSERT_EQ(bench.packageSize(below), kInMemoryPackageBytes - 1);
  ASSERT_EQ(bench.packageSize(at), kInMemoryPackageBytes);
  // Both transfers are cut after 700 bytes, one for a package below the threshold and one at it.
  for (const std::string& path : {below, at})
    bench.host.server().cutAfter(bench.host.packageRequestPath(7, path), 700);

  const FetchResult cut = bench.fetch();
  EXPECT_TRUE(cut.finished);
  EXPECT_EQ(cut.failedDownloads, 2);
  EXPECT_EQ(cut.failedWrites, 0);
  EXPECT_EQ(bench.entryOf(below).errorText, "download failed");
  EXPECT_EQ(bench.entryOf(at).errorText, "download failed");
  // Nothing of the small package reached the disk, and its part is not counted as done.
  EXPECT_FALSE(present(bench.packageHere(below)));
  // The package at the threshold kept its 700 bytes on disk, and those are the only bytes counted
  // as downloaded.
  EXPECT_EQ(std::filesystem::file_size(bench.packageHere(at)), 700u);
  EXPECT_EQ(bench.engine.snapshot().downloadedBytes, 700);

  bench.host.server().clearFaults();
  const FetchResult again = bench.fetch();
  EXPECT_EQ(again.failedDownloads, 0);
  // The in-memory package is requested again in full (status 200). The file-backed one resumes
  // from 700 (status 206).
  const std::pair<std::string, std::string> expectedRanges[] = {{below, ""}, {at, "bytes=700-"}};
  for (const auto& [path, range] : expectedRanges) {
    SCOPED_TRACE(path);
    const auto requests = bench.host.requestsFor(bench.host.packageRequestPath(7, path));
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].range, range);
    EXPECT_EQ(requests[1].status, range.empty() ? 200 : 206);
    EXPECT_EQ(readFile(bench.game / path), bench.files.at(path));
    EXPECT_FALSE(present(bench.packageHere(path)));
  }
  const ProgressSnapshot snapshot = bench.engine.snapshot();
  EXPECT_EQ(snapshot.downloadedBytes, snapshot.totalBytes);
  EXPECT_EQ(snapshot.filesDone, 2);
}

TEST(SmallPackageTest, APackageFileAnEarlierRunLeftForASmallFileIsStillUsed) {
  struct LeftCase {
    const char* name;
    std::function<std::string(const std::string& served)> left;
    std::vector<std::string> expectedRanges;  // of the requests made
  };
  // A complete leftover package needs no request, and a partial one resumes from its 1234 bytes. A
  // stale full-size one fails the check and is fetched again without a range.
  const LeftCase cases[] = {
      {"a complete package", [](const std::string& served) { return served; }, {}},
      {"a partial package",
       [](const std::string& served) { return served.substr(0, 1234); },
       {"bytes=1234-"}},
      {"a stale complete package",
       [](const std::string& served) { return test::incompressibleBytes(served.size(), 9); },
       {""}},
  };
  for (const LeftCase& item : cases) {
    SCOPED_TRACE(item.name);
    FetchBench bench({{"data/small.pak", test::incompressibleBytes(10000, 3)}});
    ASSERT_LT(bench.packageSize("data/small.pak"), kInMemoryPackageBytes);
    writeFile(bench.packageHere("data/small.pak"),
              item.left(readFile(bench.host.packageFile(7, "data/small.pak"))));

    EXPECT_EQ(bench.fetch().failedDownloads, 0);
    EXPECT_EQ(readFile(bench.game / "data/small.pak"), bench.files.at("data/small.pak"));
    EXPECT_FALSE(present(bench.packageHere("data/small.pak")));
    std::vector<std::string> ranges;
    // The "/files/" prefix gathers every package request of the run.
    for (const auto& request : bench.host.requestsFor("/files/"))
      ranges.push_back(request.range);
    EXPECT_EQ(ranges, item.expectedRanges);
    const ProgressSnapshot snapshot = bench.engine.snapshot();
    EXPECT_EQ(snapshot.downloadedBytes, snapshot.totalBytes);
  }
}

TEST(SmallPackageTest, AVerifiedSmallPackageThatCannotBeInflatedIsKeptForTheNextRun) {
  FetchBench bench({{"data/small.pak", test::incompressibleBytes(10000, 4)},
                    {"data/new/other.pak", "a file in a folder that does not exist yet"}});
  // A directory at the target path blocks inflating small.pak. other.pak needs a folder created,
  // which shows that unrelated writes still go through.
  std::filesystem::create_directories(bench.game / "data/small.pak" / "in the way");

  const FetchResult blocked = bench.fetch();
  EXPECT_EQ(blocked.failedDownloads, 1);
  EXPECT_EQ(blocked.failedWrites, 1);
  EXPECT_EQ(bench.entryOf("data/small.pak").errorText, "decompression failed");
  // The verified package stays on disk byte for byte as served.
  EXPECT_EQ(readFile(bench.packageHere("data/small.pak")),
            readFile(bench.host.packageFile(7, "data/small.pak")));
  EXPECT_EQ(readFile(bench.game / "data/new/other.pak"), bench.files.at("data/new/other.pak"));

  std::filesystem::remove_all(bench.game / "data/small.pak");
  EXPECT_EQ(bench.fetch().failedDownloads, 0);
  EXPECT_EQ(readFile(bench.game / "data/small.pak"), bench.files.at("data/small.pak"));
  EXPECT_FALSE(present(bench.packageHere("data/small.pak")));
  // A single request over both runs shows that the second run inflated the kept package without
  // downloading it again.
  EXPECT_EQ(bench.host.requestsFor("/files/data/small.pak").size(), 1u);
}

}  // namespace
}  // namespace duskmere
