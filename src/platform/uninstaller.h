// Whether the system itself removes the launcher when the player uninstalls it.
#pragma once

namespace duskmere::platform {

// True where an uninstaller of the system's own removes the launcher's copy, its shortcuts and
// its data; where there is none, the launcher's "-uninstall" removes them itself.
bool systemRemovesLauncher();

}  // namespace duskmere::platform
