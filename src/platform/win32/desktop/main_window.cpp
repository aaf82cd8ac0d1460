/*
 * Creates and drives a borderless, fixed-size main window. createMainWindow allocates a
 * MainWindow, registers the window class, scales the requested size from 96 DPI to the system DPI,
 * centres the window on the primary screen and passes the MainWindow pointer as the creation
 * parameter. windowProcedure stores that pointer in the window's user data on WM_NCCREATE and
 * reads it back for every later message. The procedure makes the whole window client area, pins
 * its tracking size to the stored width and height, paints the background brush and forwards close
 * requests to the owner's callback. MainWindowDeleter clears the user data before destroying the
 * window, then frees the brush and any icon loaded from a file.
 */
#include "platform/main_window.h"

#include <windows.h>

#include <cstdio>
#include <memory>

#include "platform/win32/desktop/main_window_win32.h"
#include "platform/win32/text.h"

namespace duskmere::platform {
namespace {

// Used when the look names no window class of its own.
constexpr wchar_t kDefaultWindowClass[] = L"DuskmereMainWindow";
constexpr int kApplicationIconResource = 107;
// The caption and thick frame stay in the style, though WM_NCCALCSIZE below leaves nothing of them
// on screen.
constexpr DWORD kWindowStyle = WS_POPUP | WS_CAPTION | WS_THICKFRAME | WS_MINIMIZEBOX;
// Desktop window manager attributes; systems that lack one simply refuse it.
constexpr DWORD kDwmImmersiveDarkMode = 20;
constexpr DWORD kDwmWindowCornerPreference = 33;
constexpr DWORD kDwmCornerRound = 2;

// Reads a "#rrggbb" colour, so "#ff8000" gives RGB(255, 128, 0). Any other length, or text from
// which sscanf cannot read three hex pairs, gives black.
COLORREF parseColour(const std::string& css) {
  unsigned red = 0;
  unsigned green = 0;
  unsigned blue = 0;
  if (css.size() == 7 && std::sscanf(css.c_str(), "#%2x%2x%2x", &red, &green, &blue) == 3)
    return RGB(red, green, blue);
  return RGB(0, 0, 0);
}

// The system's DPI, from Windows 10's call where it exists, else from the screen's DC.
UINT systemDpi() {
  using GetDpiForSystemFunction = UINT(WINAPI*)();
  // GetDpiForSystem is looked up at run time, so the program still starts where user32 lacks it.
  if (HMODULE user32 = GetModuleHandleW(L"user32.dll")) {
    auto function = reinterpret_cast<GetDpiForSystemFunction>(
        reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForSystem")));
    if (function != nullptr)
      return function();
  }
  HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
  if (screen != nullptr)
    ReleaseDC(nullptr, screen);
  // 96 is the DPI at which every size in MainWindowLook is taken to be given, and a zero or failed
  // reading falls back to it.
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// Lets unique_ptr call FreeLibrary on the dwmapi module on every return path of
// requestWindowManagerLook.
struct ModuleDeleter {
  void operator()(HMODULE module) const { FreeLibrary(module); }
};

// Dark mode and round corners where the system's window manager has them; nothing otherwise.
void requestWindowManagerLook(HWND window) {
  // Loaded at run time rather than linked, so a system without dwmapi.dll simply skips the look.
  std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleDeleter> dwm(LoadLibraryW(L"dwmapi.dll"));
  if (!dwm)
    return;
  using SetAttributeFunction = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
  auto setAttribute = reinterpret_cast<SetAttributeFunction>(
      reinterpret_cast<void*>(GetProcAddress(dwm.get(), "DwmSetWindowAttribute")));
  if (setAttribute == nullptr)
    return;
  const DWORD round = kDwmCornerRound;
  // Each attribute is passed by address with its size, and the results are not checked.
  setAttribute(window, kDwmWindowCornerPreference, &round, sizeof(round));
  const BOOL dark = TRUE;
  setAttribute(window, kDwmImmersiveDarkMode, &dark, sizeof(dark));
}

LRESULT CALLBACK windowProcedure(HWND hwnd, UINT id, WPARAM wParam, LPARAM lParam) {
  // Null until WM_NCCREATE stores the MainWindow passed through CreateWindowExW, and null again
  // once MainWindowDeleter clears it. Messages in those spans get default handling.
  auto* window = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (id == WM_NCCREATE) {
    window = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
  }
  if (window == nullptr)
    return DefWindowProcW(hwnd, id, wParam, lParam);

  switch (id) {
    case WM_CLOSE:
      // Never destroyed by a close request; the owner decides.
      if (window->closeRequested)
        window->closeRequested();
      return 0;
    case WM_GETMINMAXINFO: {
      auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
      // Minimum and maximum both equal the DPI-scaled size, so dragging the thick frame cannot
      // resize the window.
      limits->ptMinTrackSize = {window->width, window->height};
      limits->ptMaxTrackSize = {window->width, window->height};
      return 0;
    }
    case WM_NCCALCSIZE:
      // The whole window is client area: no frame and no caption are drawn.
      if (wParam == TRUE)
        return 0;
      break;
    case WM_NCHITTEST:
      // Every point reports as client, so the system offers no edge resizing or caption dragging.
      // Moving goes through beginMainWindowMove.
      return HTCLIENT;
    case WM_ERASEBKGND: {
      RECT client{};
      GetClientRect(hwnd, &client);
      // Fills the client area with the owned brush. Returning nonzero tells the system the erase
      // is done.
      FillRect(reinterpret_cast<HDC>(wParam), &client, window->background);
      return 1;
    }
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lParam);
      // The system suggests a rectangle for the new DPI, and the window takes it as given.
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd, id, wParam, lParam);
}

}  // namespace

void MainWindowDeleter::operator()(MainWindow* window) const {
  if (window == nullptr)
    return;
  if (window->hwnd != nullptr) {
    // Cleared before DestroyWindow, so the messages sent during destruction reach DefWindowProcW
    // instead of a MainWindow about to be deleted.
    SetWindowLongPtrW(window->hwnd, GWLP_USERDATA, 0);
    DestroyWindow(window->hwnd);
  }
  if (window->background != nullptr)
    DeleteObject(window->background);
  if (window->icon != nullptr)
    DestroyIcon(window->icon);
  delete window;
}

MainWindowHandle createMainWindow(const MainWindowLook& look, bool visible,
                                  std::function<void()> closeRequested) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  MainWindowHandle window(new MainWindow);
  window->closeRequested = std::move(closeRequested);
  // The brush is owned by the MainWindow and deleted in MainWindowDeleter.
  window->background = CreateSolidBrush(parseColour(look.background));

  HICON icon = nullptr;
  if (!look.iconFile.empty()) {
    window->icon =
        static_cast<HICON>(LoadImageW(nullptr, win32::systemPath(look.iconFile).c_str(), IMAGE_ICON,
                                      0, 0, LR_LOADFROMFILE | LR_DEFAULTSIZE));
    // Only an icon loaded from a file is kept in window->icon, so the deleter destroys only that
    // one. The resource icon from LoadIconW is shared and is never destroyed.
    icon = window->icon;
  }
  if (icon == nullptr)
    icon = LoadIconW(instance, MAKEINTRESOURCEW(kApplicationIconResource));

  const std::wstring className =
      look.windowClass.empty() ? std::wstring(kDefaultWindowClass) : win32::wide(look.windowClass);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = windowProcedure;
  windowClass.hInstance = instance;
  windowClass.hIcon = icon;
  windowClass.hIconSm = icon;
  windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  windowClass.lpszClassName = className.c_str();
  // A second window of the same class finds it registered already, which is as good.
  RegisterClassExW(&windowClass);

  const UINT dpi = systemDpi();
  // Scales from 96 DPI: a look of 800 by 600 at 144 DPI becomes 1200 by 900, with MulDiv rounding
  // the result.
  window->width = MulDiv(look.width, static_cast<int>(dpi), 96);
  window->height = MulDiv(look.height, static_cast<int>(dpi), 96);
  // Centred on the primary screen: a screen 1920 wide with a window 1200 wide gives x = 360.
  const int x = (GetSystemMetrics(SM_CXSCREEN) - window->width) / 2;
  const int y = (GetSystemMetrics(SM_CYSCREEN) - window->height) / 2;

  // window.get() travels as the creation parameter for WM_NCCREATE. width and height are set
  // before this call because WM_GETMINMAXINFO reads them once the pointer is stored.
  window->hwnd =
      CreateWindowExW(0, className.c_str(), win32::wide(look.title).c_str(), kWindowStyle, x, y,
                      window->width, window->height, nullptr, nullptr, instance, window.get());
  // Returning null here deletes the MainWindow through its deleter; since hwnd is null, only the
  // brush and any file icon are freed.
  if (window->hwnd == nullptr)
    return nullptr;
  if (icon != nullptr) {
    // The same icon serves as both the large and the small window icon.
    SendMessageW(window->hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SendMessageW(window->hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  }
  requestWindowManagerLook(window->hwnd);
  // The frame is recomputed under the no-frame rule of the window procedure.
  SetWindowPos(window->hwnd, nullptr, 0, 0, 0, 0,
               SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  // Otherwise the window stays hidden until showMainWindow or presentMainWindow is called.
  if (visible) {
    ShowWindow(window->hwnd, SW_SHOW);
    UpdateWindow(window->hwnd);
  }
  return window;
}

void showMainWindow(MainWindow& window) {
  ShowWindow(window.hwnd, SW_SHOW);
}

void hideMainWindow(MainWindow& window) {
  ShowWindow(window.hwnd, SW_HIDE);
}

void presentMainWindow(MainWindow& window) {
  // A minimised window is restored, and any other is just shown, before it is brought forward and
  // given keyboard focus.
  ShowWindow(window.hwnd, IsIconic(window.hwnd) ? SW_RESTORE : SW_SHOW);
  SetForegroundWindow(window.hwnd);
  SetFocus(window.hwnd);
}

void minimizeMainWindow(MainWindow& window) {
  ShowWindow(window.hwnd, SW_MINIMIZE);
}

void restoreMainWindow(MainWindow& window) {
  ShowWindow(window.hwnd, SW_RESTORE);
}

bool isMainWindowVisible(const MainWindow& window) {
  return IsWindowVisible(window.hwnd) != FALSE;
}

bool beginMainWindowMove(MainWindow& window) {
  // With the mouse buttons swapped, the primary button is the right one. The high bit of
  // GetAsyncKeyState means the button is down at this moment.
  const int primary = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
  if ((GetAsyncKeyState(primary) & 0x8000) == 0)
    return false;
  POINT cursor{};
  if (!GetCursorPos(&cursor))
    return false;
  HWND under = WindowFromPoint(cursor);
  // The cursor must be over this window or one of its children.
  if (under == nullptr || GetAncestor(under, GA_ROOT) != window.hwnd)
    return false;
  // As if the press had landed on a caption: the system's own move loop takes over.
  ReleaseCapture();
  // True only when the message was posted. The move itself starts when the procedure hands this
  // message on to DefWindowProcW.
  return PostMessageW(window.hwnd, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(cursor.x, cursor.y)) !=
         0;
}

}  // namespace duskmere::platform
