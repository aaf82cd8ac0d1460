// Tests watch the shell through log files they name in the environment: what would have been
// opened or shown is written there instead.
#pragma once

#include <optional>
#include <string>

namespace duskmere::platform {

// Nothing when no test names a log in `variable`; otherwise `text` is appended to that log as
// one line instead of acting, and the result says whether it was written.
std::optional<bool> logForTest(const char* variable, const std::string& text);

}  // namespace duskmere::platform
