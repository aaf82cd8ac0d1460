/*
 * Reads and sets process environment variables through the C library; setting with no value
 * removes the variable, and setting a value overwrites any existing one.
 */
#include "platform/environment_variables.h"

#include <cstdlib>

namespace duskmere::platform {

std::optional<std::string> environmentVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr)
    return std::nullopt;
  return std::string(value);
}

bool setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value) {
  return (value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str())) == 0;
}

}  // namespace duskmere::platform
