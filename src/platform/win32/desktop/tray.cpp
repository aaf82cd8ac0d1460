/*
 * Puts one notification-area icon on a hidden top-level window. The window's procedure turns the
 * icon's mouse callbacks into TrayEvents callbacks and re-adds the icon when the taskbar restarts.
 * createTrayIcon registers the window class once, creates the window, loads the icon, stores the
 * TrayIcon in the window's user data and adds the icon. It also records that TrayIcon as the live
 * one, which currentTrayIcon hands to the balloon code. TrayIconDeleter removes the icon, clears
 * the live pointer if it still points at this tray, detaches and destroys the window, and destroys
 * an icon loaded from a file.
 */
#include "platform/tray.h"

#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include <filesystem>

#include "platform/win32/desktop/tray_win32.h"
#include "platform/win32/text.h"

namespace duskmere::platform {
namespace {

constexpr wchar_t kTrayWindowClass[] = L"DuskmereTrayIcon";
constexpr int kApplicationIconResource = 107;
constexpr UINT kMenuOpen = 100;
constexpr UINT kMenuExit = 101;

// Holds the most recently created TrayIcon, or null. It is a function-local static, so it is
// initialised on first use.
TrayIcon*& liveIcon() {
  static TrayIcon* icon = nullptr;
  return icon;
}

// The window and id pair is how the shell identifies this icon, so each Shell_NotifyIconW call in
// this file starts from it.
NOTIFYICONDATAW iconData(const TrayIcon& tray, UINT flags) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = tray.window;
  data.uID = kTrayIconId;
  data.uFlags = flags;
  return data;
}

// Used at creation and again after a taskbar restart. Its result is not checked.
void addIcon(const TrayIcon& tray) {
  NOTIFYICONDATAW data = iconData(tray, NIF_MESSAGE | NIF_ICON | NIF_TIP);
  data.uCallbackMessage = kTrayCallbackMessage;
  data.hIcon = tray.icon;
  win32::copyCut(data.szTip, tray.tooltip);
  Shell_NotifyIconW(NIM_ADD, &data);
}

// A copy of the event first: the handler may destroy the icon and with it `events`.
void raise(const std::function<void()>& event) {
  if (const std::function<void()> copy = event)
    copy();
}

void showMenu(TrayIcon& tray) {
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr)
    return;
  AppendMenuW(menu, MF_STRING, kMenuOpen, L"Open launcher");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, kMenuExit, L"Exit");
  POINT cursor{};
  GetCursorPos(&cursor);
  // So that the menu closes when the user clicks elsewhere.
  SetForegroundWindow(tray.window);
  // TPM_RETURNCMD returns the chosen item's id instead of posting a command. It returns 0 when the
  // menu is dismissed, which matches neither item.
  const UINT chosen = static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY, cursor.x,
                                                       cursor.y, 0, tray.window, nullptr));
  // The menu is freed before any event runs, so it is freed even when a handler destroys the tray.
  DestroyMenu(menu);
  if (chosen == kMenuOpen)
    raise(tray.events.openRequested);
  else if (chosen == kMenuExit)
    raise(tray.events.exitRequested);
}

LRESULT CALLBACK trayProcedure(HWND window, UINT id, WPARAM wParam, LPARAM lParam) {
  // The taskbar announces a restart of its own with this; the icons it had are gone.
  static const UINT taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
  auto* tray = reinterpret_cast<TrayIcon*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (tray != nullptr && id == kTrayCallbackMessage) {
    // For this callback, lParam carries the mouse message that hit the icon.
    switch (static_cast<UINT>(lParam)) {
      case WM_LBUTTONUP:
      case WM_LBUTTONDBLCLK:
        raise(tray->events.openRequested);
        break;
      case WM_RBUTTONUP:
        showMenu(*tray);
        break;
      default:
        break;
    }
    return 0;
  }
  // A failed registration leaves taskbarCreated at 0, which is excluded here so it never matches.
  if (tray != nullptr && taskbarCreated != 0 && id == taskbarCreated) {
    addIcon(*tray);
    return 0;
  }
  return DefWindowProcW(window, id, wParam, lParam);
}

// Sets owned to true only for an icon loaded from an existing file, which the deleter then
// destroys. Otherwise it falls back to the executable's icon resource and then to a stock icon,
// and neither of those is owned.
HICON loadIcon(const std::string& icon, bool& owned) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  std::error_code error;
  if (!icon.empty() && std::filesystem::is_regular_file(win32::wide(icon), error)) {
    HICON loaded = static_cast<HICON>(LoadImageW(nullptr, win32::wide(icon).c_str(), IMAGE_ICON, 0,
                                                 0, LR_LOADFROMFILE | LR_DEFAULTSIZE));
    if (loaded != nullptr) {
      owned = true;
      return loaded;
    }
  }
  owned = false;
  if (HICON resource = LoadIconW(instance, MAKEINTRESOURCEW(kApplicationIconResource)))
    return resource;
  return LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION
}

}  // namespace

TrayIcon* currentTrayIcon() {
  return liveIcon();
}

void TrayIconDeleter::operator()(TrayIcon* tray) const {
  if (tray == nullptr)
    return;
  NOTIFYICONDATAW data = iconData(*tray, 0);
  Shell_NotifyIconW(NIM_DELETE, &data);
  if (liveIcon() == tray)
    liveIcon() = nullptr;
  SetWindowLongPtrW(tray->window, GWLP_USERDATA, 0);
  DestroyWindow(tray->window);
  if (tray->ownsIcon)
    DestroyIcon(tray->icon);
  delete tray;
}

TrayIconHandle createTrayIcon(const std::string&, const std::string& icon,
                              const std::string& tooltip, TrayEvents events) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  // Registered once per process. If that registration fails, this call and every later one return
  // null.
  static const bool registered = [instance] {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = trayProcedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kTrayWindowClass;
    return RegisterClassExW(&windowClass) != 0;
  }();
  if (!registered)
    return nullptr;
  // A hidden top-level window: message-only windows never hear of the taskbar's restarts.
  HWND window = CreateWindowExW(0, kTrayWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                instance, nullptr);
  if (window == nullptr)
    return nullptr;
  TrayIconHandle tray(new TrayIcon);
  tray->window = window;
  tray->icon = loadIcon(icon, tray->ownsIcon);
  tray->tooltip = win32::wide(tooltip);
  tray->events = std::move(events);
  // Stored before addIcon, so callbacks that arrive right afterwards find the tray.
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(tray.get()));
  addIcon(*tray);
  // A newer tray replaces the live pointer. The deleter clears it only if it still points at the
  // tray being deleted.
  liveIcon() = tray.get();
  return tray;
}

void setTrayTooltip(TrayIcon& tray, const std::string& tooltip) {
  // The wide copy is kept so that a taskbar restart re-adds the icon with the current tip.
  tray.tooltip = win32::wide(tooltip);
  NOTIFYICONDATAW data = iconData(tray, NIF_TIP);
  win32::copyCut(data.szTip, tray.tooltip);
  Shell_NotifyIconW(NIM_MODIFY, &data);
}

bool trayHostPresent() {
  // Looks for the taskbar's window by its class name and is true when one exists right now.
  return FindWindowW(L"Shell_TrayWnd", nullptr) != nullptr;
}

}  // namespace duskmere::platform
