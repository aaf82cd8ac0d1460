/*
 * Writes and reads build stamps, each made of a prefix, a decimal number and an end marker. Both
 * readers parse through numberBeforeEnd, so a stamp reads the same whether it stands alone or lies
 * inside an executable's bytes.
 */
#include "config/launcher_build_stamp.h"

#include <algorithm>
#include <limits>

namespace duskmere {

namespace {

constexpr std::string_view kPrefix = DUSKMERE_LAUNCHER_BUILD_STAMP_PREFIX;
constexpr std::string_view kEnd = DUSKMERE_LAUNCHER_BUILD_STAMP_END;

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The number whose digits start `digits`, when a stamp's end follows them.
std::optional<std::int32_t> numberBeforeEnd(std::string_view digits) {
  std::int64_t value = 0;
  std::size_t count = 0;
  // At most 10 digits are read, which is enough for any int32 and keeps the int64 from
  // overflowing. With an 11th digit, the end marker is not found where it is expected, so the
  // stamp is rejected.
  while (count < digits.size() && isDigit(digits[count]) && count < 10) {
    value = value * 10 + (digits[count] - '0');
    ++count;
  }
  // For example, "4294967295;" parses above INT32_MAX and is refused, while "213;" gives 213.
  if (count == 0 || value > std::numeric_limits<std::int32_t>::max() ||
      digits.substr(count, kEnd.size()) != kEnd)
    return std::nullopt;
  return std::int32_t(value);
}

}  // namespace

std::string launcherBuildStamp(std::int32_t number) {
  return std::string(kPrefix) + std::to_string(number) + std::string(kEnd);
}

std::optional<std::int32_t> launcherBuildNumber(std::string_view stamp) {
  if (!stamp.starts_with(kPrefix))
    return std::nullopt;
  return numberBeforeEnd(stamp.substr(kPrefix.size()));
}

std::vector<std::int32_t> findLauncherBuildStamps(std::string_view bytes) {
  std::vector<std::int32_t> found;
  for (std::size_t at = bytes.find(kPrefix); at != std::string_view::npos;
       at = bytes.find(kPrefix, at + 1)) {
    const auto number = numberBeforeEnd(bytes.substr(at + kPrefix.size()));
    // Duplicates are dropped by a linear search, which keeps the first-met order.
    if (number && std::find(found.begin(), found.end(), *number) == found.end())
      found.push_back(*number);
  }
  return found;
}

}  // namespace duskmere
