// Desktop entries (".desktop" key files), as the autostart entry and the game shortcut are.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace duskmere::platform {

// The Exec value that starts `program` followed by `arguments` (already in command-line form).
std::string execCommand(const std::filesystem::path& program, const std::string& arguments);

// Whether the desktop reads `text` in an entry: only UTF-8 is.
bool desktopEntryText(const std::string& text);

// An action of an entry: its name as shown and its Exec line.
struct DesktopAction {
  std::string name;
  std::string exec;
};

// Writes `file` with a "Desktop Entry" group of `keys`, in their order, each value escaped as
// the key file format wants, and a group for each of `actions`. False, and nothing written, when
// a text is not UTF-8 or the file could not be written.
bool writeDesktopEntry(const std::filesystem::path& file,
                       const std::vector<std::pair<std::string, std::string>>& keys,
                       const std::vector<DesktopAction>& actions = {});

}  // namespace duskmere::platform
