/*
 * Fills sixteen bytes from the system's preferred random generator for a GUID; a failed call
 * yields no value rather than zeroed bytes.
 */
#include "platform/random.h"

#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

namespace duskmere::platform {

std::optional<std::array<std::uint8_t, 16>> randomGuidBytes() {
  std::array<std::uint8_t, 16> bytes{};
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes.data(), ULONG(bytes.size()),
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    return std::nullopt;
  return bytes;
}

}  // namespace duskmere::platform
