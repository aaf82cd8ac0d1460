/*
 * Turns starting at login on and off by writing or removing a desktop entry named after `name` in
 * the autostart folder under configHome(); without a config folder enabling returns false and
 * disabling does nothing.
 */
#include "platform/autostart.h"

#include <system_error>

#include "platform/linux/desktop_entry.h"
#include "platform/linux/environment.h"

namespace duskmere::platform {
std::filesystem::path autostartEntryPath(const std::string& name) {
  const auto config = configHome();
  if (!config)
    return {};
  return *config / "autostart" / (name + ".desktop");
}

bool enableAutostart(const std::string& name, const std::filesystem::path& executable,
                     const std::string& arguments) {
  const auto entry = autostartEntryPath(name);
  if (entry.empty())
    return false;
  std::error_code error;
  // A failure here is not checked; the write that follows fails too and its result is returned.
  std::filesystem::create_directories(entry.parent_path(), error);
  return writeDesktopEntry(entry, {{"Type", "Application"},
                                   {"Name", name},
                                   {"Exec", execCommand(executable, arguments)},
                                   {"X-GNOME-Autostart-enabled", "true"}});
}

void disableAutostart(const std::string& name) {
  const auto entry = autostartEntryPath(name);
  std::error_code error;
  if (!entry.empty())
    std::filesystem::remove(entry, error);
}

}  // namespace duskmere::platform
