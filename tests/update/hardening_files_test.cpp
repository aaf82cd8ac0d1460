// What a run does with what it finds at the names of its working files (links planted there,
// FIFOs, leftovers of earlier runs), with hosts that send too much, packages that unpack to
// something else than listed, and a disk that fills during a download.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "update/download_transport.h"
#include "update/file_fetch.h"
#include "update/support/documents_keys.h"
#include "update/support/engine_child.h"
#include "update/support/run_bench.h"

namespace duskmere {
namespace {

using test::GameFiles;
using test::readFile;
using test::writeFile;

const GameFiles kVersion56 = {{"Duskmere.exe", "game 56"},
                              {"data/a.pak", test::incompressibleBytes(30000, 1)},
                              {"readme.txt", "welcome"}};
const GameFiles kVersion57 = {{"Duskmere.exe", "game 57"},
                              {"data/a.pak", test::incompressibleBytes(30000, 2)},
                              {"readme.txt", "welcome back"}};

// Version 57 published, the folder at 56 with its version file at 0 (an update was under way).
struct UpdateBench : test::RunBench {
  UpdateBench() {
    host.publishFiles(57, kVersion57);
    host.publishLatest(57, 0);
    installFiles(kVersion56, "0");
  }
  std::filesystem::path inFolder(const std::string& path) const { return folder() / path; }
};

TEST(HardeningFilesTest, NothingAtAWorkingNameRedirectsOrBlocksTheRun) {
  struct Planted {
    const char* name;
    std::string path;  // in the game folder
    bool fifo;         // else a link to a file outside the folder
  };
  const Planted cases[] = {
      {"a link at the name of a file being unpacked", "readme.txt.inflating", false},
      {"a link at a package's name", "data/a.pak.gz", false},
      {"a FIFO at a package's name", "data/a.pak.gz", true},
      {"a FIFO at the name of a file being unpacked", "readme.txt.inflating", true},
  };
  for (const Planted& item : cases) {
    SCOPED_TRACE(item.name);
    UpdateBench bench;
    test::TempFolder outside;
    const auto precious = outside / "precious.txt";
    writeFile(precious, "not the launcher's to write");
    const auto planted = bench.inFolder(item.path);
    if (item.fifo)
      ASSERT_EQ(::mkfifo(planted.c_str(), 0644), 0);
    else
      std::filesystem::create_symlink(precious, planted);

    // Opening a FIFO for writing waits for a reader for ever; the child's time limit ends a
    // run that does.
    const auto outcome = test::runUpdateInChild(bench.folder(), bench.host.host());
    EXPECT_EQ(outcome.end, "6|Update complete — you are ready to play.|");
    EXPECT_EQ(readFile(precious), "not the launcher's to write");
    bench.expectFolderIsExactly(kVersion57);
  }
}

TEST(HardeningFilesTest, LeftoversOfAKilledRunDoNotBlockAndDoNotStay) {
  UpdateBench bench;
  // A complete package of the old pack (the length the new one is listed with, other bytes),
  // and an unpacking and a package left beside files that are already current.
  const auto served = readFile(bench.host.packageFile(57, "data/a.pak"));
  writeFile(bench.inFolder("data/a.pak.gz"), test::incompressibleBytes(served.size(), 9));
  writeFile(bench.inFolder("Duskmere.exe"), kVersion57.at("Duskmere.exe"));
  writeFile(bench.inFolder("Duskmere.exe.gz"), "package of a file now current");
  writeFile(bench.inFolder("Duskmere.exe.inflating"), "half an unpacked file");

  EXPECT_EQ(bench.run().message, "Update complete — you are ready to play.");
  const auto requests = bench.host.requestsFor("/files/data/a.pak.gz");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].range, "");
  // The dropped package's bytes are taken back, so the run counts each package once.
  const ProgressSnapshot snapshot = bench.engine.snapshot();
  EXPECT_EQ(snapshot.downloadedBytes, snapshot.totalBytes);
  bench.expectFolderIsExactly(kVersion57);
}

TEST(HardeningFilesTest, APackageThatUnpacksToOtherContentThanListedIsNeverInstalled) {
  struct Mislisted {
    const char* name;
    std::string size;
    std::string crc;  // empty: as published
  };
  const std::string bomb(2'000'000, 'b');
  const Mislisted cases[] = {
      {"it unpacks far beyond its listed size", "1000", ""},
      {"it unpacks to fewer bytes than listed", std::to_string(bomb.size() + 1), ""},
      {"its CRC-32 differs", std::to_string(bomb.size()), "0BADC0DE"},
  };
  for (const Mislisted& item : cases) {
    SCOPED_TRACE(item.name);
    test::RunBench bench;
    GameFiles version57 = kVersion57;
    version57["data/a.pak"] = bomb;
    bench.host.publishFiles(57, version57);
    bench.installFiles(kVersion56, "56");
    // A publisher that got the list wrong: the package and its digest are right, the size or
    // CRC of its content is not.
    const auto listFile = bench.host.root() / "57" / "checksums.txt";
    std::string list = readFile(listFile);
    const auto line = list.find("data/a.pak\t");
    auto field = list.find('\t', line) + 1;
    const auto sizeEnd = list.find('\t', field);
    const std::string listedCrc = list.substr(list.find('\t', sizeEnd + 1) + 1, 8);
    list.replace(field, sizeEnd - field, item.size);
    if (!item.crc.empty())
      list.replace(list.find(listedCrc, line), 8, item.crc);
    test::documents::writeSignedDocument(listFile, list);
    bench.host.publishLatest(57, 0);

    const auto end = bench.run();
    EXPECT_EQ(end.message, "DOWNLOADED FILES DO NOT MATCH");
    EXPECT_EQ(end.detail, "Some files from " + bench.host.host() +
                              " do not unpack to what the file list says; the files in place "
                              "were left as they were. Retry later.");
    EXPECT_EQ(readFile(bench.folder() / "data/a.pak"), kVersion56.at("data/a.pak"));
    EXPECT_EQ(readFile(bench.folder() / "readme.txt"), version57.at("readme.txt"));
    EXPECT_FALSE(std::filesystem::exists(bench.folder() / "data/a.pak.gz"));
    EXPECT_FALSE(std::filesystem::exists(bench.folder() / "data/a.pak.inflating"));
    EXPECT_EQ(readFile(bench.folder() / "ostrel.ini"), "0");
  }
}

TEST(HardeningFilesTest, AHostSendingMoreThanListedIsCutOffAtTheListedSize) {
  UpdateBench bench;
  const auto packagePath = bench.host.packageRequestPath(57, "data/a.pak");
  const auto listedSize = std::filesystem::file_size(bench.host.packageFile(57, "data/a.pak"));
  bench.host.server().serveEndless(packagePath);

  // The file-size limit only guards the test machine should the cut-off not hold.
  const auto outcome = test::runUpdateInChild(bench.folder(), bench.host.host(),
                                              {.fileSizeLimit = 16 * 1024 * 1024});
  EXPECT_EQ(outcome.end.substr(0, outcome.end.find('|', 2)), "5|DOWNLOAD FAILED — CONNECTION LOST");
  std::error_code error;
  const auto left = std::filesystem::file_size(bench.folder() / "data/a.pak.gz", error);
  if (!error) {
    EXPECT_LE(left, listedSize);
  }
  EXPECT_EQ(readFile(bench.folder() / "data/a.pak"), kVersion56.at("data/a.pak"));

  // The transport itself: a file download stops at its limit.
  test::TempFolder downloads;
  EXPECT_EQ(downloadToFile(bench.host.host() + packagePath, downloads / "endless", nullptr, nullptr,
                           0, 100000),
            DownloadResult::Failed);
  EXPECT_LE(std::filesystem::file_size(downloads / "endless"), 100000u);
}

TEST(HardeningFilesTest, ADiskThatFillsDuringADownloadIsAFailedWrite) {
  UpdateBench bench;
  ASSERT_GT(std::filesystem::file_size(bench.host.packageFile(57, "data/a.pak")), 20000u);

  EXPECT_EQ(test::runUpdateInChild(bench.folder(), bench.host.host(), {.fileSizeLimit = 20000}).end,
            "5|UPDATE COULD NOT BE WRITTEN|Some files could not be saved. Check free disk space "
            "and that the folder is writable, then retry.");
  EXPECT_EQ(readFile(bench.folder() / "data/a.pak"), kVersion56.at("data/a.pak"));

  test::TempFolder downloads;
  EXPECT_EQ(
      test::downloadInChild(bench.host.host() + bench.host.packageRequestPath(57, "data/a.pak"),
                            downloads / "a.pak.gz", 20000),
      std::to_string(static_cast<int>(DownloadResult::WriteFailed)));
}

}  // namespace
}  // namespace duskmere
