/*
 * Writes a desktop entry for a program. createShortcut collects the keys in order and builds each
 * Exec line, the main one and one per action, through execCommand. It then hands them to
 * writeDesktopEntry and makes the file executable. shortcutCanTarget asks whether desktopEntryText
 * gives a result for the target's path.
 */
#include "platform/shortcut.h"

#include <sys/stat.h>

#include "platform/linux/desktop_entry.h"

namespace duskmere::platform {

bool shortcutCanTarget(const std::filesystem::path& target) {
  return desktopEntryText(target.string());
}

bool createShortcut(const std::filesystem::path& target, const std::filesystem::path& entryPath,
                    const std::string& arguments, const std::string& description,
                    const std::filesystem::path& iconPath,
                    const std::vector<ShortcutAction>& actions) {
  std::vector<std::pair<std::string, std::string>> keys{{"Type", "Application"},
                                                        {"Name", entryPath.stem().string()}};
  if (!description.empty())
    keys.emplace_back("Comment", description);
  const auto command = [&](const std::string& with) { return execCommand(target, with); };
  keys.emplace_back("Exec", command(arguments));
  // A bare file name as target gets no Path key.
  if (target.has_parent_path())
    keys.emplace_back("Path", target.parent_path().string());
  // An executable is no picture the desktop can show; the theme's games icon is.
  keys.emplace_back("Icon",
                    iconPath.empty() ? std::string("applications-games") : iconPath.string());
  keys.emplace_back("Categories", "Game;");
  keys.emplace_back("Terminal", "false");
  std::vector<DesktopAction> entryActions;
  for (const ShortcutAction& action : actions)
    entryActions.push_back({action.name, command(action.arguments)});
  // Desktops start only entries marked executable.
  return writeDesktopEntry(entryPath, keys, entryActions) && chmod(entryPath.c_str(), 0755) == 0;
}

}  // namespace duskmere::platform
