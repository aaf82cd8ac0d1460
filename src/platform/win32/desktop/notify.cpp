// Notifications are the tray icon's balloons on Windows: without the icon there is nothing
// for them to hang on.
#include "platform/notify.h"

#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include "platform/win32/desktop/tray_win32.h"
#include "platform/win32/text.h"

namespace duskmere::platform {

bool showNotification(const std::string& title, const std::string& text) {
  const TrayIcon* tray = currentTrayIcon();
  if (tray == nullptr)
    return false;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = tray->window;
  data.uID = kTrayIconId;
  data.uFlags = NIF_INFO;
  data.dwInfoFlags = NIIF_INFO;
  win32::copyCut(data.szInfoTitle, win32::wide(title));
  win32::copyCut(data.szInfo, win32::wide(text));
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

}  // namespace duskmere::platform
