// The launcher's build number as its executable carries it: a plain text run of bytes that
// survives in any executable format, so the publisher can read a launcher's number from the
// file it is about to publish instead of trusting the number it was given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A stamp reads "DuskmereLauncherBuild=213;".
#define DUSKMERE_LAUNCHER_BUILD_STAMP_PREFIX "DuskmereLauncherBuild="
#define DUSKMERE_LAUNCHER_BUILD_STAMP_END ";"

namespace duskmere {

// The stamp of build `number`, as a launcher of that build carries it.
std::string launcherBuildStamp(std::int32_t number);

// The number of a stamp at the start of `stamp`; nothing for any other text.
std::optional<std::int32_t> launcherBuildNumber(std::string_view stamp);

// Every distinct number stamped in an executable's bytes, in the order first met.
std::vector<std::int32_t> findLauncherBuildStamps(std::string_view bytes);

}  // namespace duskmere
