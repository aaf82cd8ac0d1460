// Working names of an update (packages, files being unpacked) against lists that name the same
// files, and against names at the file system's length limit.
#include <gtest/gtest.h>

#include <set>

#include "duskmere-publish/publishing.h"
#include "update/file_fetch.h"
#include "update/scratch_paths.h"
#include "update/support/run_bench.h"

namespace duskmere {
namespace {

using test::GameFiles;

// Files whose usual package or unpacking names are themselves listed, or are folders the list
// needs (a folder named like a package cannot be published beside its file).
const GameFiles kCrowdedNames = {
    {"Duskmere.exe", "game 57"},
    {"a.bin", "a of 57"},
    {"a.bin.gz", "a listed file that only looks like a package"},
    {"a.bin.1.gz", "and one that looks like the next choice"},
    {"x", "x of 57"},
    {"x.inflating", "a listed file with a working name"},
    {"y", "y of 57"},
    {"y.inflating/inside.txt", "a folder named like y's working name"}};

TEST(HardeningNamesTest, NoListedFileIsUsedAsAnotherFilesPackageOrTemporaryFile) {
  test::RunBench bench;
  bench.host.publishFiles(57, kCrowdedNames, true);
  bench.host.publishFiles(57, kCrowdedNames);
  bench.host.publishLatest(57, 57);

  // A fresh install brings every listed file, whatever order the list has them in.
  EXPECT_EQ(bench.run().message, "Installation complete — you are ready to play.");
  bench.expectFolderIsExactly(kCrowdedNames);

  // An update of the plain files beside their current look-alikes leaves the look-alikes be.
  GameFiles older = kCrowdedNames;
  older["a.bin"] = "a of 56";
  older["x"] = "x of 56";
  older["y"] = "y of 56";
  older.erase("y.inflating/inside.txt");
  bench.installFiles(older, "56");
  EXPECT_EQ(bench.run().message, "Update complete — you are ready to play.");
  bench.expectFolderIsExactly(kCrowdedNames);
  EXPECT_EQ(bench.run(true).message, "All files verified — your client is intact.");
}

TEST(HardeningNamesTest, WorkingNamesFitTheNameLimitAndStayApart) {
  const std::string longName(250, 'n');
  const std::string otherLongName = std::string(249, 'n') + "m";
  // 126 two-byte characters: a cut in the middle of one would leave an invalid name.
  std::string accented;
  for (int i = 0; i < 126; ++i)
    accented += "\xC3\xA9";
  const struct {
    std::string name;
    std::string suffix;
  } cases[] = {{"short", ".inflating"},
               {longName, ".inflating"},
               {otherLongName, ".inflating"},
               {accented, ".inflating"},
               {std::string(255, 'z'), ".gz"}};
  std::set<std::string> seen;
  for (const auto& item : cases) {
    const std::string fitted = fittedFileName(item.name, item.suffix);
    SCOPED_TRACE(fitted);
    EXPECT_LE(fitted.size(), kMaxFileNameBytes);
    EXPECT_TRUE(fitted.ends_with(item.suffix));
    EXPECT_TRUE(seen.insert(fitted).second);
    // The cut keeps whole two-byte characters.
    if (item.name == accented) {
      EXPECT_EQ(fitted.rfind('~') % 2, 0u);
    }
  }
  EXPECT_EQ(fittedFileName("short", ".inflating"), "short.inflating");
}

TEST(HardeningNamesTest, NamesUpToThePackageLimitPublishAndInstall) {
  std::string accented;
  for (int i = 0; i < 126; ++i)
    accented += "\xC3\xA9";
  const GameFiles files = {{"Duskmere.exe", "game"},
                           {std::string(246, 'a'), "246 bytes"},
                           {"data/" + std::string(252, 'b'), "252 bytes"},
                           {accented, "252 bytes of accents"}};
  test::RunBench bench;
  bench.host.publishFiles(57, files, true);
  bench.host.publishLatest(57, 57);

  EXPECT_EQ(bench.run().message, "Installation complete — you are ready to play.");
  bench.expectFolderIsExactly(files);

  // One byte more and the package name would not fit: the publisher refuses it.
  test::TempFolder source;
  test::writeFile(source / std::string(253, 'c'), "too long for a package");
  publishing::FilesOptions options;
  options.keyFile = DUSKMERE_DEV_PRIVATE_KEY_FILE;
  options.source = source.path();
  options.root = bench.host.root();
  options.version = 58;
  const auto result = publishing::publishFiles(options);
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.error.find("too long for its package name"), std::string::npos) << result.error;
}

}  // namespace
}  // namespace duskmere
