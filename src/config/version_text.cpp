#include "config/version_text.h"

#include <cstdio>

namespace duskmere {

std::string formatVersionNumber(std::int32_t version) {
  // Whole numbers only: a float quotient misrounds versions in the millions.
  const long long magnitude = version < 0 ? -static_cast<long long>(version) : version;
  char text[32];
  std::snprintf(text, sizeof text, "%s%lld.%02lld", version < 0 ? "-" : "", magnitude / 100,
                magnitude % 100);
  return text;
}

}  // namespace duskmere
