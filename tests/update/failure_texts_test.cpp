/*
 * Checks the texts a player sees when an update fails: downloadFailureMessage,
 * documentFailureMessage and writeFailureMessage turn a FailureCause's kind, HTTP status or errno
 * into a headline and a detail line, and sizeText formats byte counts. Each case checks the
 * headline exactly and one telling fragment of the detail. The full-disk causes come from a real
 * failed write, so their errno is the one the system gives. A second pass over the same cases
 * keeps "Close the game" under the in-use headline only and keeps any mention of administrator
 * out.
 */
#include "update/failure_texts.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

namespace duskmere {
namespace {

// A cause as the system gives it: a write to a device that is always full.
FailureCause realFullDisk() {
  // On Linux, every write to /dev/full fails with ENOSPC.
  std::FILE* full = std::fopen("/dev/full", "wb");
  EXPECT_NE(full, nullptr);
  errno = 0;
  // fputc only buffers, so the fflush is what performs the failing write and sets errno.
  const bool written = full != nullptr && std::fputc('x', full) != EOF && std::fflush(full) == 0;
  const int error = errno;
  if (full != nullptr)
    std::fclose(full);
  EXPECT_FALSE(written);
  return writeFailure("/dev/full", "write failed", error);
}

TEST(FailureTextsTest, TheHeadlineFollowsWhatTheCauseSays) {
  const std::string host = "updates.example";
  // The caller's fallback message: the unreachable-host case below expects its headline and detail
  // back unchanged.
  const PlayerMessage unreachable{"CANNOT REACH UPDATE SERVER", "Could not load it."};
  struct Case {
    const char* name;
    PlayerMessage message;
    std::string headline;
    std::string detailHas;
  };
  // A 404 means "missing files" whether a package or a document was asked for. Other statuses and
  // transport failures each get their own headline.
  const Case cases[] = {
      {"a damaged package",
       downloadFailureMessage({FailureKind::PackageMismatch, 0, "a", "SHA-256 differs"}, host,
                              false),
       "DOWNLOAD DAMAGED", "downloaded again"},
      {"a package the host lacks",
       downloadFailureMessage({FailureKind::HttpStatus, 404, "a", ""}, host, true),
       "UPDATE SERVER IS MISSING FILES", "Your connection is fine"},
      {"a host in trouble",
       downloadFailureMessage({FailureKind::HttpStatus, 503, "a", ""}, host, false),
       "UPDATE SERVER ERROR", "HTTP 503"},
      {"a lost connection",
       downloadFailureMessage({FailureKind::Transport, 56, "a", "recv failure"}, host, true),
       "DOWNLOAD FAILED — CONNECTION LOST", "Could not download all game files from " + host},
      {"a stalled transfer",
       downloadFailureMessage({FailureKind::Stalled, 30000, "a", ""}, host, false),
       "DOWNLOAD FAILED — CONNECTION LOST", "Check your connection"},
      {"a bad signature",
       documentFailureMessage({FailureKind::BadSignature, 0, "a", ""}, host, unreachable),
       "UPDATE DATA NOT TRUSTED", "the launcher refused it"},
      {"a document that does not fit",
       documentFailureMessage({FailureKind::DocumentMismatch, 0, "a", ""}, host, unreachable),
       "UPDATE DATA NOT TRUSTED", host + " sent update information"},
      {"a document the host lacks",
       documentFailureMessage({FailureKind::HttpStatus, 404, "a", ""}, host, unreachable),
       "UPDATE SERVER IS MISSING FILES", host + " is missing files"},
      {"a host that cannot be reached",
       documentFailureMessage({FailureKind::Transport, 7, "a", ""}, host, unreachable),
       "CANNOT REACH UPDATE SERVER", "Could not load it."},
      {"a full disk with the room known",
       writeFailureMessage(realFullDisk(), false, "/games/Duskmere", 1'260'000), "DISK FULL",
       "About 1.3 MB more free space is needed on the drive of /games/Duskmere."},
      {"a full disk", writeFailureMessage(realFullDisk(), true, "/games/Duskmere", 0), "DISK FULL",
       "There is no free space left on the drive of /games/Duskmere."},
      {"a file in use",
       writeFailureMessage(writeFailure("/g/data/a.pak", "cannot replace", EBUSY), false, "/g", 0),
       "GAME FILE IN USE", "data/a.pak is open in another program"},
      {"a program file being run",
       writeFailureMessage(writeFailure("/elsewhere/a.exe", "cannot create", ETXTBSY), true, "/g",
                           0),
       "GAME FILE IN USE", "/elsewhere/a.exe is open in another program"},
      {"no permission",
       writeFailureMessage(writeFailure("x", "open failed", EACCES), true, "/g", 0),
       "INSTALL COULD NOT BE WRITTEN", "You are not allowed to write in /g."},
      {"another write failure",
       writeFailureMessage(writeFailure("x", "write failed", EISDIR), false, "/g", 0),
       "UPDATE COULD NOT BE WRITTEN", "Check free disk space and that the folder is writable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.message.headline, c.headline);
    EXPECT_NE(c.message.detail.find(c.detailHas), std::string::npos) << c.message.detail;
  }
  // Advice about the game or rights only where the system said so.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool inUse = c.headline == std::string("GAME FILE IN USE");
    EXPECT_EQ(c.message.detail.find("Close the game") != std::string::npos, inUse);
    EXPECT_EQ(c.message.detail.find("administrator"), std::string::npos);
  }
}

TEST(FailureTextsTest, SizesReadAsAPlayerExpects) {
  // A single byte still shows as 1 KB, and units step by 1000: 12,400,000 bytes is 12.4 MB, and
  // 3,200,000,000 is 3.2 GB.
  EXPECT_EQ(sizeText(1), "1 KB");
  EXPECT_EQ(sizeText(850'000), "850 KB");
  EXPECT_EQ(sizeText(12'400'000), "12.4 MB");
  EXPECT_EQ(sizeText(3'200'000'000), "3.2 GB");
}

}  // namespace
}  // namespace duskmere
