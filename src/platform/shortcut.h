// Shortcuts to the launcher: desktop entries the desktop shows as icons and menu items.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace duskmere::platform {

// A second way to start the target that the desktop offers on the shortcut, as "Uninstall".
struct ShortcutAction {
  std::string name;
  std::string arguments;  // in command-line form
};

// Writes a desktop entry at `entryPath` (its name is the file name without ".desktop") that
// starts `target` followed by `arguments` (already in command-line form) in the folder of
// `target`, with `description` as its comment (left out when empty) and `iconPath` as its
// icon (the desktop's games icon when empty), listed among the games, with `actions` offered
// beside it, and marks it executable. False when it could not be written.
bool createShortcut(const std::filesystem::path& target, const std::filesystem::path& entryPath,
                    const std::string& arguments, const std::string& description,
                    const std::filesystem::path& iconPath,
                    const std::vector<ShortcutAction>& actions = {});

// Whether a shortcut can start a program at `target`: desktop entries hold only UTF-8 text.
bool shortcutCanTarget(const std::filesystem::path& target);

}  // namespace duskmere::platform
