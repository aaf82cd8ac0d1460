/*
 * Tests the patch list: parseDeltaList keeps only lines of seven tab-separated fields with a
 * relative path, sizes in range, an eight-digit hex CRC and 64-digit digests, and drops the rest.
 * deltaListLine writes an entry back, and findDelta looks one up by path, base size and CRC.
 * verifyDeltaList accepts a list only when its signature holds and, if a digest is given, the
 * digest matches. line() builds a sound line whose fields the cases replace one at a time.
 */
#include "update/delta_list.h"

#include <gtest/gtest.h>

#include "support/documents_keys.h"
#include "update/signed_document.h"

namespace duskmere {
namespace {

// Runs of 64 letters that are hex digits pass as digests; the three differ so the fields can be
// told apart.
const std::string kBase(64, 'b');
const std::string kPatch(64, 'd');
const std::string kTarget(64, 'e');

// Fields run path, base size, base CRC, base digest, patch size, patch digest, target digest, as
// the read-back below checks.
std::string line(const std::string& path, const std::string& baseSize = "1000",
                 const std::string& crc = "0A1B2C3D", const std::string& size = "40") {
  return path + '\t' + baseSize + '\t' + crc + '\t' + kBase + '\t' + size + '\t' + kPatch + '\t' +
         kTarget + '\n';
}

TEST(ParseDeltaList, ReadsWellFormedLinesAndDropsTheRest) {
  struct Case {
    const char* what;
    std::string text;
    bool kept;
  };
  // The CRLF case inserts "\r" just before the final newline; the patch limit case is one byte
  // over 2^29 (536870912).
  const Case cases[] = {
      {"a sound line", line("data/world.pak"), true},
      {"a CRLF line end", line("data/world.pak").insert(line("data/world.pak").size() - 1, "\r"),
       true},
      {"an empty base", line("data/new.pak", "0"), true},
      {"a piece missing", "data/world.pak\t1000\t0A1B2C3D\t" + kBase + "\t40\t" + kPatch + "\n",
       false},
      {"a piece too many", line("data/world.pak").insert(0, "x\t"), false},
      {"a path out of the game folder", line("../outside.pak"), false},
      {"an absolute path", line("/etc/passwd"), false},
      {"a negative size", line("data/world.pak", "-1"), false},
      {"a size beyond 32 bits", line("data/world.pak", "5000000000"), false},
      {"a base above the patch limit", line("data/world.pak", "536870913"), false},
      {"a size with junk after it", line("data/world.pak", "1000x"), false},
      {"a short CRC", line("data/world.pak", "1000", "A1B2C3D"), false},
      {"a CRC that is not hex", line("data/world.pak", "1000", "0A1B2C3G"), false},
      {"a digest that is not one", line("data/world.pak").replace(25, 1, "z"), false},
  };
  for (const auto& c : cases) {
    const auto list = parseDeltaList(c.text);
    EXPECT_EQ(list.size(), c.kept ? 1u : 0u) << c.what;
  }
  // A bad line between two good ones is dropped without losing the one after it, and the
  // lower-case CRC of b.pak reads back in upper case.
  const auto list = parseDeltaList(line("a.pak") + "garbage\n" + line("b.pak", "7", "0a1b2c3d"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].path, "b.pak");
  EXPECT_EQ(list[1].baseSize, 7);
  EXPECT_EQ(list[1].baseCrc, "0A1B2C3D");
  EXPECT_EQ(list[1].deltaSize, 40);
  EXPECT_EQ(list[1].targetSha256, kTarget);
  // What the publisher writes reads back as written.
  EXPECT_EQ(deltaListLine(list[1]), line("b.pak", "7", "0A1B2C3D"));
  // The CRC matches in either case and the result points into the list; a different base size or
  // path gives null.
  EXPECT_EQ(findDelta(list, "b.pak", 7, "0a1b2c3d"), &list[1]);
  EXPECT_EQ(findDelta(list, "b.pak", 8, "0A1B2C3D"), nullptr);
  EXPECT_EQ(findDelta(list, "a.pak", 7, "0A1B2C3D"), nullptr);
}

TEST(VerifyDeltaList, TakesOnlyASignedListOfTheRecordsDigest) {
  const std::string text = line("data/world.pak");
  const std::string signature =
      test::documents::sign(test::documents::developmentPrivateKey(), text);
  const auto otherKey = test::documents::generateKeyPair();
  struct Case {
    const char* what;
    std::string text;
    std::string signature;
    std::string digest;
    FailureKind kind;
  };
  // An empty digest skips the digest check, and case does not matter when digests compare; a
  // well-signed list with no valid line still fails, as DocumentMismatch.
  const Case cases[] = {
      {"signed, digest bound", text, signature, sha256Hex(text), FailureKind::None},
      {"signed, no digest in the record", text, signature, "", FailureKind::None},
      {"upper-case digest", text, signature,
       [&] {
         auto digest = sha256Hex(text);
         for (auto& c : digest)
           c = char(std::toupper(static_cast<unsigned char>(c)));
         return digest;
       }(),
       FailureKind::None},
      {"a tampered list", line("data/world.paq"), signature, "", FailureKind::BadSignature},
      {"signed by another key", text, test::documents::sign(otherKey.privatePem, text), "",
       FailureKind::BadSignature},
      {"no signature", text, "", "", FailureKind::BadSignature},
      {"another list's digest", text, signature, std::string(64, 'a'),
       FailureKind::DocumentMismatch},
      {"signed but naming no patch", "junk\n",
       test::documents::sign(test::documents::developmentPrivateKey(), "junk\n"), "",
       FailureKind::DocumentMismatch},
  };
  for (const auto& c : cases) {
    FailureCause cause;
    const auto list = verifyDeltaList(c.text, c.signature, c.digest, "deltas.txt", &cause);
    EXPECT_EQ(cause.kind, c.kind) << c.what << ": " << causeLine(cause);
    // A list comes back only when the kind stays None, and then holds the one line.
    EXPECT_EQ(list.has_value(), c.kind == FailureKind::None) << c.what;
    if (list) {
      EXPECT_EQ(list->size(), 1u) << c.what;
    }
  }
}

}  // namespace
}  // namespace duskmere
