/*
 * Describes the operating system through uname, falling back to "Linux" alone when uname fails.
 */
#include "platform/system_info.h"

#include <sys/utsname.h>

namespace duskmere::platform {

std::string osVersionText() {
  struct utsname name {};
  if (uname(&name) != 0)
    return "Linux";
  return std::string("Linux ") + name.release + " (" + name.machine + ")";
}

const char* platformName() {
  return "linux";
}

}  // namespace duskmere::platform
