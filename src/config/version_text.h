// How a version number reads for a player: whole numbers shown divided by 100.
#pragma once

#include <cstdint>
#include <string>

namespace duskmere {

// The number divided by 100 with two decimals: 213 reads "2.13", -7 reads "-0.07". The one
// formatting of a version for the page, the tray and the splash.
std::string formatVersionNumber(std::int32_t version);

}  // namespace duskmere
