#include "app/launch_switches.h"

#include <system_error>

#include "config/constants.h"
#include "config/path_text.h"

namespace duskmere {

LaunchSwitches readLaunchSwitches(int argc, const char* const* argv) {
  std::string arguments;
  for (int i = 1; i < argc; ++i) {
    if (i > 1)
      arguments += ' ';
    arguments += argv[i];
  }
  auto has = [&](const char* text) { return arguments.find(text) != std::string::npos; };
  return {has("-uninstall"), has("-ignoreinstances"), has("-tray")};
}

bool isInstalledLauncher(const std::filesystem::path& appDir) {
  auto isFile = [](const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
  };
  return isFile(appDir / kGameExe) || isFile(fileInFolder(appDir, kHomeMarker));
}

}  // namespace duskmere
