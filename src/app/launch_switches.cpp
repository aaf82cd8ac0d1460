#include "app/launch_switches.h"

#include "config/constants.h"
#include "config/folders.h"

namespace duskmere {

LaunchSwitches readLaunchSwitches(int argc, const char* const* argv) {
  std::string arguments;
  for (int i = 1; i < argc; ++i) {
    if (i > 1)
      arguments += ' ';
    arguments += argv[i];
  }
  auto has = [&](const char* text) { return arguments.find(text) != std::string::npos; };
  return {has(kUninstallSwitch), has(kIgnoreInstancesSwitch), has(kTraySwitch)};
}

bool isInstalledLauncher(const std::filesystem::path& appDir) {
  return fileExists(appDir / kGameExe) || hasHomeMarker(appDir);
}

}  // namespace duskmere
