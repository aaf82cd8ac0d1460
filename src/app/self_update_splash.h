// What the splash says while the launcher replaces itself.
#pragma once

#include <string>

#include "platform/splash_window.h"
#include "update/self_update_worker.h"

namespace duskmere {

// The status line (the target version, or the failure once the worker gave up), the bar and
// the detail line with the whole percent and the megabytes so far and in all.
platform::SplashContent selfUpdateSplashContent(const SelfUpdateProgress& progress,
                                                const std::string& versionText);

}  // namespace duskmere
