/*
 * Builds a script that calls a LauncherUI function, inserting the JSON text verbatim as its
 * argument.
 */
#include "ui/page_call.h"

namespace duskmere {

std::string pageCallScript(const std::string& function, const std::string& argumentJson) {
  return "LauncherUI." + function + "(" + argumentJson + ")";
}

}  // namespace duskmere
