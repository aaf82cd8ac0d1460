/*
 * Tests the shell helpers that open URIs, show message boxes and pick folders. Environment hooks
 * make each call record or answer instead of acting, and SetUp unsets them so the remaining tests
 * reach the real GTK dialogs. Those dialogs are modal and block the call, so each test first
 * registers a whenLoopTurns callback that finds the mapped dialog by title, checks it and answers
 * it. The callback returns false while the dialog is not yet there or ready, and true once it has
 * answered.
 */
#include "platform/shell.h"

#include <gtest/gtest.h>

#include "platform/desktop/desktop_test_support.h"
#include "platform/linux/desktop/main_window_gtk.h"
#include "platform/main_loop.h"
#include "platform/main_window.h"
#include "support/temp_folder.h"

namespace duskmere::platform {
namespace {

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(initToolkit());
    // Unset so that a hook left in the runner's environment cannot turn the real dialogs into
    // logs.
    environment.set("DUSKMERE_OPEN_URI_LOG", std::nullopt);
    environment.set("DUSKMERE_MESSAGE_LOG", std::nullopt);
    environment.set("DUSKMERE_PICK_FOLDER", std::nullopt);
  }

  test::TempFolder root;
  test::ScopedEnvironment environment;
};

TEST_F(ShellTest, TestHooksRecordInsteadOfActing) {
  environment.set("DUSKMERE_OPEN_URI_LOG", (root / "uris").string());
  // Each URI is written as given, spaces and non-ASCII text included, one per line.
  EXPECT_TRUE(openUri("https://127.0.0.1:8443/discord"));
  EXPECT_TRUE(openUri("https://example.invalid/a b?c=ü#d"));
  EXPECT_EQ(test::readFile(root / "uris"),
            "https://127.0.0.1:8443/discord\nhttps://example.invalid/a b?c=ü#d\n");

  environment.set("DUSKMERE_MESSAGE_LOG", (root / "messages").string());
  // Only the text is logged, not the caption, followed by a newline.
  showMessageBox(nullptr, "Duskmere Launcher", "first\n\nsecond", MessageIcon::Error);
  EXPECT_EQ(test::readFile(root / "messages"), "first\n\nsecond\n");

  const struct {
    std::optional<std::string> hook;
    std::optional<std::filesystem::path> chosen;
  } pickCases[] = {{"/srv/games/Duskmere", std::filesystem::path("/srv/games/Duskmere")},
                   {"", std::nullopt}};
  for (const auto& pick : pickCases) {
    environment.set("DUSKMERE_PICK_FOLDER", pick.hook);
    EXPECT_EQ(pickFolder(nullptr, "Choose where to install Duskmere"), pick.chosen);
  }
}

TEST_F(ShellTest, UriWithoutAnyHandlerIsReportedAsNotOpened) {
  // No handler exists for this scheme, so openUri must report false.
  EXPECT_FALSE(openUri("duskmere-no-such-scheme:thing"));
}

// Matches only a toplevel that is mapped, not merely created, with this title; g_strcmp0 also
// handles windows without a title.
GtkWindow* dialogTitled(const char* title) {
  return test::findToplevel([title](GtkWindow* window) {
    return gtk_widget_get_mapped(GTK_WIDGET(window)) &&
           g_strcmp0(gtk_window_get_title(window), title) == 0;
  });
}

TEST_F(ShellTest, MessageBoxIsAModalDialogWithCaptionIconAndText) {
  // A real main window gives the owned case; the second case has no owner and so no transient
  // parent.
  auto owner = createMainWindow(MainWindowLook{}, true, {});
  ASSERT_TRUE(owner);
  const struct {
    MessageIcon icon;
    GtkMessageType type;
    MainWindow* owner;
  } cases[] = {{MessageIcon::Error, GTK_MESSAGE_ERROR, owner.get()},
               {MessageIcon::Information, GTK_MESSAGE_INFO, nullptr}};
  for (const auto& box : cases) {
    bool seen = false;
    test::whenLoopTurns([&] {
      GtkWindow* dialog = dialogTitled("Duskmere Launcher");
      if (dialog == nullptr || !GTK_IS_MESSAGE_DIALOG(dialog))
        return false;
      GtkMessageType type;
      gchar* text = nullptr;
      g_object_get(dialog, "message-type", &type, "text", &text, nullptr);
      EXPECT_EQ(type, box.type);
      EXPECT_STREQ(text, "The launcher could not be copied there.\n\nTry another location.");
      g_free(text);
      EXPECT_TRUE(gtk_window_get_modal(dialog));
      EXPECT_EQ(gtk_window_get_transient_for(dialog),
                box.owner != nullptr ? GTK_WINDOW(box.owner->window) : nullptr);
      seen = true;
      // Answering the dialog ends showMessageBox's wait, so the call below returns and seen can be
      // checked.
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
      return true;
    });
    showMessageBox(box.owner, "Duskmere Launcher",
                   "The launcher could not be copied there.\n\nTry another location.", box.icon);
    // seen shows the callback found and checked the box while it was up.
    EXPECT_TRUE(seen);
  }
}

TEST_F(ShellTest, FolderPickerReturnsTheChosenFolderOrNothing) {
  std::filesystem::create_directories(root / "Games");
  for (const bool accept : {true, false}) {
    bool folderSet = false;
    test::whenLoopTurns([&] {
      GtkWindow* dialog = dialogTitled("Choose the Duskmere game folder");
      if (dialog == nullptr || !GTK_IS_FILE_CHOOSER(dialog))
        return false;
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
      EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
      // The folder is set only once; later turns only wait for the chooser to report it.
      if (!folderSet) {
        gtk_file_chooser_set_current_folder(chooser, (root / "Games").c_str());
        folderSet = true;
      }
      // The chooser takes the folder in when it has loaded it.
      gchar* current = gtk_file_chooser_get_current_folder(chooser);
      const bool there = current != nullptr && root / "Games" == current;
      g_free(current);
      if (!there)
        return false;
      // Accept gives back the current folder; cancel gives nothing.
      gtk_dialog_response(GTK_DIALOG(dialog), accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
      return true;
    });
    const auto chosen = pickFolder(nullptr, "Choose the Duskmere game folder");
    if (accept)
      EXPECT_EQ(chosen, root / "Games");
    else
      EXPECT_FALSE(chosen);
  }
}

// The proposed folder may not exist yet; the picker opens at the nearest folder that does.
TEST_F(ShellTest, TheFolderPickerOpensAtTheProposedFolder) {
  std::filesystem::create_directories(root / "Games");
  test::whenLoopTurns([&] {
    GtkWindow* dialog = dialogTitled("Choose where to install Duskmere");
    if (dialog == nullptr || !GTK_IS_FILE_CHOOSER(dialog))
      return false;
    gchar* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
    const bool there = current != nullptr && root / "Games" == current;
    g_free(current);
    if (!there)
      return false;
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    return true;
  });
  // Games/Duskmere was never created, so the chooser must open at Games; the cancel leaves the
  // result empty.
  EXPECT_FALSE(
      pickFolder(nullptr, "Choose where to install Duskmere", root / "Games" / "Duskmere"));
}

}  // namespace
}  // namespace duskmere::platform
