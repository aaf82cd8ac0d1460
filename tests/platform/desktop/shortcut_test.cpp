/*
 * Checks the desktop entries written by createShortcut and enableAutostart: the exact key file
 * text, its execute bit, actions, failure in an unwritable place, and that GLib's own desktop
 * entry reader loads and launches each entry for awkward folder names. Launch tests call
 * isolateUserFolders with the temp root before writing entries, and the target script writes its
 * arguments to a started file that the test waits for. A target path that is not UTF-8 is refused
 * by shortcutCanTarget and gets no entry.
 */
#include "platform/shortcut.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include <memory>

#include "platform/autostart.h"
#include "platform/desktop/desktop_test_support.h"
#include "support/temp_folder.h"

namespace duskmere::platform {
namespace {

TEST(ShortcutTest, DesktopEntryStartsTheTargetInItsFolderAndIsExecutable) {
  test::TempFolder root;
  // The folder name holds a quote, a dollar sign and a percent sign, each needing escaping in
  // Exec.
  const auto target = root / "My \"Games\" $HOME 100%/Duskmere/DuskmereAutopatcher";
  const auto entry = root / "Duskmere.desktop";
  ASSERT_TRUE(createShortcut(target, entry, "", "Play Duskmere", target));

  const std::string folder = (root / "My \"Games\" $HOME 100%/Duskmere").string();
  // Exec quotes the program, escaping what is special inside quotes, and doubles "%"; the
  // key file then escapes each backslash once more. A program path with "%" is started by
  // the shell, as desktops look the program up before reading "%%".
  const std::string exec = "/bin/sh -c \"exec \\\\\"\\\\$0\\\\\" \\\\\"\\\\$@\\\\\"\" \"" +
                           root.path().string() +
                           "/My \\\\\"Games\\\\\" \\\\$HOME 100%%/Duskmere/DuskmereAutopatcher\"";
  EXPECT_EQ(test::readFile(entry),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Duskmere\n"
            "Comment=Play Duskmere\n"
            "Exec=" +
                exec +
                "\n"
                "Path=" +
                folder +
                "\n"
                "Icon=" +
                target.string() +
                "\n"
                "Categories=Game;\n"
                "Terminal=false\n");
  // Only owner execute is checked; the other permission bits are not.
  const auto permissions = std::filesystem::status(entry).permissions();
  EXPECT_NE(permissions & std::filesystem::perms::owner_exec, std::filesystem::perms::none);
}

TEST(ShortcutTest, ArgumentsFollowTheProgramAndEmptyFieldsAreLeftOutOrDefault) {
  test::TempFolder root;
  const auto entry = root / "Duskmere.desktop";
  // An empty comment leaves out the Comment key and an empty icon becomes applications-games; Path
  // is the target's parent folder and the argument follows the quoted program.
  ASSERT_TRUE(createShortcut("/opt/duskmere/DuskmereAutopatcher", entry, "-tray", "", ""));
  EXPECT_EQ(test::readFile(entry),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Duskmere\n"
            "Exec=\"/opt/duskmere/DuskmereAutopatcher\" -tray\n"
            "Path=/opt/duskmere\n"
            "Icon=applications-games\n"
            "Categories=Game;\n"
            "Terminal=false\n");
}

TEST(ShortcutTest, AnActionStartsTheSameProgramWithItsOwnArguments) {
  test::TempFolder root;
  const auto entry = root / "Duskmere.desktop";
  // Each action is listed under Actions= and gets its own group after a blank line, running the
  // same program with the action's arguments.
  ASSERT_TRUE(createShortcut("/opt/duskmere/DuskmereAutopatcher", entry, "", "", "",
                             {{"Uninstall", "-uninstall"}}));
  EXPECT_EQ(test::readFile(entry),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Duskmere\n"
            "Exec=\"/opt/duskmere/DuskmereAutopatcher\"\n"
            "Path=/opt/duskmere\n"
            "Icon=applications-games\n"
            "Categories=Game;\n"
            "Terminal=false\n"
            "Actions=Uninstall;\n"
            "\n"
            "[Desktop Action Uninstall]\n"
            "Name=Uninstall\n"
            "Exec=\"/opt/duskmere/DuskmereAutopatcher\" -uninstall\n");
}

TEST(ShortcutTest, AnUnwritablePlaceIsReported) {
  test::TempFolder root;
  // The parent folder does not exist, so the write fails and false is returned.
  EXPECT_FALSE(createShortcut("/opt/duskmere/DuskmereAutopatcher",
                              root / "missing folder" / "Duskmere.desktop", "", "", ""));
}

// The desktop's own reader has the last word: GLib looks the program up before reading "%%"
// as "%", and refuses every value that is not UTF-8.
TEST(ShortcutTest, TheDesktopAcceptsAndStartsEntriesForAnyUtf8FolderName) {
  for (const char* name :
       {"100% Games", "50%20 off %f %%", "My \"Games\" $HOME `x`", "back\\slash", "a=b 'quoted'"}) {
    SCOPED_TRACE(name);
    test::TempFolder root;
    test::ScopedEnvironment environment;
    test::isolateUserFolders(environment, root.path());
    const auto target = root / name / "DuskmereAutopatcher";
    const auto started = target.parent_path() / "started";
    std::filesystem::create_directories(target.parent_path());
    // The script writes a temporary file and renames it, so started appears only when complete and
    // the wait cannot read half a line.
    test::writeFile(target,
                    "#!/bin/sh\necho \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"${0%/*}/started\"\n");
    std::filesystem::permissions(target, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);

    const auto shortcut = root / "Duskmere.desktop";
    ASSERT_TRUE(createShortcut(target, shortcut, "-tray", "Play Duskmere", target));
    ASSERT_TRUE(enableAutostart("DuskmereLauncher", target, "-tray"));
    for (const auto& entry : {shortcut, autostartEntryPath("DuskmereLauncher")}) {
      SCOPED_TRACE(entry);
      std::filesystem::remove(started);
      const std::unique_ptr<GDesktopAppInfo, decltype(&g_object_unref)> info(
          g_desktop_app_info_new_from_filename(entry.c_str()), g_object_unref);
      ASSERT_NE(info, nullptr) << test::readFile(entry);
      GError* error = nullptr;
      ASSERT_TRUE(g_app_info_launch(G_APP_INFO(info.get()), nullptr, nullptr, &error))
          << (error ? error->message : "");
      // The launched script runs on its own, so the loop is turned until it has renamed its
      // output.
      ASSERT_TRUE(test::pumpUntil([&] { return std::filesystem::exists(started); }));
      // The only argument to arrive must be -tray, whatever the folder name.
      EXPECT_EQ(test::readFile(started), "-tray\n");
    }
  }
}

TEST(ShortcutTest, AFolderNameThatIsNotUtf8GetsNoEntryTheDesktopWouldRefuse) {
  test::TempFolder root;
  test::ScopedEnvironment environment;
  test::isolateUserFolders(environment, root.path());
  // This folder name is not valid UTF-8, while the one checked below is valid UTF-8 and also has a
  // percent sign.
  const auto target = root / "Spi\xe9le" / "DuskmereAutopatcher";
  EXPECT_FALSE(shortcutCanTarget(target));
  EXPECT_TRUE(shortcutCanTarget(root / "Spi\xc3\xa9le 100%" / "DuskmereAutopatcher"));
  const auto shortcut = root / "Duskmere.desktop";
  // The refusal comes before writing: neither the shortcut nor the autostart file may exist
  // afterwards.
  EXPECT_FALSE(createShortcut(target, shortcut, "", "Play Duskmere", target));
  EXPECT_FALSE(std::filesystem::exists(shortcut));
  EXPECT_FALSE(enableAutostart("DuskmereLauncher", target, "-tray"));
  EXPECT_FALSE(std::filesystem::exists(autostartEntryPath("DuskmereLauncher")));
}

}  // namespace
}  // namespace duskmere::platform
