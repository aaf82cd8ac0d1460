/*
 * Tests starting child processes. startProcess runs a command in a given working folder, and
 * waitForProcess reaps it once, giving the exit code or 128 plus the signal number; startDetached
 * only reports whether the program started. Start failures give an empty result.
 * windowsProgramCommand decides, from the file and the environment, whether an .exe runs directly
 * or through wine, and which program and WINEPREFIX go into the command.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "support/temp_folder.h"
#include "support/wait.h"

namespace duskmere::platform {
namespace {

namespace fs = std::filesystem;

// Writes a shell script; when not executable it gets only owner read and write, which the
// cannot-start and wine cases rely on.
void writeScript(const fs::path& path, const std::string& body, bool executable = true) {
  test::writeFile(path, "#!/bin/sh\n" + body);
  fs::permissions(
      path, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
}

TEST(ProcessTest, StartsInTheWorkingFolderWithItsArgumentsAndGivesTheExitCode) {
  test::TempFolder root;
  fs::create_directories(root / "game folder");
  // The script records its working folder and each argument followed by '|', so the empty argument
  // shows as '||' and "two words" stays one argument.
  writeScript(root / "program", "pwd > out\nprintf '%s|' \"$@\" >> out\nexit 7\n");
  const auto process =
      startProcess({root / "program", {"one", "two words", ""}}, root / "game folder");
  ASSERT_TRUE(process);
  // Waiting is done by a waiter thread in the launcher.
  std::optional<int> code;
  // waitForProcess is called from a different thread than startProcess.
  std::thread waiter([&] { code = waitForProcess(*process); });
  waiter.join();
  EXPECT_EQ(code, 7);
  EXPECT_EQ(test::readFile(root / "game folder/out"),
            (root / "game folder").string() + "\none|two words||");
  // A second wait on an already reaped process gives no code.
  EXPECT_FALSE(waitForProcess(*process));  // collected once only
}

TEST(ProcessTest, ARelativeProgramIsFoundFromOurFolderNotTheChildsOne) {
  test::TempFolder root;
  fs::create_directories(root / "work");
  writeScript(root / "program", "exit 4\n");
  const auto previous = fs::current_path();
  // The relative program is resolved against the current folder at start, which is root and not
  // the child's work folder; the current folder is restored right after starting.
  fs::current_path(root.path());
  const auto process = startProcess({"./program", {}}, root / "work");
  fs::current_path(previous);
  ASSERT_TRUE(process);
  EXPECT_EQ(waitForProcess(*process), 4);
}

TEST(ProcessTest, ProgramsFromPathAndSignals) {
  test::TempFolder root;
  // sh is found through PATH and kills itself with SIGTERM, reported as 128 + SIGTERM.
  const auto process = startProcess({"sh", {"-c", "kill -TERM $$"}}, root.path());
  ASSERT_TRUE(process);
  EXPECT_EQ(waitForProcess(*process), 128 + SIGTERM);
}

TEST(ProcessTest, WhatCannotStartIsReported) {
  test::TempFolder root;
  writeScript(root / "not executable", "exit 0\n", false);
  // Each case must fail to start: a missing path, an unknown name on PATH, a file without execute
  // permission, a missing working folder and an empty program.
  const struct {
    ProgramCommand command;
    fs::path folder;
  } cases[] = {
      {{root / "missing", {}}, root.path()},
      {{"duskmere-no-such-program", {}}, root.path()},
      {{root / "not executable", {}}, root.path()},
      {{"sh", {"-c", "exit 0"}}, root / "missing folder"},
      {{"", {}}, root.path()},
  };
  for (const auto& start : cases)
    EXPECT_FALSE(startProcess(start.command, start.folder)) << start.command.program;
  EXPECT_FALSE(startDetached({root / "missing", {}}, root.path()));
  // A default ProcessId names no process, so waiting gives nothing.
  EXPECT_FALSE(waitForProcess(ProcessId{}));
}

TEST(ProcessTest, DetachedProgramsRunOnTheirOwn) {
  test::TempFolder root;
  writeScript(root / "restart", "echo \"$1\" > \"$PWD/started\"\n");
  ASSERT_TRUE(startDetached({root / "restart", {"-ignoreinstances"}}, root.path()));
  // The detached program cannot be waited on, so the test polls for the file it writes.
  test::waitUntil([&] { return test::readFile(root / "started") == "-ignoreinstances\n"; });
  EXPECT_EQ(test::readFile(root / "started"), "-ignoreinstances\n");
}

TEST(ProcessTest, TheWindowsGameStartsThroughWineUnlessItRunsHere) {
  test::TempFolder root;
  test::ScopedEnvironment environment;
  writeScript(root / "script.exe", "exit 0\n");
  writeScript(root / "script no x.exe", "exit 0\n", false);
  // A copy of /bin/true is a native binary with an .exe name, so it runs directly.
  fs::copy_file("/bin/true", root / "elf.exe");
  fs::permissions(root / "elf.exe", fs::perms::owner_all);
  // These two files hold the same bytes and differ only in the execute bit; both must go through
  // wine.
  test::writeFile(root / "windows.exe", "MZ\x90");
  test::writeFile(root / "windows x.exe", "MZ\x90");
  fs::permissions(root / "windows x.exe", fs::perms::owner_all);

  using Variables = std::vector<std::pair<std::string, std::string>>;
  // The prefix the launcher passes in; it appears in the command only when no WINEPREFIX is set.
  const Variables ownPrefix{{"WINEPREFIX", "/data/wine"}};
  // An executable script or native binary runs itself; anything else, including a script without
  // execute permission and a missing file, runs through DUSKMERE_WINE, or plain wine when that is
  // unset or empty, with the exe path as first argument.
  const struct {
    const char* file;
    std::optional<std::string> wine;
    std::optional<std::string> userPrefix;
    std::string program;  // empty: the file itself
    Variables environment;
  } cases[] = {
      {"script.exe", "/opt/wine/bin/wine", std::nullopt, "", {}},
      {"elf.exe", "/opt/wine/bin/wine", std::nullopt, "", {}},
      {"script no x.exe", "/opt/wine/bin/wine", std::nullopt, "/opt/wine/bin/wine", ownPrefix},
      {"windows.exe", "/opt/wine/bin/wine", std::nullopt, "/opt/wine/bin/wine", ownPrefix},
      {"windows x.exe", "/opt/wine/bin/wine", std::nullopt, "/opt/wine/bin/wine", ownPrefix},
      {"windows.exe", std::nullopt, std::nullopt, "wine", ownPrefix},
      {"windows.exe", "", "", "wine", ownPrefix},
      {"missing.exe", std::nullopt, std::nullopt, "wine", ownPrefix},
      // The player's own choice of prefix wins.
      {"windows.exe", std::nullopt, "/home/ana/.wine-games", "wine", {}},
  };
  for (const auto& game : cases) {
    SCOPED_TRACE(game.file);
    // A nullopt value leaves the variable unset, so each case sees only these two settings.
    environment.set("DUSKMERE_WINE", game.wine);
    environment.set("WINEPREFIX", game.userPrefix);
    const auto exe = root / game.file;
    const auto command = windowsProgramCommand(exe, {"-a"}, "/data/wine");
    EXPECT_EQ(command.environment, game.environment);
    // runsThroughWine must agree with the command built: true exactly when a wine program was
    // chosen.
    EXPECT_EQ(runsThroughWine(command, exe), !game.program.empty());
    if (game.program.empty()) {
      EXPECT_EQ(command.program, exe);
      EXPECT_EQ(command.arguments, (std::vector<std::string>{"-a"}));
    } else {
      EXPECT_EQ(command.program, game.program);
      EXPECT_EQ(command.arguments, (std::vector<std::string>{exe.string(), "-a"}));
    }
  }
}

TEST(ProcessTest, TheGameRunsUnderTheNamedWineInTheGameFolder) {
  test::TempFolder root;
  test::ScopedEnvironment environment;
  fs::create_directories(root / "game");
  test::writeFile(root / "game/Duskmere.exe", "MZ\x90");
  // The fake wine records its working folder, arguments, prefix and an inherited variable, and
  // exits 3 to show the code is passed back.
  writeScript(root / "wine", "echo \"$PWD|$*|$WINEPREFIX|$KEPT\" > \"$PWD/wine-ran\"\nexit 3\n");
  environment.set("DUSKMERE_WINE", (root / "wine").string());
  // With WINEPREFIX unset the command's own prefix, root/prefix, must reach the child, while other
  // variables such as KEPT are inherited.
  environment.set("WINEPREFIX", std::nullopt);
  environment.set("KEPT", "kept");
  const auto process = startProcess(
      windowsProgramCommand(root / "game/Duskmere.exe", {}, root / "prefix"), root / "game");
  ASSERT_TRUE(process);
  EXPECT_EQ(waitForProcess(*process), 3);
  EXPECT_EQ(test::readFile(root / "game/wine-ran"),
            (root / "game").string() + "|" + (root / "game/Duskmere.exe").string() + "|" +
                (root / "prefix").string() + "|kept\n");
}

}  // namespace
}  // namespace duskmere::platform
