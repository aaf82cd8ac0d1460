// The cause a failed transfer or signed document hands up: which of libcurl's code, the HTTP
// status, the stall limit, a size limit or errno decided it, and the address that failed.
#include "update/failure_cause.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "update/signed_document.h"
#include "update/support/documents_keys.h"
#include "update/support/transport_fixture.h"

namespace duskmere {
namespace {

using test::patternedBytes;
using test::writeFile;

class FailureCauseTest : public test::TransportTest {
 protected:
  std::string address(const std::string& path) const { return "http://" + url(path); }
};

TEST_F(FailureCauseTest, AFileDownloadNamesWhatEndedIt) {
  writeFile(site / "a.bin", patternedBytes(10000));
  // The 100-byte partial file is the starting point for the resume case.
  writeFile(downloads / "partial.bin", patternedBytes(100));
  writeFile(downloads / "in-the-way", "a file, not a folder");
  struct Case {
    const char* name;
    std::function<void()> fault;
    std::string path;
    std::filesystem::path destination;
    std::int64_t resumeFrom;
    std::int64_t limit;
    DownloadResult result;
    FailureCause cause;
  };
  const std::string refused = "HTTP status 200 to a range request (206 expected)";
  // A file below a file: the errno the system itself gives when the C library tries it
  // (ENOTDIR on Linux, ENOENT on Windows).
  const auto blockedPath = downloads / "in-the-way" / "a.bin";
  // errno is cleared before the attempt, so the value captured afterwards comes from this fopen.
  // The ASSERT keeps an expected code of 0 out of the table.
  errno = 0;
  if (std::FILE* made = std::fopen(blockedPath.string().c_str(), "wb"))
    std::fclose(made);
  const int blocked = errno;
  ASSERT_NE(blocked, 0);
  // Read with the table: a 404 beats a size limit of 5; after a redirect `where` is the final
  // address; a refused range reports 200; going over 4000 gives TooLong with the limit as code; a
  // stall gives the limit in milliseconds; a write failure gives errno and the path.
  const std::vector<Case> cases = {
      // Its "Not Found" page is longer than the limit: the status still tells why.
      {"a missing file",
       [&] { server.notFound("/a.bin"); },
       "/a.bin",
       downloads / "a.bin",
       0,
       5,
       DownloadResult::Failed,
       {FailureKind::HttpStatus, 404, address("/a.bin"), "HTTP status 404"}},
      {"a redirect to a missing file",
       [&] { server.redirect("/old.bin", "/gone.bin"); },
       "/old.bin",
       downloads / "a.bin",
       0,
       kNoSizeLimit,
       DownloadResult::Failed,
       {FailureKind::HttpStatus, 404, address("/gone.bin"), "HTTP status 404"}},
      {"a range answered with the whole file",
       [&] { server.ignoreRange("/a.bin"); },
       "/a.bin",
       downloads / "partial.bin",
       100,
       kNoSizeLimit,
       DownloadResult::Failed,
       {FailureKind::HttpStatus, 200, address("/a.bin"), refused}},
      {"more than listed",
       [] {},
       "/a.bin",
       downloads / "a.bin",
       0,
       4000,
       DownloadResult::Failed,
       {FailureKind::TooLong, 4000, address("/a.bin"),
        "answer longer than the limit (4000 bytes)"}},
      {"cut short",
       [&] { server.cutAfter("/a.bin", 100); },
       "/a.bin",
       downloads / "a.bin",
       0,
       kNoSizeLimit,
       DownloadResult::Failed,
       {FailureKind::Transport, CURLE_PARTIAL_FILE, address("/a.bin"), ""}},
      {"stalled",
       [&] {
         // Set in the fault, so it comes after the loop's resetTransport call and applies to the
         // stalled case.
         setDownloadStallLimit(std::chrono::milliseconds(300));
         server.stallAfter("/a.bin", 100);
       },
       "/a.bin",
       downloads / "a.bin",
       0,
       kNoSizeLimit,
       DownloadResult::Failed,
       {FailureKind::Stalled, 300, address("/a.bin"),
        "transfer stalled (less than 1024 bytes a second for 300 ms)"}},
      {"a destination that cannot be created",
       [] {},
       "/a.bin",
       blockedPath,
       0,
       kNoSizeLimit,
       DownloadResult::CannotOpenFile,
       {FailureKind::Write, blocked, blockedPath.string(),
        std::string("cannot open for writing: ") + std::strerror(blocked) + " (errno " +
            std::to_string(blocked) + ")"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.clearFaults();
    // Called before the fault, so whatever a fault sets is not undone before its transfer.
    resetTransport();
    c.fault();
    FailureCause cause;
    EXPECT_EQ(
        downloadToFile(url(c.path), c.destination, nullptr, nullptr, c.resumeFrom, c.limit, &cause),
        c.result);
    EXPECT_EQ(cause.kind, c.cause.kind);
    EXPECT_EQ(cause.code, c.cause.code);
    EXPECT_EQ(cause.where, c.cause.where);
    // An empty reason in the table leaves it unchecked, as in the cut-short case, whose text comes
    // from libcurl.
    if (!c.cause.reason.empty()) {
      EXPECT_EQ(cause.reason, c.cause.reason);
    }
  }
}

TEST_F(FailureCauseTest, LibcurlsCodeComesWithItsTextAndTheAddressItCouldNotReach) {
  std::string body;
  FailureCause cause;
  EXPECT_FALSE(downloadToMemory("127.0.0.1:1/latest.txt", body, &cause));
  EXPECT_EQ(cause.kind, FailureKind::Transport);
  EXPECT_EQ(cause.code, CURLE_COULDNT_CONNECT);
  const std::string line = causeLine(cause);
  EXPECT_TRUE(line.starts_with("http://127.0.0.1:1/latest.txt: ")) << line;
  // The line ends with libcurl's own text for the code and the number in brackets;
  // CURLE_COULDNT_CONNECT is 7.
  EXPECT_TRUE(
      line.ends_with(std::string(curl_easy_strerror(CURLE_COULDNT_CONNECT)) + " (libcurl 7)"))
      << line;
}

TEST_F(FailureCauseTest, ASignedDocumentNamesTheDownloadOrTheSignatureThatFailed) {
  test::documents::writeSignedDocument(site / "a.txt", "game_version=57\n");
  test::documents::writeSignedDocument(site / "b.txt", "game_version=58\n");
  struct Case {
    const char* name;
    std::function<void()> fault;
    FailureCause cause;
  };
  // A missing signature is an HTTP failure at the signature's address. A signature from another
  // document downloads fine but fails verification, reported against the document with code 0.
  const std::vector<Case> cases = {
      {"signature missing",
       [&] { server.notFound("/a.sig"); },
       {FailureKind::HttpStatus, 404, address("/a.sig"), "HTTP status 404"}},
      {"another document's signature",
       [&] { server.serveBody("/a.sig", test::readFile(site / "b.sig")); },
       {FailureKind::BadSignature, 0, address("/a.txt"), "signature does not verify"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.clearFaults();
    c.fault();
    std::string text;
    FailureCause cause;
    EXPECT_FALSE(fetchSignedDocument(url("/a.txt"), url("/a.sig"), text, &cause));
    EXPECT_EQ(cause.kind, c.cause.kind);
    EXPECT_EQ(cause.code, c.cause.code);
    // causeLine joins `where` and `reason` with ": ".
    EXPECT_EQ(causeLine(cause), c.cause.where + ": " + c.cause.reason);
  }
}

TEST(CauseLineTest, StaysOneLineWhateverTheNameHolds) {
  // An empty cause yields an empty line.
  EXPECT_EQ(causeLine({}), "");
  // The newline in the name becomes "?", and the errno adds the strerror text and the number. With
  // errno 0, nothing is added.
  EXPECT_EQ(causeLine(writeFailure("game/a\nb.pak", "write failed", ENOSPC)),
            "game/a?b.pak: write failed: " + std::string(std::strerror(ENOSPC)) + " (errno " +
                std::to_string(ENOSPC) + ")");
  EXPECT_EQ(causeLine(writeFailure("game/a.pak", "write failed", 0)), "game/a.pak: write failed");
}

// A host's reason or a listed name must not reach the operator's terminal as an escape sequence.
TEST(CauseLineTest, EveryControlCharacterInTheNameOrTheReasonIsShownAsAQuestionMark) {
  struct Case {
    const char* name;
    std::string held;
    std::string shown;
  };
  const Case cases[] = {
      {"carriage return", "a\rb", "a?b"},
      {"escape sequence", "a\x1b[2Jb\x1b]0;title\x07", "a?[2Jb?]0;title?"},
      {"delete",
       "a\x7f"
       "b",
       "a?b"},
      {"tab and other C0 controls", "\t\x01\x1f", "???"},
      {"C1 control sequence introducer in UTF-8",
       "a\xc2\x9b"
       "2Jb",
       "a?2Jb"},
      {"C1 control as a lone byte",
       "a\x9b"
       "2Jb",
       "a?2Jb"},
      {"letters and signs beyond ASCII", "\xc5\x81\xc3\xa1 \xe2\x80\x94 \xc2\xa0\xf0\x9f\x8f\xb0",
       "\xc5\x81\xc3\xa1 \xe2\x80\x94 \xc2\xa0\xf0\x9f\x8f\xb0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each text is checked in both `where` and `reason`. With an empty `where`, the line is the
    // reason alone, with no ": " prefix.
    EXPECT_EQ(causeLine({FailureKind::HttpStatus, 502, "http://host/" + c.held, "said " + c.held}),
              "http://host/" + c.shown + ": said " + c.shown);
    // Bytes beyond ASCII that are not controls pass unchanged, as the last case shows; the two C1
    // cases collapse to a single "?" each.
    EXPECT_EQ(causeLine({FailureKind::Transport, 7, "", c.held}), c.shown);
  }
}

}  // namespace
}  // namespace duskmere
