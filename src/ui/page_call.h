// The script texts that make the page call one of its LauncherUI functions.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace duskmere {

// "LauncherUI.<function>(<argument>)" with the argument already JSON text.
std::string pageCallScript(const std::string& function, const std::string& argumentJson);

}  // namespace duskmere
