// A game file another program holds open, as the running game holds its own: Windows will not
// let it be replaced (or, without read sharing, even read), so the run must say which file and
// that the game must be closed, and the next run after it has closed must complete.
#include <gtest/gtest.h>

#include "platform/guarded_files.h"
#include "update/failure_cause.h"
#include "update/support/run_bench.h"
#include "update/update_run.h"

namespace duskmere {
namespace {

using test::GameFiles;

const GameFiles kVersion57 = {{"Duskmere.exe", "game 57"},
                              {"data/a.pak", test::incompressibleBytes(20000, 1)}};
const GameFiles kVersion58 = {{"Duskmere.exe", "game 58"},
                              {"data/a.pak", test::incompressibleBytes(20000, 2)}};

TEST(FileInUseTest, AHeldFileEndsTheRunNamingItAndTheRunAfterItIsClosedCompletes) {
  struct Case {
    const char* name;
    bool othersMayRead;
    const char* headline;
    const char* detailHas;
  };
  const Case cases[] = {
      // Verified, then the replacement is refused.
      {"held with reading shared", true, "GAME FILE IN USE",
       "Duskmere.exe is open in another program, so it could not be replaced. Close the game"},
      // Not even the check of what is installed can read it.
      {"held without sharing", false, "SOME FILES COULD NOT BE VERIFIED",
       "Duskmere.exe · Close the game"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::RunBench bench;
    bench.host.publishFiles(57, kVersion57, true);
    bench.host.publishLatest(57, 57);
    ASSERT_EQ(bench.run().message, "Installation complete — you are ready to play.");
    bench.host.publishFiles(58, kVersion58);
    bench.host.publishLatest(58, 57);
    {
      const platform::FileDescriptor game =
          platform::openHeldFile(bench.folder() / "Duskmere.exe", c.othersMayRead);
      ASSERT_TRUE(game);
      const auto end = bench.run();
      EXPECT_EQ(end.state, kStateError);
      EXPECT_EQ(end.message, c.headline);
      EXPECT_NE(end.detail.find(c.detailHas), std::string::npos) << end.detail;
      const FailureCause cause = bench.engine.snapshot().cause;
      EXPECT_NE(cause.where.find("Duskmere.exe"), std::string::npos) << causeLine(cause);
      if (c.othersMayRead) {
        EXPECT_EQ(cause.kind, FailureKind::InUse) << causeLine(cause);
      }
    }
    EXPECT_EQ(test::readFile(bench.folder() / "Duskmere.exe"), "game 57");
    EXPECT_EQ(bench.run().message, "Update complete — you are ready to play.");
    bench.expectFolderIsExactly(kVersion58);
  }
}

}  // namespace
}  // namespace duskmere
