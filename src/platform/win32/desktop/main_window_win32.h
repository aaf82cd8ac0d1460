// The Win32 side of the main window, shared by the backends that put things into it or own
// dialogs over it.
#pragma once

#include <windows.h>

#include <functional>

#include "platform/main_window.h"

namespace duskmere::platform {

struct MainWindow {
  HWND hwnd = nullptr;
  std::function<void()> closeRequested;
  int width = 0;  // device pixels, fixed for the window's life
  int height = 0;
  HBRUSH background = nullptr;  // owned
  HICON icon = nullptr;         // owned when loaded from a file
};

}  // namespace duskmere::platform
