// Prints a script exactly as the host's bridge builds it, for the page tests to run in the
// page:
//   duskmere-host-scripts settings LANGUAGE LIMIT CLOSE STARTUP NOTIFY   (flags 0 or 1)
//   duskmere-host-scripts checking-launcher-update
//   duskmere-host-scripts restore-version-footer
//   duskmere-host-scripts versions CLIENT_VERSION
#include <cstdlib>
#include <iostream>
#include <string>

#include "online/json_body.h"
#include "ui/page_call.h"
#include "ui/page_objects.h"
#include "ui/ui_bridge.h"

int main(int argc, char** argv) {
  using namespace duskmere;
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "settings" && argc == 7) {
    std::cout << settingsScript(argv[2], std::atoi(argv[3]), std::atoi(argv[4]) != 0,
                                std::atoi(argv[5]) != 0, std::atoi(argv[6]) != 0);
  } else if (what == "checking-launcher-update" && argc == 2) {
    std::cout << kCheckingLauncherUpdateScript;
  } else if (what == "restore-version-footer" && argc == 2) {
    std::cout << kRestoreVersionFooterScript;
  } else if (what == "versions" && argc == 3) {
    std::cout << pageCallScript("setVersions", compactBody(versionsObject(std::atoi(argv[2]))));
  } else {
    std::cerr << "usage: see the head of host_scripts.cpp\n";
    return 2;
  }
  return 0;
}
