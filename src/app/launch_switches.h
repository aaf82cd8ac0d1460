// How the launcher was asked to run, read from its command line, and whether this copy takes
// part in the one-launcher-per-user rule.
#pragma once

#include <filesystem>
#include <string>

namespace duskmere {

struct LaunchSwitches {
  bool uninstall = false;
  bool ignoreInstances = false;
  bool tray = false;
};

// The one reader of the command line. Only the arguments after the program's path count: a
// folder named "x-tray-games" must not hide the launcher. Within them, a plain case-sensitive
// substring search over the arguments joined by single blanks, so an argument that merely
// contains a switch counts.
LaunchSwitches readLaunchSwitches(int argc, const char* const* argv);

// A copy running from an arbitrary folder (a fresh download) never takes part in the
// instance check; an installed one has the game or the home marker beside it.
bool isInstalledLauncher(const std::filesystem::path& appDir);

}  // namespace duskmere
