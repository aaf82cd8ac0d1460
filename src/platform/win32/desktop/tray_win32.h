// The Win32 side of the tray icon, shared with the balloons that hang on it.
#pragma once

#include <windows.h>

#include <string>

#include "platform/tray.h"

namespace duskmere::platform {

struct TrayIcon {
  HWND window = nullptr;  // receives the icon's mouse messages and the taskbar's restarts
  HICON icon = nullptr;
  bool ownsIcon = false;
  std::wstring tooltip;
  TrayEvents events;
};

// The message the icon's mouse messages arrive with at its window; the icon's id.
inline constexpr UINT kTrayCallbackMessage = WM_APP + 5;
inline constexpr UINT kTrayIconId = 1;

// The icon alive now, or null: balloons need one to hang on.
TrayIcon* currentTrayIcon();

}  // namespace duskmere::platform
