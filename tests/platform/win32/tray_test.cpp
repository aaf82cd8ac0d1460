// The tray icon in Wine's notification area: added, changed, brought back after a taskbar
// restart and removed, and its menu worked with the keyboard as a person would.
#include "platform/tray.h"

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include <thread>
#include <vector>

#include "platform/desktop/loop_pump.h"
#include "platform/main_loop.h"
#include "platform/notify.h"
#include "platform/win32/desktop/tray_win32.h"
#include "support/wait.h"

namespace duskmere::platform {
namespace {

// True while the notification area knows the icon of `window`: only a known icon can change.
bool iconKnown(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = window;
  data.uID = kTrayIconId;
  data.uFlags = NIF_TIP;
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

class Win32TrayTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(initToolkit()); }
};

TEST_F(Win32TrayTest, TheIconIsThereUntilItsHandleGoesAndComesBackAfterATaskbarRestart) {
  TrayIconHandle tray = createTrayIcon("duskmere", "", "Duskmere Launcher", {});
  ASSERT_TRUE(tray);
  const HWND window = tray->window;
  EXPECT_TRUE(iconKnown(window));
  setTrayTooltip(*tray, "Duskmere Launcher v2.1.2 \u00b7 Client 1.05");
  EXPECT_TRUE(showNotification("Duskmere Launcher", "Minimized to the tray."));

  // The taskbar restarted and forgot every icon; its announcement brings this one back.
  NOTIFYICONDATAW lost{};
  lost.cbSize = sizeof(lost);
  lost.hWnd = window;
  lost.uID = kTrayIconId;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &lost));
  EXPECT_FALSE(iconKnown(window));
  SendMessageW(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(iconKnown(window));

  tray.reset();
  EXPECT_FALSE(iconKnown(window));
  EXPECT_FALSE(showNotification("Duskmere Launcher", "No icon to hang on."));
}

// A person waiting for the icon's menu to show, then pressing `keys` in it.
std::thread pressInMenu(std::vector<WPARAM> keys) {
  return std::thread([keys = std::move(keys)] {
    HWND menu = nullptr;
    test::waitUntil([&] {
      return (menu = FindWindowW(L"#32768", nullptr)) != nullptr && IsWindowVisible(menu);
    });
    for (WPARAM key : keys)
      PostMessageW(menu, WM_KEYDOWN, key, 0);
  });
}

TEST_F(Win32TrayTest, ClicksAndTheMenuReachTheirEventsAndExitMayEndTheIconInside) {
  int opened = 0;
  bool exited = false;
  TrayIconHandle tray;
  tray = createTrayIcon("duskmere", "", "Duskmere Launcher",
                        TrayEvents{[&] { ++opened; },
                                   [&] {
                                     exited = true;
                                     tray.reset();
                                   }});
  ASSERT_TRUE(tray);
  const HWND window = tray->window;

  PostMessageW(window, kTrayCallbackMessage, kTrayIconId, WM_LBUTTONUP);
  EXPECT_TRUE(test::pumpUntil([&] { return opened == 1; }));

  // The menu reads "Open launcher", a separator, "Exit".
  PostMessageW(window, kTrayCallbackMessage, kTrayIconId, WM_RBUTTONUP);
  std::thread person = pressInMenu({VK_DOWN, VK_RETURN});
  EXPECT_TRUE(test::pumpUntil([&] { return opened == 2; }));
  person.join();

  PostMessageW(window, kTrayCallbackMessage, kTrayIconId, WM_RBUTTONUP);
  person = pressInMenu({VK_UP, VK_RETURN});
  EXPECT_TRUE(test::pumpUntil([&] { return exited; }));
  person.join();
  EXPECT_EQ(opened, 2);
  EXPECT_FALSE(tray);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(iconKnown(window));
}

}  // namespace
}  // namespace duskmere::platform
