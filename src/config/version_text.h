// How a version number reads for a player: whole numbers shown divided by 100.
#pragma once

#include <cstdint>
#include <string>

namespace duskmere {

// "%.2f" of the number divided by 100 in single precision: 213 reads "2.13".
std::string formatVersionNumber(std::int32_t version);

}  // namespace duskmere
