// The main window as the Windows backend makes it, looked at through the system's own calls.
#include "platform/main_window.h"

#include <gtest/gtest.h>

#include "platform/main_loop.h"
#include "platform/win32/desktop/main_window_win32.h"
#include "win32_desktop_support.h"

namespace duskmere::platform {
namespace {

// Each test uses a fresh window class, so FindWindowW finds only the window that test made.
class Win32MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(initToolkit());
    look_.windowClass = test::uniqueInstanceName();
  }
  MainWindowLook look_;
};

// Size scales from 1280 by 800 at 96 DPI: at 144 DPI, MulDiv gives 1920 by 1200, and on a
// 2560-wide screen the left edge is (2560 - 1920) / 2 = 320.
TEST_F(Win32MainWindowTest, IsABorderlessFixedCentredWindowFoundByItsClass) {
  MainWindowHandle window = createMainWindow(look_, true, {});
  ASSERT_TRUE(window);
  const HWND hwnd = window->hwnd;
  EXPECT_EQ(FindWindowW(win32::wide(look_.windowClass).c_str(), nullptr), hwnd);

  wchar_t title[128] = {};
  GetWindowTextW(hwnd, title, 128);
  EXPECT_EQ(std::wstring(title), L"Duskmere \u2014 Hollow Crown");
  // Every bit of the mask must be set; other style bits may be anything.
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)) & 0x80C60000u, 0x80C60000u);

  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  const int width = MulDiv(1280, dpi, 96);
  const int height = MulDiv(800, dpi, 96);
  RECT bounds{};
  GetWindowRect(hwnd, &bounds);
  EXPECT_EQ(bounds.right - bounds.left, width);
  EXPECT_EQ(bounds.bottom - bounds.top, height);
  EXPECT_EQ(bounds.left, (GetSystemMetrics(SM_CXSCREEN) - width) / 2);
  EXPECT_EQ(bounds.top, (GetSystemMetrics(SM_CYSCREEN) - height) / 2);
  // No frame and no caption: the client area is the whole window.
  RECT client{};
  GetClientRect(hwnd, &client);
  // A client area as large as the window rectangle means no frame or caption takes any space.
  EXPECT_EQ(client.right, width);
  EXPECT_EQ(client.bottom, height);

  // Not resizable, whoever asks.
  SetWindowPos(hwnd, nullptr, 0, 0, width + 200, height + 100, SWP_NOMOVE | SWP_NOZORDER);
  // The size is read back after asking for a larger one and must be unchanged.
  GetWindowRect(hwnd, &bounds);
  EXPECT_EQ(bounds.right - bounds.left, width);
  EXPECT_EQ(bounds.bottom - bounds.top, height);

  // Resetting the handle destroys the window, so its class no longer finds one.
  window.reset();
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(FindWindowW(win32::wide(look_.windowClass).c_str(), nullptr), nullptr);
}

TEST_F(Win32MainWindowTest, CloseRequestsReachTheCallerAndLeaveTheWindowAlone) {
  int requests = 0;
  MainWindowHandle window = createMainWindow(look_, true, [&] { ++requests; });
  ASSERT_TRUE(window);
  // SendMessageW returns only after the window has handled WM_CLOSE, so the count can be checked
  // straight away; the window must still exist and stay shown.
  SendMessageW(window->hwnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(requests, 1);
  EXPECT_TRUE(IsWindow(window->hwnd));
  EXPECT_TRUE(isMainWindowVisible(*window));
}

TEST_F(Win32MainWindowTest, HiddenShownMinimisedRestoredAndPresented) {
  MainWindowHandle window = createMainWindow(look_, false, {});
  ASSERT_TRUE(window);
  const HWND hwnd = window->hwnd;
  EXPECT_FALSE(isMainWindowVisible(*window));
  showMainWindow(*window);
  EXPECT_TRUE(isMainWindowVisible(*window));
  hideMainWindow(*window);
  EXPECT_FALSE(isMainWindowVisible(*window));

  // A hidden window becomes shown and minimised.
  minimizeMainWindow(*window);
  // Minimising a hidden window also makes it visible.
  EXPECT_TRUE(isMainWindowVisible(*window));
  EXPECT_TRUE(IsIconic(hwnd));
  restoreMainWindow(*window);
  EXPECT_TRUE(isMainWindowVisible(*window));
  EXPECT_FALSE(IsIconic(hwnd));

  hideMainWindow(*window);
  minimizeMainWindow(*window);
  hideMainWindow(*window);
  // Presenting a window that was minimised and then hidden shows it, restores it and brings it to
  // the foreground.
  presentMainWindow(*window);
  EXPECT_TRUE(isMainWindowVisible(*window));
  EXPECT_FALSE(IsIconic(hwnd));
  EXPECT_EQ(GetForegroundWindow(), hwnd);
}

TEST_F(Win32MainWindowTest, NoMoveWithoutAPressInTheWindow) {
  MainWindowHandle window = createMainWindow(look_, true, {});
  ASSERT_TRUE(window);
  // With no mouse press in the window, a move cannot start.
  EXPECT_FALSE(beginMainWindowMove(*window));
}

}  // namespace
}  // namespace duskmere::platform
