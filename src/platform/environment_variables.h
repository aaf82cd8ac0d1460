// Setting the process's environment variables, as the system's own readers (the C runtime,
// libraries that read proxies or locale settings) see them afterwards.
#pragma once

#include <optional>
#include <string>

namespace duskmere::platform {

// The variable's value, or nothing when it is not set.
std::optional<std::string> environmentVariable(const std::string& name);

// Sets the variable, or removes it when `value` is nothing; false when the system refused.
bool setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value);

}  // namespace duskmere::platform
