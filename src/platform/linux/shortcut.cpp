#include "platform/shortcut.h"

#include <sys/stat.h>

#include "platform/linux/desktop_entry.h"

namespace duskmere::platform {

bool shortcutCanTarget(const std::filesystem::path& target) {
  return desktopEntryText(target.string());
}

bool createShortcut(const std::filesystem::path& target, const std::filesystem::path& entryPath,
                    const std::string& arguments, const std::string& description,
                    const std::filesystem::path& iconPath) {
  std::vector<std::pair<std::string, std::string>> keys{{"Type", "Application"},
                                                        {"Name", entryPath.stem().string()}};
  if (!description.empty())
    keys.emplace_back("Comment", description);
  keys.emplace_back("Exec", execCommand(target, arguments));
  if (target.has_parent_path())
    keys.emplace_back("Path", target.parent_path().string());
  if (!iconPath.empty())
    keys.emplace_back("Icon", iconPath.string());
  keys.emplace_back("Terminal", "false");
  // Desktops start only entries marked executable.
  return writeDesktopEntry(entryPath, keys) && chmod(entryPath.c_str(), 0755) == 0;
}

}  // namespace duskmere::platform
