// The small borderless window shown instead of the main window while the launcher replaces
// itself (and, with texts of its own, while a runtime is set up): a wordmark, a status line,
// a progress bar and a detail line, repainted every 100 ms from what the caller gives.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace duskmere::platform {

struct SplashContent {
  std::string status;
  std::string detail;
  double fraction = 0;  // of the bar that is filled; clamped to 0..1
};

// Asked on the UI thread before every paint.
using SplashContentSource = std::function<SplashContent()>;

struct SplashWindow;
struct SplashWindowDeleter {
  void operator()(SplashWindow* window) const;
};
// Destroying the handle closes the window and stops its repaints. UI thread only.
using SplashWindowHandle = std::unique_ptr<SplashWindow, SplashWindowDeleter>;

inline constexpr int kSplashWidth = 480;
inline constexpr int kSplashHeight = 300;
inline constexpr char kSplashTitle[] = "Duskmere Launcher";

// Creates the window undecorated, always on top and centred on the screen, shows it and paints
// it at once. Nothing when it cannot be created.
SplashWindowHandle createSplashWindow(SplashContentSource content);

}  // namespace duskmere::platform
