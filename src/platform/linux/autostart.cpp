#include "platform/autostart.h"

#include <fstream>
#include <system_error>

#include "platform/linux/environment.h"
#include "platform/linux/exec_argument.h"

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
  std::filesystem::create_directories(entry.parent_path(), error);
  std::ofstream file(entry, std::ios::binary | std::ios::trunc);
  file << "[Desktop Entry]\n"
       << "Type=Application\n"
       << "Name=" << keyFileEscaped(name) << "\n"
       << "Exec="
       << keyFileEscaped(execArgument(executable.string()) +
                         (arguments.empty() ? "" : " " + arguments))
       << "\n"
       << "X-GNOME-Autostart-enabled=true\n";
  file.flush();
  return static_cast<bool>(file);
}

void disableAutostart(const std::string& name) {
  const auto entry = autostartEntryPath(name);
  std::error_code error;
  if (!entry.empty())
    std::filesystem::remove(entry, error);
}

}  // namespace duskmere::platform
