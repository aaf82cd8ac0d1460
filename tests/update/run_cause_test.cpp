// The cause a run keeps with its final state: the failure that decided that state, not merely
// the first one, and none once a run has ended well.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "update/failure_cause.h"
#include "update/file_fetch.h"
#include "update/signed_document.h"
#include "update/support/documents_keys.h"
#include "update/support/engine_child.h"
#include "update/support/run_bench.h"

namespace duskmere {
namespace {

using test::GameFiles;

// Each test installs version 57, publishes version 58 over it, plants one or more faults through
// the bench's host and server, and compares the run's final message and cause line with text built
// from the same paths, addresses, digests and errno values. Runs that need a file-size limit or no
// root override go through a child and come back as "message|cause"; the rest run in-process and
// read the cause from the engine snapshot. Several tests also check the host's request order, so
// the earlier failure is known to have happened before the one that decides the state.
const GameFiles kVersion57 = {
    {"Duskmere.exe", "game 57"}, {"data/a.pak", "a 57"}, {"data/b.pak", "b 57"}};
// b.pak's package is far above what a download keeps in memory and above the file-size limit
// below; a.pak's comes first in the list.
const GameFiles kVersion58 = {{"Duskmere.exe", "game 57"},
                              {"data/a.pak", "a 58"},
                              {"data/b.pak", test::incompressibleBytes(2 * 1024 * 1024, 58)}};

// "message|cause line" of a run made in a child.
std::string messageAndCause(test::RunBench& bench, const test::ChildRunOptions& options) {
  // The child's end line carries the message between its first and second '|'; the cause comes
  // back separately in run.cause.
  const test::ChildRun run = test::runUpdateInChild(bench.folder(), bench.host.host(), options);
  // With run.end "x|MSG|y", from is 2 and the substring is "MSG"; with no '|' at all, npos + 1
  // wraps to 0 and the search starts at the beginning.
  const auto from = run.end.find('|') + 1;
  return run.end.substr(from, run.end.find('|', from) - from) + "|" + run.cause;
}

// The same for a run whose files cannot grow past 64 KiB.
std::string endOnAFullDisk(test::RunBench& bench) {
  // Any write that would take a file past 65536 bytes fails with EFBIG, which is the errno
  // fullDiskLine expects.
  return messageAndCause(bench, {.fileSizeLimit = 65536});
}

// The cause line of a write to `path` that the full disk stopped.
std::string fullDiskLine(const std::filesystem::path& path) {
  // Same shape as the engine's write failures: "<path>: write failed: <strerror text> (errno
  // <number>)".
  return path.string() + ": write failed: " + std::strerror(EFBIG) + " (errno " +
         std::to_string(EFBIG) + ")";
}

// The constructor publishes version 58's files, then the latest-version record for them, and
// installs the version 57 files marked as "57", so every run has a real update to make.
struct CauseBench : test::RunBench {
  CauseBench() {
    host.publishFiles(58, kVersion58);
    host.publishLatest(58, 0);
    installFiles(kVersion57, "57");
  }
  // The address the engine requests for a package, as it appears at the front of a cause line.
  std::string packageAddress(const std::string& listPath) const {
    return "http://" + host.host() + host.packageRequestPath(58, listPath);
  }
  // A publisher's slip: the list gives `listPath` one more byte than its package unpacks to
  // (package and digest as they are). The list's "<size> bytes, <CRC-32>" for the file.
  std::string listOneByteLonger(const std::string& listPath) {
    // The list is a tab-separated file: path, size, compressed size, CRC-32, digest.
    const auto listFile = host.root() / "58" / "checksums.txt";
    std::string list = test::readFile(listFile);
    // Skips past "<listPath>\t" to the first character of the size field.
    const auto size = list.find('\t', list.find(listPath + "\t")) + 1;
    const auto sizeEnd = list.find('\t', size);
    const std::string longer = std::to_string(std::stoll(list.substr(size, sizeEnd - size)) + 1);
    // Skips the compressed-size field to reach the CRC-32; it is read from the unchanged text, so
    // the offsets still hold.
    const auto crc = list.find('\t', sizeEnd + 1) + 1;
    // For a line "data/b.pak\t2097152\t...\tABCDEF12\t..." this gives "2097153 bytes, ABCDEF12".
    const std::string listed = longer + " bytes, " + list.substr(crc, 8);
    list.replace(size, sizeEnd - size, longer);
    // The list is re-signed after the edit so that it still passes its signature check.
    test::documents::writeSignedDocument(listFile, list);
    // Publishes the record again after the list changed, since a record whose list digest does not
    // match is rejected.
    host.publishLatest(58, 0);
    return listed;
  }
};

TEST(RunCauseTest, AFullDiskDecidesOverAnEarlierMissingFileAndItsErrnoIsKept) {
  CauseBench bench;
  // a.pak now answers 404; the run goes on to b.pak, whose write hits the size limit.
  bench.host.server().notFound(bench.host.packageRequestPath(58, "data/a.pak"));
  EXPECT_EQ(endOnAFullDisk(bench), "UPDATE COULD NOT BE WRITTEN|" +
                                       fullDiskLine(packagePathOf(bench.folder(), "data/b.pak")));
  // The missing file did come first.
  const auto paths = bench.host.requestedPaths();
  const auto a =
      std::find(paths.begin(), paths.end(), bench.host.packageRequestPath(58, "data/a.pak"));
  const auto b =
      std::find(paths.begin(), paths.end(), bench.host.packageRequestPath(58, "data/b.pak"));
  // If a.pak was never requested, a is end and this fails; the next line makes sure b.pak was
  // requested at all.
  EXPECT_LT(a, b);
  EXPECT_NE(b, paths.end());
}

TEST(RunCauseTest, AContentMismatchDecidesOverAnEarlierMissingFile) {
  CauseBench bench;
  bench.host.server().notFound(bench.host.packageRequestPath(58, "data/a.pak"));
  // b.pak unpacks one byte short of its listed size, which gives the content mismatch after
  // a.pak's 404.
  const std::string listed = bench.listOneByteLonger("data/b.pak");
  EXPECT_EQ(bench.run().message, "DOWNLOADED FILES DO NOT MATCH");
  EXPECT_EQ(causeLine(bench.engine.snapshot().cause),
            bench.packageAddress("data/b.pak") +
                ": unpacks to another size or CRC-32 than the list's " + listed);
  const auto paths = bench.host.requestedPaths();
  const auto a =
      std::find(paths.begin(), paths.end(), bench.host.packageRequestPath(58, "data/a.pak"));
  const auto b =
      std::find(paths.begin(), paths.end(), bench.host.packageRequestPath(58, "data/b.pak"));
  EXPECT_LT(a, b);
  EXPECT_NE(b, paths.end());
}

// A plain RunBench, so the published files are only the ones built below.
TEST(RunCauseTest, AFullDiskWhileUnpackingNamesTheUnpackedFileAndItsErrno) {
  test::RunBench bench;
  // A small package that unpacks far beyond the file-size limit.
  GameFiles version58 = kVersion57;
  // A run of one byte compresses well: the check below proves the package stays under the limit,
  // so only the unpacked ".inflating" file can hit it.
  version58["data/a.pak"] = std::string(400000, 'a');
  bench.host.publishFiles(58, version58);
  bench.host.publishLatest(58, 0);
  bench.installFiles(kVersion57, "57");
  ASSERT_LT(std::filesystem::file_size(bench.host.packageFile(58, "data/a.pak")), 65536u);

  EXPECT_EQ(endOnAFullDisk(bench),
            "UPDATE COULD NOT BE WRITTEN|" + fullDiskLine(bench.folder() / "data/a.pak.inflating"));
}

TEST(RunCauseTest, APackageThatIsNotTheListedOneNamesBothDigests) {
  CauseBench bench;
  const auto listed = sha256FileHex(bench.host.packageFile(58, "data/a.pak"));
  // A body of the listed package's exact size but other bytes, so the size still matches and only
  // the SHA-256 differs.
  const std::string other(std::filesystem::file_size(bench.host.packageFile(58, "data/a.pak")),
                          'x');
  bench.host.server().serveBody(bench.host.packageRequestPath(58, "data/a.pak"), other);
  EXPECT_EQ(bench.run().message, "DOWNLOAD DAMAGED");
  EXPECT_EQ(causeLine(bench.engine.snapshot().cause), bench.packageAddress("data/a.pak") +
                                                          ": SHA-256 " + sha256Hex(other) +
                                                          " differs from the list's " + listed);
}

TEST(RunCauseTest, ASignedRecordOrListThatDoesNotFitNamesWhy) {
  const std::string wrongDigest(64, 'a');
  struct Case {
    const char* name;
    std::function<void(CauseBench&)> publish;
    std::string message;
    // Appended to the base URL to make the document's address in the cause line.
    std::string document;  // below the update base address
    std::function<std::string(CauseBench&)> reason;
  };
  const std::vector<Case> cases = {
      {"a record that does not parse",
       [](CauseBench& bench) { bench.host.publishRecord("game_version\n"); },
       "UPDATE DATA NOT TRUSTED", "/latest.txt",
       [](CauseBench&) { return std::string("signed version record does not parse"); }},
      {"a record without a game version",
       [](CauseBench& bench) { bench.host.publishRecord("base_version=0\n"); },
       "UPDATE DATA NOT TRUSTED", "/latest.txt",
       [](CauseBench&) { return std::string("signed version record names no game version"); }},
      {"a list the record does not bind",
       [&](CauseBench& bench) {
         // The record names the list by a digest no list has.
         bench.host.publishRecord("game_version=58\ngame_list_sha256=" + wrongDigest + "\n");
       },
       "UPDATE DATA NOT TRUSTED", "/58/checksums.txt",
       [&](CauseBench& bench) {
         return "SHA-256 " + sha256FileHex(bench.host.root() / "58" / "checksums.txt") +
                " differs from the version record's " + wrongDigest;
       }},
      {"a list that names no file",
       [](CauseBench& bench) {
         // A correctly signed list whose only line is not a file entry.
         test::documents::writeSignedDocument(bench.host.root() / "58" / "checksums.txt",
                                              "not a line of a file list\n");
         bench.host.publishRecord("game_version=58\n");
       },
       "UPDATE DATA NOT TRUSTED", "/58/checksums.txt",
       [](CauseBench&) { return std::string("signed file list names no file"); }},
  };
  // A fresh bench for each case, so no case sees another's published documents.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CauseBench bench;
    c.publish(bench);
    EXPECT_EQ(bench.run().message, c.message);
    EXPECT_EQ(causeLine(bench.engine.snapshot().cause),
              "http://" + bench.host.baseUrl() + c.document + ": " + c.reason(bench));
  }
}

TEST(RunCauseTest, AFileThatCannotBeOpenedForTheScanNamesItsErrno) {
  CauseBench bench;
  // Mode 0 blocks opening the file only once root's override is given up in the child.
  ASSERT_EQ(::chmod((bench.folder() / "data/a.pak").c_str(), 0), 0);
  // Root reads any file; the child gives up that override so the permission bits count.
  EXPECT_EQ(messageAndCause(bench, {.withoutRootOverride = true}),
            "SOME FILES COULD NOT BE VERIFIED|" + (bench.folder() / "data/a.pak").string() +
                ": cannot open for verification: " + std::strerror(EACCES) + " (errno " +
                std::to_string(EACCES) + ")");
}

TEST(RunCauseTest, ARecordOfTheVersionThatCannotBeWrittenNamesThatFile) {
  const std::pair<const char*, std::string> cases[] = {
      {"ostrel.ini", "cannot record the installed version"},
      {".duskmere_highest_version", "cannot record the highest version reached"},
      {"unins.ini", "cannot record the installed files"},
  };
  for (const auto& [record, action] : cases) {
    SCOPED_TRACE(record);
    CauseBench bench;
    // A directory at the record's path makes writing the record fail with EISDIR.
    std::filesystem::remove(bench.folder() / record);
    std::filesystem::create_directories(bench.folder() / record / "in the way");
    EXPECT_EQ(bench.run().message, "UPDATE COULD NOT BE WRITTEN");
    EXPECT_EQ(causeLine(bench.engine.snapshot().cause),
              (bench.folder() / record).string() + ": " + action + ": " + std::strerror(EISDIR) +
                  " (errno " + std::to_string(EISDIR) + ")");
  }
}

TEST(RunCauseTest, ARunThatEndsWellShowsNoCauseOfAnEarlierFailure) {
  CauseBench bench;
  // b.pak answers 404, so the first run ends with the server-missing-files message.
  bench.host.server().notFound(bench.host.packageRequestPath(58, "data/b.pak"));
  EXPECT_EQ(bench.run().message, "UPDATE SERVER IS MISSING FILES");
  EXPECT_EQ(causeLine(bench.engine.snapshot().cause),
            bench.packageAddress("data/b.pak") + ": HTTP status 404");

  // The same bench runs again with no faults; the cause from the first run must not carry over to
  // the run that ends well.
  bench.host.server().clearFaults();
  EXPECT_EQ(bench.run().message, "Update complete — you are ready to play.");
  EXPECT_TRUE(bench.engine.snapshot().cause.empty());
}

}  // namespace
}  // namespace duskmere
