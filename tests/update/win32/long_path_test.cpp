// A game folder deep enough that the full paths of its files pass the 260 characters Windows
// once allowed: the files install, are repaired and are updated like any other.
#include <gtest/gtest.h>

#include "update/failure_cause.h"
#include "update/support/run_bench.h"
#include "update/update_run.h"

namespace duskmere {
namespace {

using test::GameFiles;

TEST(LongPathTest, FilesBeyondTheOldPathLimitInstallRepairAndUpdate) {
  test::RunBench bench;
  // Several folder levels, each well within the limit for one name.
  auto folder = bench.folder();
  while (folder.native().size() < 240)
    folder /= std::string(50, 'g');
  const std::string file = "data/textures/terrain.pak";
  const GameFiles version57 = {{"Duskmere.exe", "game 57"},
                               {file, test::incompressibleBytes(30000, 57)}};
  const GameFiles version58 = {{"Duskmere.exe", "game 58"},
                               {file, test::incompressibleBytes(30000, 58)}};
  ASSERT_GT((folder / file).native().size(), 260u);
  const auto run = [&](bool repair) {
    runUpdate(bench.engine, folder, repair);
    const ProgressSnapshot end = bench.engine.snapshot();
    return end.message + " " + causeLine(end.cause);
  };
  // Each file read back by name: the runtime's folder listing stops at the old limit.
  const auto expectFiles = [&](const GameFiles& files) {
    for (const auto& [path, bytes] : files)
      EXPECT_EQ(test::readFile(folder / path), bytes) << path;
  };

  bench.host.publishFiles(57, version57, true);
  bench.host.publishFiles(57, version57);
  bench.host.publishLatest(57, 57);
  EXPECT_EQ(run(false), "Installation complete — you are ready to play. ");
  expectFiles(version57);

  test::writeFile(folder / file, "damaged");
  EXPECT_EQ(run(true), "Update complete — you are ready to play. ");
  expectFiles(version57);

  bench.host.publishFiles(58, version58);
  bench.host.publishLatest(58, 57);
  EXPECT_EQ(run(false), "Update complete — you are ready to play. ");
  expectFiles(version58);
}

}  // namespace
}  // namespace duskmere
