// JSON the launcher sends: compact, members in byte order of their names (nlohmann's object is
// an ordered map), raw UTF-8, and bytes that are not UTF-8 replaced instead of failing.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace duskmere {

inline std::string compactBody(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace duskmere
