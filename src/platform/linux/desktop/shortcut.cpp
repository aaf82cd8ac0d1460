/*
 * Writes a desktop entry that launches target with extra arguments, then marks the file
 * executable. The entry's display name is the entry file's stem, its working directory is the
 * target's folder, and it never opens a terminal.
 */
#include "platform/shortcut.h"

#include <glib.h>
#include <sys/stat.h>

#include "platform/linux/exec_argument.h"

namespace duskmere::platform {
bool createShortcut(const std::filesystem::path& target, const std::filesystem::path& entryPath,
                    const std::string& arguments, const std::string& description,
                    const std::filesystem::path& iconPath) {
  constexpr const char* group = G_KEY_FILE_DESKTOP_GROUP;
  GKeyFile* entry = g_key_file_new();
  g_key_file_set_string(entry, group, G_KEY_FILE_DESKTOP_KEY_TYPE,
                        G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
  g_key_file_set_string(entry, group, G_KEY_FILE_DESKTOP_KEY_NAME,
                        entryPath.stem().string().c_str());
  if (!description.empty())
    g_key_file_set_string(entry, group, G_KEY_FILE_DESKTOP_KEY_COMMENT, description.c_str());
  // Only the target goes through execArgument; the arguments are appended exactly as given.
  std::string exec = execArgument(target.string());
  if (!arguments.empty())
    exec += " " + arguments;
  g_key_file_set_string(entry, group, G_KEY_FILE_DESKTOP_KEY_EXEC, exec.c_str());
  if (target.has_parent_path())
    g_key_file_set_string(entry, group, G_KEY_FILE_DESKTOP_KEY_PATH,
                          target.parent_path().string().c_str());
  if (!iconPath.empty())
    g_key_file_set_string(entry, group, G_KEY_FILE_DESKTOP_KEY_ICON, iconPath.string().c_str());
  g_key_file_set_boolean(entry, group, G_KEY_FILE_DESKTOP_KEY_TERMINAL, FALSE);

  // A failed save skips chmod and returns false; the key file is freed on both paths.
  const bool saved = g_key_file_save_to_file(entry, entryPath.c_str(), nullptr);
  g_key_file_free(entry);
  // Desktops start only entries marked executable.
  return saved && chmod(entryPath.c_str(), 0755) == 0;
}

}  // namespace duskmere::platform
