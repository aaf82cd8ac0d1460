// Desktop entries (".desktop" key files), as the autostart entry and the game shortcut are.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace duskmere::platform {

// `text` as one argument of an Exec line: quoted, with the characters that are special inside
// quotes escaped and "%" doubled so that it is not read as a field code.
std::string execArgument(const std::string& text);

// An action of an entry: its name as shown and its Exec line.
struct DesktopAction {
  std::string name;
  std::string exec;
};

// Writes `file` with a "Desktop Entry" group of `keys`, in their order, each value escaped as
// the key file format wants, and a group for each of `actions`. False when the file could not
// be written.
bool writeDesktopEntry(const std::filesystem::path& file,
                       const std::vector<std::pair<std::string, std::string>>& keys,
                       const std::vector<DesktopAction>& actions = {});

}  // namespace duskmere::platform
