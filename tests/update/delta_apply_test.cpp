/*
 * Tests applyDelta against real patches: the suite publishes two versions of one large file with
 * the publisher, the second carrying a patch from the first. SetUp reads the patch's entry from
 * version 2's deltas.txt and the new file's size and CRC from its checksums.txt, then copies the
 * patch and the old file into the test's own folder. apply() passes these with a working path, and
 * the tests spoil one input at a time and check the failure kind, that the base is unchanged and
 * that no working file remains.
 */
#include "update/delta_apply.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "duskmere-publish/publishing.h"
#include "support/documents_keys.h"
#include "support/temp_folder.h"
#include "update/delta_list.h"
#include "update/file_manifest.h"
#include "update/signed_document.h"

namespace duskmere {
namespace {

namespace fs = std::filesystem;

// Bytes no compressor shrinks, so that a small patch can only come from matching the base.
std::string noise(std::size_t size, unsigned seed) {
  // A fixed seed gives the same bytes on every run, so both versions and their patch are
  // reproducible.
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes)
    byte = char(random());
  return bytes;
}

// Two versions of a game published with the real publisher, the second with patches from the
// first. The file is larger than the encoder's default window, with edits spread through it
// and an insertion, so that a patch stays small only when both sides use the long window.
class DeltaApplyTest : public ::testing::Test {
 public:
  // Publishing runs once for the whole suite, since it writes a 3 MiB file twice and encodes a
  // patch; TearDownTestSuite frees what is made here.
  static void SetUpTestSuite() {
    host = new test::TempFolder;
    const auto key = *host / "key.pem";
    test::writeFile(key, test::documents::developmentPrivateKey());
    oldBytes = new std::string(noise(3 * 1024 * 1024, 1));
    newBytes = new std::string(*oldBytes);
    // From 4096 and every 256 KiB after, 1000 bytes are replaced while a full 1000 still fit
    // before the end; for 3 MiB that is twelve edits, at offsets 4096 up to 4096 + 11 × 262144.
    for (std::size_t at = 4096; at + 1000 < newBytes->size(); at += 256 * 1024)
      newBytes->replace(at, 1000, noise(1000, unsigned(at)));
    // The insertion, 5000 bytes before the end, shifts the last bytes by 3000, so they match the
    // base only at a moved offset.
    newBytes->insert(newBytes->size() - 5000, noise(3000, 2));
    // Version 2 names version 1 in deltaFrom, which gives its folder the deltas.txt that SetUp
    // reads.
    for (const auto& [version, bytes] : {std::pair{1, oldBytes}, std::pair{2, newBytes}}) {
      const auto source = *host / ("game" + std::to_string(version));
      test::writeFile(source / "data" / "world.pak", *bytes);
      publishing::FilesOptions options;
      options.keyFile = key;
      options.source = source;
      options.root = *host / "root";
      options.version = version;
      if (version == 2)
        options.deltaFrom = {1};
      const auto result = publishing::publishFiles(options);
      ASSERT_TRUE(result.ok) << result.error;
    }
  }
  static void TearDownTestSuite() {
    delete host;
    delete oldBytes;
    delete newBytes;
  }

  void SetUp() override {
    // Exactly one patch and one file are expected, as only world.pak was published.
    const auto list = parseDeltaList(test::readFile(*host / "root" / "2" / "deltas.txt"));
    ASSERT_EQ(list.size(), 1u);
    entry = list.front();
    const auto files = parseFileManifest(test::readFile(*host / "root" / "2" / "checksums.txt"));
    ASSERT_EQ(files.size(), 1u);
    // applyDelta checks the result against this size and CRC as well as against the entry's
    // SHA-256.
    target = {files.front().size, files.front().crc};
    // Overwriting lets the mismatch test call SetUp again while the first patch copy is still
    // there.
    fs::copy_file(*host / "root" / "2" / deltaDownloadPathOf(entry), patch,
                  fs::copy_options::overwrite_existing);
    test::writeFile(base, *oldBytes);
  }

  FailureCause apply() { return applyDelta(base, patch, entry, target, working); }

  static inline test::TempFolder* host = nullptr;
  static inline std::string* oldBytes = nullptr;
  static inline std::string* newBytes = nullptr;

  // base, patch and working are built from folder, so they must be declared after it to be
  // initialised after it.
  test::TempFolder folder;
  const fs::path base = folder / "world.pak";
  const fs::path patch = folder / "world.pak.zst";
  const fs::path working = folder / "world.pak.part";
  DeltaEntry entry;
  DeltaTarget target;
};

TEST_F(DeltaApplyTest, AGoodPatchGivesTheNewFileExactlyAndLeavesTheBase) {
  // Under a tenth of the new file is reachable with noise bytes only when the encoder matched the
  // base across the whole file.
  EXPECT_LT(entry.deltaSize, std::int64_t(newBytes->size() / 10));
  const auto cause = apply();
  EXPECT_TRUE(cause.empty()) << causeLine(cause);
  EXPECT_TRUE(test::readFile(working) == *newBytes);
  EXPECT_TRUE(test::readFile(base) == *oldBytes);
}

TEST_F(DeltaApplyTest, EveryMismatchFailsWithItsCauseAndLeavesTheBaseAndNoWorkingFile) {
  struct Case {
    const char* what;
    void (*spoil)(DeltaApplyTest&);
    FailureKind kind;
  };
  const Case cases[] = {
      {"a base one byte off",
       [](DeltaApplyTest& t) {
         auto bytes = *oldBytes;
         bytes[bytes.size() / 2] ^= 1;
         test::writeFile(t.base, bytes);
       },
       FailureKind::BaseMismatch},
      {"a base one byte short",
       [](DeltaApplyTest& t) { test::writeFile(t.base, oldBytes->substr(1)); },
       FailureKind::BaseMismatch},
      {"a tampered patch",
       [](DeltaApplyTest& t) {
         auto bytes = test::readFile(t.patch);
         bytes[bytes.size() / 2] ^= 1;
         test::writeFile(t.patch, bytes);
       },
       FailureKind::PackageMismatch},
      {"a patch cut short",
       [](DeltaApplyTest& t) {
         const auto bytes = test::readFile(t.patch);
         test::writeFile(t.patch, bytes.substr(0, bytes.size() - 1));
       },
       FailureKind::PackageMismatch},
      // The patch is the listed one, but what it makes is not what the lists say.
      {"a result of another SHA-256",
       [](DeltaApplyTest& t) { t.entry.targetSha256 = std::string(64, '0'); },
       FailureKind::PackageMismatch},
      {"a result of another CRC-32", [](DeltaApplyTest& t) { t.target.crc = "00000000"; },
       FailureKind::PackageMismatch},
      {"a result longer than listed", [](DeltaApplyTest& t) { t.target.size -= 1; },
       FailureKind::PackageMismatch},
      {"a result shorter than listed", [](DeltaApplyTest& t) { t.target.size += 1; },
       FailureKind::PackageMismatch},
      {"no local file", [](DeltaApplyTest& t) { fs::remove(t.base); }, FailureKind::Read},
  };
  for (const auto& c : cases) {
    // Calling SetUp here gives every case a good base, patch and entry; the first call repeats the
    // one the framework already made.
    SetUp();
    // A stale working file from an earlier run is replaced, never taken for the result.
    test::writeFile(working, "stale");
    c.spoil(*this);
    // A missing base is recorded as empty, so the one comparison below also covers the no local
    // file case.
    const auto before = fs::exists(base) ? test::readFile(base) : "";
    const auto cause = apply();
    EXPECT_EQ(cause.kind, c.kind) << c.what << ": " << causeLine(cause);
    EXPECT_FALSE(cause.reason.empty()) << c.what;
    EXPECT_EQ(fs::exists(base) ? test::readFile(base) : "", before) << c.what;
    EXPECT_FALSE(fs::exists(working)) << c.what;
    // Emptying the folder keeps one case's files from reaching the next.
    fs::remove_all(folder.path());
    fs::create_directories(folder.path());
  }
}

TEST(DeltaWindowLog, CoversBaseAndTargetTogether) {
  // The log is at least 10 and grows to cover both sizes together: 512 + 512 = 1024 = 2^10 stays
  // at 10, one byte more needs 11, and twice 3 MiB is 6 MiB, which 2^23 covers.
  EXPECT_EQ(deltaWindowLog(0, 0), 10);
  EXPECT_EQ(deltaWindowLog(512, 512), 10);
  EXPECT_EQ(deltaWindowLog(512, 513), 11);
  EXPECT_EQ(deltaWindowLog(3 << 20, 3 << 20), 23);
  // The largest pair is the largest window a 32-bit decoder takes.
  EXPECT_EQ(deltaWindowLog(kLargestDeltaFile, kLargestDeltaFile), 30);
}

}  // namespace
}  // namespace duskmere
