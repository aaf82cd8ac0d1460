/*
 * Checks the file predicates, the XDG folder lookups, free-space queries, the autostart desktop
 * entry and random GUID bytes, each test working inside its own TempFolder. Where user folders
 * matter, a ScopedEnvironment is pointed at the temporary folder by isolateUserFolders, and its
 * changes are undone when it goes out of scope.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include "platform/autostart.h"
#include "platform/random.h"
#include "support/temp_folder.h"

namespace duskmere::platform {
namespace {

// A directory is not a file even when named like an executable, a symlink counts only when it
// resolves to a regular file, and an empty path is not a file.
TEST(IsFile, OnlyRegularFilesAndLinksToThemCount) {
  test::TempFolder folder;
  std::filesystem::create_directories(folder / "Duskmere.exe");
  test::writeFile(folder / "game.bin", "x");
  std::filesystem::create_symlink(folder / "game.bin", folder / "link");
  std::filesystem::create_symlink(folder / "Duskmere.exe", folder / "folder-link");
  EXPECT_FALSE(isFile(folder / "Duskmere.exe"));
  EXPECT_TRUE(isFile(folder / "game.bin"));
  EXPECT_TRUE(isFile(folder / "link"));
  EXPECT_FALSE(isFile(folder / "folder-link"));
  EXPECT_FALSE(isFile(folder / "missing"));
  EXPECT_FALSE(isFile(""));
  // Unlike isFile, pathExists accepts a directory.
  EXPECT_TRUE(pathExists(folder / "Duskmere.exe"));
}

TEST(KnownFolder, FollowsTheXdgVariablesAndTheirFallbacks) {
  test::TempFolder folder;
  test::ScopedEnvironment environment;
  test::isolateUserFolders(environment, folder.path());

  // The expected paths show isolateUserFolders setting the data home to folder/data, HOME to
  // folder/home and the config home to folder/config.
  EXPECT_EQ(knownFolder(KnownFolder::LocalAppData), folder / "data");
  EXPECT_EQ(knownFolder(KnownFolder::Programs), folder / "data" / "applications");
  // A relative XDG_DATA_HOME is ignored in favour of $HOME/.local/share.
  environment.set("XDG_DATA_HOME", "relative/ignored");
  EXPECT_EQ(knownFolder(KnownFolder::LocalAppData), folder / "home" / ".local/share");

  // Desktop answers only with a folder that exists.
  EXPECT_EQ(knownFolder(KnownFolder::Desktop), std::nullopt);  // ~/Desktop does not exist
  std::filesystem::create_directories(folder / "home" / "Desktop");
  EXPECT_EQ(knownFolder(KnownFolder::Desktop), folder / "home" / "Desktop");
  std::filesystem::create_directories(folder / "home" / "Schreibtisch");
  // user-dirs.dirs replaces the default Desktop name, with $HOME expanded.
  test::writeFile(folder / "config" / "user-dirs.dirs",
                  "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  EXPECT_EQ(knownFolder(KnownFolder::Desktop), folder / "home" / "Schreibtisch");

  // With neither HOME nor XDG_DATA_HOME there is nothing to build LocalAppData from.
  environment.set("HOME", std::nullopt);
  environment.set("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(knownFolder(KnownFolder::LocalAppData), std::nullopt);
}

TEST(FreeBytes, AnswersForExistingPathsOnly) {
  test::TempFolder folder;
  EXPECT_TRUE(freeBytesForCaller(folder.path()).has_value());
  // A path that does not exist yet gets no answer even though its parent exists.
  EXPECT_FALSE(freeBytesForCaller(folder / "not-yet").has_value());
  EXPECT_FALSE(freeBytesForCaller("").has_value());
}

TEST(Autostart, WritesAQuotedEntryAndRemovesIt) {
  test::TempFolder folder;
  test::ScopedEnvironment environment;
  test::isolateUserFolders(environment, folder.path());

  const auto entry = autostartEntryPath("DuskmereLauncher");
  EXPECT_EQ(entry, folder / "config" / "autostart" / "DuskmereLauncher.desktop");
  // Removing when no entry exists must not fail.
  disableAutostart("DuskmereLauncher");  // nothing to remove is fine

  // Quoted; "$" escaped inside the quotes and that backslash once more for the key file; "%"
  // doubled so that it is no field code, and such a program started by the shell.
  ASSERT_TRUE(enableAutostart("DuskmereLauncher", "/opt/My Games/$x/DuskmereAutopatcher", "-tray"));
  auto text = test::readFile(entry);
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  // Four backslashes in the C++ literal are two in the file: the shell escape for $ and the key
  // file's escape of that backslash.
  EXPECT_NE(text.find("Exec=\"/opt/My Games/\\\\$x/DuskmereAutopatcher\" -tray\n"),
            std::string::npos)
      << text;
  // A % in the path makes the entry run the program through /bin/sh -c, passing the path as $0 and
  // the arguments as $@, with % doubled.
  ASSERT_TRUE(enableAutostart("DuskmereLauncher", "/opt/100%/DuskmereAutopatcher", "-tray"));
  text = test::readFile(entry);
  EXPECT_NE(text.find("Exec=/bin/sh -c \"exec \\\\\"\\\\$0\\\\\" \\\\\"\\\\$@\\\\\"\" "
                      "\"/opt/100%%/DuskmereAutopatcher\" -tray\n"),
            std::string::npos)
      << text;
  disableAutostart("DuskmereLauncher");
  // disableAutostart deletes the .desktop file itself.
  EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST(RandomGuidBytes, DifferEachTime) {
  const auto first = randomGuidBytes();
  const auto second = randomGuidBytes();
  // Both draws must succeed before their bytes are compared.
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
}

}  // namespace
}  // namespace duskmere::platform
