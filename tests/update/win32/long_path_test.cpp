// Game files whose full path is longer than the 260 characters Windows once allowed: they
// install, are repaired and are updated like any other.
#include <gtest/gtest.h>

#include "update/failure_cause.h"
#include "update/support/run_bench.h"

namespace duskmere {
namespace {

using test::GameFiles;

TEST(LongPathTest, FilesBeyondTheOldPathLimitInstallRepairAndUpdate) {
  test::RunBench bench;
  // Several folder levels, each well within the limit for one name.
  std::string deep = "data";
  while (bench.folder().string().size() + deep.size() < 320)
    deep += "/" + std::string(60, 'd');
  const std::string file = deep + "/textures.pak";
  const GameFiles version57 = {{"Duskmere.exe", "game 57"},
                               {file, test::incompressibleBytes(30000, 57)}};
  const GameFiles version58 = {{"Duskmere.exe", "game 58"},
                               {file, test::incompressibleBytes(30000, 58)}};
  ASSERT_GT((bench.folder() / file).make_preferred().wstring().size(), 300u);

  bench.host.publishFiles(57, version57, true);
  bench.host.publishLatest(57, 57);
  EXPECT_EQ(bench.run().message, "Installation complete — you are ready to play.")
      << causeLine(bench.engine.snapshot().cause);
  bench.expectFolderIsExactly(version57);

  test::writeFile(bench.folder() / file, "damaged");
  EXPECT_EQ(bench.run(true).message, "Update complete — you are ready to play.")
      << causeLine(bench.engine.snapshot().cause);
  bench.expectFolderIsExactly(version57);

  bench.host.publishFiles(58, version58);
  bench.host.publishLatest(58, 57);
  EXPECT_EQ(bench.run().message, "Update complete — you are ready to play.")
      << causeLine(bench.engine.snapshot().cause);
  bench.expectFolderIsExactly(version58);
}

}  // namespace
}  // namespace duskmere
