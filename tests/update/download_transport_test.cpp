/*
 * Runs downloadToFile and downloadToMemory against the local test HTTP server from TransportTest.
 * The fixture supplies a served folder `site`, a destination folder `downloads`, `url()`, and a
 * `server` that logs each request and can be told to fail in set ways. Each test puts files and
 * faults on the server, runs a transfer, then checks the returned DownloadResult or bool, the
 * bytes on disk, the progress counters and the logged requests. Faults stay on the server until
 * clearFaults, so each table-driven loop clears them at the top of every case. The abort flag,
 * stall limit and rate cap are set through free functions, not per call.
 */
#include "update/download_transport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "update/download_transport_testing.h"
#include "update/support/transport_fixture.h"

namespace duskmere {
namespace {

namespace fs = std::filesystem;
using test::patternedBytes;
using test::readFile;
using test::TestHttpServer;
using test::writeFile;

// 300 KiB, which is 307200 bytes; the cut, stall and resume points used below (4096, 5000 and
// 102400 bytes) all fall inside it.
constexpr std::size_t kFileSize = 300 * 1024;

// An empty subclass gives TEST_F a fixture name of its own while keeping TransportTest's server
// and folders.
class DownloadTransportTest : public test::TransportTest {};

TEST_F(DownloadTransportTest, FileArrivesWholeWithItsProgressCounted) {
  const std::string contents = patternedBytes(kFileSize);
  writeFile(site / "game.bin", contents);
  std::atomic<std::int64_t> fileProgress{0};
  // runProgress must end exactly kFileSize above 1000, which shows the transport adds to it rather
  // than overwriting it.
  std::atomic<std::int64_t> runProgress{1000};  // earlier files of the same run

  const fs::path destination = downloads / "game.bin";
  EXPECT_EQ(downloadToFile(url("/game.bin"), destination, &fileProgress, &runProgress, 0),
            DownloadResult::Ok);
  EXPECT_EQ(readFile(destination), contents);
  EXPECT_EQ(fileProgress.load(), static_cast<std::int64_t>(kFileSize));
  EXPECT_EQ(runProgress.load(), 1000 + static_cast<std::int64_t>(kFileSize));
  // A single GET with no Range header: a resume offset of 0 means a fresh download, not a request
  // for "bytes=0-".
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].method, "GET");
  EXPECT_EQ(server.requests()[0].range, "");
}

TEST_F(DownloadTransportTest, ExistingFileIsReplacedWhenNotResuming) {
  writeFile(site / "a.txt", "new");
  // The local file is longer than the served one, so any "old" bytes left past the new end would
  // make the comparison below fail.
  writeFile(downloads / "a.txt", "old contents that are longer");
  EXPECT_EQ(downloadToFile(url("/a.txt"), downloads / "a.txt", nullptr, nullptr, 0),
            DownloadResult::Ok);
  EXPECT_EQ(readFile(downloads / "a.txt"), "new");
}

TEST_F(DownloadTransportTest, ResumeAppendsOnlyWhenTheHostAnswersTheRange) {
  const std::string contents = patternedBytes(kFileSize);
  // present is 102400 bytes already on disk, so the request must carry "bytes=102400-".
  const std::size_t present = 100 * 1024;
  writeFile(site / "game.bin", contents);

  struct Case {
    const char* name;
    bool hostIgnoresRange;
    DownloadResult expected;
  };
  // A 206 lets the missing tail be appended; a 200 carries the whole file, and appending it after
  // the partial part would corrupt the file, so that case must fail.
  for (const Case& c : {Case{"206", false, DownloadResult::Ok},
                        Case{"200 for a range", true, DownloadResult::Failed}}) {
    SCOPED_TRACE(c.name);
    // The second case's ignoreRange fault would otherwise stay on the server; clearing first also
    // keeps the 206 case free of it.
    server.clearFaults();
    if (c.hostIgnoresRange) {
      server.ignoreRange("/game.bin");
    }
    const fs::path destination = downloads / "game.bin";
    // Rewritten each pass because the first case leaves the complete file behind.
    writeFile(destination, contents.substr(0, present));
    std::atomic<std::int64_t> fileProgress{0};
    std::atomic<std::int64_t> runProgress{0};

    EXPECT_EQ(downloadToFile(url("/game.bin"), destination, &fileProgress, &runProgress, present),
              c.expected);
    EXPECT_EQ(server.requests().back().range, "bytes=" + std::to_string(present) + "-");
    const std::string onDisk = readFile(destination);
    EXPECT_EQ(onDisk.substr(0, present), contents.substr(0, present)) << "partial part kept";
    if (c.expected == DownloadResult::Ok) {
      EXPECT_EQ(onDisk, contents);
      // fileProgress counts from the resume point, so it ends at the full 307200, while
      // runProgress only gains the 204800 bytes fetched in this call.
      EXPECT_EQ(fileProgress.load(), static_cast<std::int64_t>(kFileSize));
      EXPECT_EQ(runProgress.load(), static_cast<std::int64_t>(kFileSize - present));
    } else {
      // The prefix check above passed, so this shows the 200 body was not appended behind it.
      EXPECT_NE(onDisk, contents);
    }
  }
}

// Every failure leaves what arrived on disk, so that a later attempt can resume it.
TEST_F(DownloadTransportTest, FailuresKeepWhatArrived) {
  const std::string contents = patternedBytes(kFileSize);
  writeFile(site / "game.bin", contents);
  // Shortens the stall limit from its one-minute default so the two stall cases end after 300 ms.
  setDownloadStallLimit(std::chrono::milliseconds(300));

  struct Case {
    const char* name;
    std::function<void(TestHttpServer&)> fault;
    std::optional<std::string> expectedOnDisk;  // nullopt: no file
  };
  // Each case pairs a server fault with what must remain: no file after a 404, exactly the bytes
  // received when cut or stalled, and an empty file when the stall comes straight after the
  // headers.
  const std::vector<Case> cases = {
      // An error page is nothing of the file, and nothing to resume from.
      {"not found", [](TestHttpServer& s) { s.notFound("/game.bin"); }, std::nullopt},
      {"cut short", [](TestHttpServer& s) { s.cutAfter("/game.bin", 5000); },
       contents.substr(0, 5000)},
      {"stalls after some bytes", [](TestHttpServer& s) { s.stallAfter("/game.bin", 4096); },
       contents.substr(0, 4096)},
      {"stalls after the headers", [](TestHttpServer& s) { s.stallAfter("/game.bin", 0); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.clearFaults();
    c.fault(server);
    const fs::path destination = downloads / "game.bin";
    std::atomic<std::int64_t> fileProgress{0};
    EXPECT_EQ(downloadToFile(url("/game.bin"), destination, &fileProgress, nullptr, 0),
              DownloadResult::Failed);
    // ASSERT, so a missing file stops the case before readFile runs on it.
    ASSERT_EQ(fs::exists(destination), c.expectedOnDisk.has_value());
    if (c.expectedOnDisk) {
      EXPECT_EQ(readFile(destination), *c.expectedOnDisk);
    }
  }
  server.clearFaults();
  // Nothing listens on loopback port 1, so this is a connection failure; the address carries no
  // scheme.
  EXPECT_EQ(downloadToFile("127.0.0.1:1/nothing-listens", downloads / "x", nullptr, nullptr, 0),
            DownloadResult::Failed);
}

TEST_F(DownloadTransportTest, AnErrorAnswerToAResumeLeavesThePartialFileAsItWas) {
  const std::string contents = patternedBytes(kFileSize);
  writeFile(site / "game.bin", contents);
  struct Case {
    const char* name;
    std::string partial;
    bool notFound;
    int status;
  };
  // The 416 case holds a partial copy longer than the served file, so the requested range starts
  // past its end.
  const Case cases[] = {
      {"not found", contents.substr(0, 5000), true, 404},
      {"a range past the end", contents + "longer", false, 416},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.clearFaults();
    if (c.notFound) {
      server.notFound("/game.bin");
    }
    const fs::path destination = downloads / "game.bin";
    writeFile(destination, c.partial);
    EXPECT_EQ(downloadToFile(url("/game.bin"), destination, nullptr, nullptr,
                             static_cast<std::int64_t>(c.partial.size())),
              DownloadResult::Failed);
    // The status the server logged shows which error path was taken, and the partial file must
    // come out byte for byte unchanged.
    EXPECT_EQ(server.requests().back().status, c.status);
    EXPECT_EQ(readFile(destination), c.partial);
  }
}

TEST_F(DownloadTransportTest, AnEmptyBodyArrivesAsAnEmptyFileOrDocument) {
  // serveBody serves a fixed body instead of a file from `site`, here a zero-length one.
  server.serveBody("/empty.bin", "");
  EXPECT_EQ(downloadToFile(url("/empty.bin"), downloads / "empty.bin", nullptr, nullptr, 0),
            DownloadResult::Ok);
  EXPECT_TRUE(fs::is_regular_file(downloads / "empty.bin"));
  EXPECT_EQ(readFile(downloads / "empty.bin"), "");
  // Starting from "stale" shows downloadToMemory replaces the string rather than appending to it.
  std::string body = "stale";
  EXPECT_TRUE(downloadToMemory(url("/empty.bin"), body));
  EXPECT_EQ(body, "");
}

TEST_F(DownloadTransportTest, DestinationFoldersAreCreated) {
  writeFile(site / "a.txt", "contents");
  const fs::path destination = downloads / "data" / "maps" / "a.txt";
  EXPECT_EQ(downloadToFile(url("/a.txt"), destination, nullptr, nullptr, 0), DownloadResult::Ok);
  EXPECT_EQ(readFile(destination), "contents");
}

TEST_F(DownloadTransportTest, UnwritableDestinationIsReportedAsSuch) {
  writeFile(site / "a.txt", "contents");
  writeFile(downloads / "plain-file", "x");
  fs::create_directories(downloads / "a-folder");
  // One destination is an existing folder and the other lies below a plain file; both are tried
  // fresh and with a resume offset of 10.
  for (const fs::path& destination :
       {downloads / "a-folder", downloads / "plain-file" / "under-a-file.txt"}) {
    SCOPED_TRACE(destination);
    EXPECT_EQ(downloadToFile(url("/a.txt"), destination, nullptr, nullptr, 0),
              DownloadResult::CannotOpenFile);
    EXPECT_EQ(downloadToFile(url("/a.txt"), destination, nullptr, nullptr, 10),
              DownloadResult::CannotOpenFile);
  }
  // The destination is opened before anything is requested, so a bad path costs no request.
  EXPECT_TRUE(server.requests().empty()) << "nothing is fetched without a file to write to";
}

TEST_F(DownloadTransportTest, AbortFlagCancelsFileDownloadsAndFailsDocuments) {
  writeFile(site / "a.txt", "contents");
  // setDownloadAbort returns the previous value: false here, true when it is cleared below.
  EXPECT_FALSE(setDownloadAbort(true));
  EXPECT_TRUE(downloadAbortRequested());

  EXPECT_EQ(downloadToFile(url("/a.txt"), downloads / "a.txt", nullptr, nullptr, 0),
            DownloadResult::Cancelled);
  std::string body = "stale";
  // With the flag set, a document transfer returns false and leaves the body empty, while the file
  // transfer reports Cancelled.
  EXPECT_FALSE(downloadToMemory(url("/a.txt"), body));
  EXPECT_EQ(body, "");

  EXPECT_TRUE(setDownloadAbort(false));
  // Once the flag is cleared, the same download succeeds again.
  EXPECT_EQ(downloadToFile(url("/a.txt"), downloads / "a.txt", nullptr, nullptr, 0),
            DownloadResult::Ok);
}

TEST_F(DownloadTransportTest, DocumentIsTrueOnlyWhenWholeWithStatus200) {
  server.serveBody("/autopatcher/latest.txt", "version=212\n");
  std::string body = "left over from before";
  EXPECT_TRUE(downloadToMemory(url("/autopatcher/latest.txt"), body));
  EXPECT_EQ(body, "version=212\n");

  // Short stall limit, so the stall case fails in 300 ms.
  setDownloadStallLimit(std::chrono::milliseconds(300));
  server.serveBody("/doc.txt", patternedBytes(10000));
  struct Case {
    const char* name;
    std::function<void(TestHttpServer&)> fault;
  };
  // A partial body is never a success: each fault must make downloadToMemory return false.
  const std::vector<Case> cases = {
      {"not found", [](TestHttpServer& s) { s.notFound("/doc.txt"); }},
      {"cut short", [](TestHttpServer& s) { s.cutAfter("/doc.txt", 100); }},
      {"stalls", [](TestHttpServer& s) { s.stallAfter("/doc.txt", 100); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.clearFaults();
    c.fault(server);
    EXPECT_FALSE(downloadToMemory(url("/doc.txt"), body));
  }
}

TEST_F(DownloadTransportTest, EndlessDocumentFailsBeforeExhaustingMemory) {
  server.serveEndless("/autopatcher/latest.txt");
  std::string body;
  EXPECT_FALSE(downloadToMemory(url("/autopatcher/latest.txt"), body));
  // serveEndless never ends its body; the transfer is stopped at kMaxMemoryDownloadBytes and
  // fails, holding no more than that.
  EXPECT_LE(body.size(), static_cast<std::size_t>(kMaxMemoryDownloadBytes));
}

TEST_F(DownloadTransportTest, RedirectsAreFollowed) {
  writeFile(site / "moved" / "a.txt", "contents");
  server.redirect("/a.txt", "/moved/a.txt");
  // One redirect is relative and one is an absolute address with a scheme; both must be followed.
  server.redirect("/elsewhere.txt", "http://" + server.host() + "/moved/a.txt");

  std::string body;
  EXPECT_TRUE(downloadToMemory(url("/a.txt"), body));
  EXPECT_EQ(body, "contents");
  EXPECT_EQ(downloadToFile(url("/elsewhere.txt"), downloads / "a.txt", nullptr, nullptr, 0),
            DownloadResult::Ok);
  EXPECT_EQ(readFile(downloads / "a.txt"), "contents");
  // Each hop is its own logged request, in order: the original path, then the target.
  EXPECT_EQ(server.requestedPaths(),
            (std::vector<std::string>{"/a.txt", "/moved/a.txt", "/elsewhere.txt", "/moved/a.txt"}));
}

// The address goes out as given: no scheme is needed and a backslash is not turned into "/".
TEST_F(DownloadTransportTest, PathIsSentAsGiven) {
  for (const std::string path : {"/autopatcher/data/a.txt", "/autopatcher\\data\\a.txt"}) {
    std::string body;
    // The result is ignored: only the path the server received matters here.
    downloadToMemory(url(path), body);
    EXPECT_EQ(server.requestedPaths().back(), path);
  }
}

TEST_F(DownloadTransportTest, ConsecutiveTransfersShareOneConnection) {
  // Forty transfers alternating between file and memory, each with a different size.
  for (int i = 0; i < 40; ++i) {
    writeFile(site / ("file" + std::to_string(i)), patternedBytes(1000 + i));
  }
  for (int i = 0; i < 40; ++i) {
    const std::string name = "file" + std::to_string(i);
    if (i % 2 == 0) {
      ASSERT_EQ(downloadToFile(url("/" + name), downloads / name, nullptr, nullptr, 0),
                DownloadResult::Ok);
    } else {
      std::string body;
      ASSERT_TRUE(downloadToMemory(url("/" + name), body));
    }
  }
  EXPECT_EQ(server.requests().size(), 40u);
  // One connection for all 40 shows the connection is reused across both kinds of transfer.
  EXPECT_EQ(server.connectionCount(), 1);
}

TEST_F(DownloadTransportTest, RateCapSlowsFileDownloads) {
  const std::size_t size = 3 * 1024 * 1024;
  writeFile(site / "big.bin", patternedBytes(size));
  // Caps at 1 MiB a second, so the 3 MiB file would take about three seconds at the cap.
  setDownloadRateLimit(1024 * 1024);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(downloadToFile(url("/big.bin"), downloads / "big.bin", nullptr, nullptr, 0),
            DownloadResult::Ok);
  // Uncapped this takes milliseconds on loopback; libcurl lets the first burst through, so
  // only a lenient lower bound is asserted.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000));
  EXPECT_EQ(fs::file_size(downloads / "big.bin"), size);
}

// createParentDirectories makes missing folders, succeeds when they exist or the path has no
// folder part, and fails below a plain file.
TEST(CreateParentDirectoriesTest, CreatesWhatIsMissing) {
  test::TempFolder root;
  writeFile(root / "a-file", "x");
  fs::create_directories(root / "exists");
  struct Case {
    fs::path path;
    bool expected;
    fs::path folderAfterwards;
  };
  for (const Case& c : {
           Case{root / "one" / "two" / "three" / "file.bin", true, root / "one" / "two" / "three"},
           Case{root / "exists" / "file.bin", true, root / "exists"},
           Case{"file-without-folder.bin", true, ""},
           Case{root / "a-file" / "below" / "file.bin", false, ""},
       }) {
    SCOPED_TRACE(c.path);
    // A bare file name has no parent folder to make and still returns true; a path under "a-file"
    // cannot be made and returns false.
    EXPECT_EQ(createParentDirectories(c.path), c.expected);
    if (!c.folderAfterwards.empty()) {
      EXPECT_TRUE(fs::is_directory(c.folderAfterwards));
    }
    // Checked in every case, including the successful ones.
    EXPECT_FALSE(fs::exists(c.path)) << "only folders are made";
  }
}

}  // namespace
}  // namespace duskmere
