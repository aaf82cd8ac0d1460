/*
 * Appends a line to the file named by an environment variable when it is set and non-empty; the
 * stream state afterwards tells whether the write succeeded.
 */
#include "platform/shell_test_log.h"

#include <cstdlib>
#include <fstream>

namespace duskmere::platform {

std::optional<bool> logForTest(const char* variable, const std::string& text) {
  const char* file = std::getenv(variable);
  if (file == nullptr || file[0] == '\0')
    return std::nullopt;
  std::ofstream log(file, std::ios::binary | std::ios::app);
  log << text << '\n';
  log.flush();
  return static_cast<bool>(log);
}

}  // namespace duskmere::platform
