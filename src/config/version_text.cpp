#include "config/version_text.h"

#include <cstdio>

namespace duskmere {

std::string formatVersionNumber(std::int32_t version) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f",
                static_cast<double>(static_cast<float>(version) / 100.0f));
  return text;
}

}  // namespace duskmere
