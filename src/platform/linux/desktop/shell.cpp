/*
 * Wraps three desktop shell actions: opening a URI in its default application, a modal message
 * dialog, and a folder chooser. Each one can be answered by an environment hook before any GTK
 * call is made. Dialogs block until the user answers and are parented to the owner's GTK window
 * when an owner is given.
 */
#include "platform/shell.h"
#include "platform/shell_test_log.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdlib>

#include "platform/linux/desktop/main_window_gtk.h"

namespace duskmere::platform {
namespace {

GtkWindow* ownerWindow(MainWindow* owner) {
  return owner != nullptr ? GTK_WINDOW(owner->window) : nullptr;
}

}  // namespace

bool openUri(const std::string& uri) {
  // When logForTest yields a value, that value becomes the result and nothing is launched.
  if (const auto logged = logForTest("DUSKMERE_OPEN_URI_LOG", uri))
    return *logged;
  GError* error = nullptr;
  const bool opened = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
  g_clear_error(&error);
  return opened;
}

void showMessageBox(MainWindow* owner, const std::string& caption, const std::string& text,
                    MessageIcon icon) {
  // Any result from logForTest replaces the dialog entirely.
  if (logForTest("DUSKMERE_MESSAGE_LOG", text))
    return;
  GtkWidget* dialog = gtk_message_dialog_new(
      ownerWindow(owner),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      icon == MessageIcon::Error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
      text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

std::optional<std::filesystem::path> pickFolder(MainWindow* owner, const std::string& title,
                                                const std::filesystem::path& startFolder) {
  // When the variable is set, no chooser appears: an empty value acts as a cancel, and any other
  // value is returned as the chosen folder.
  if (const char* chosen = std::getenv("DUSKMERE_PICK_FOLDER")) {
    if (chosen[0] == '\0')
      return std::nullopt;
    return std::filesystem::path(chosen);
  }
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(title.c_str(), ownerWindow(owner),
                                  GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  // Without a folder of its own the chooser opens at "Recent", far from the folder proposed.
  std::error_code error;
  std::filesystem::path start = startFolder;
  // Climbs to the nearest existing ancestor, so "/home/u/gone/sub" becomes "/home/u". It stops at
  // the root, whose parent is itself, or at an empty path when a relative path runs out of
  // parents; the error_code keeps is_directory from throwing.
  while (!start.empty() && !std::filesystem::is_directory(start, error) &&
         start != start.parent_path())
    start = start.parent_path();
  if (!start.empty() && std::filesystem::is_directory(start, error))
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start.c_str());
  std::optional<std::filesystem::path> folder;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    // A null filename leaves the result empty, the same as a cancel.
    if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
      folder = std::filesystem::path(path);
      g_free(path);
    }
  }
  g_object_unref(chooser);
  return folder;
}

}  // namespace duskmere::platform
