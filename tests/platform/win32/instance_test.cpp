// One launcher per user on Windows: the named mutex and the hand-over to the first window,
// with the launcher in miniature started as separate programs.
#include "platform/instance.h"

#include <gtest/gtest.h>

#include "platform/desktop/loop_pump.h"
#include "platform/main_loop.h"
#include "support/wait.h"
#include "win32_desktop_support.h"

namespace duskmere::platform {
namespace {

using test::exitCodeOf;
using test::startInstanceHelper;

// Polls until a top-level window whose class is the instance name exists; the helper uses NAME as
// its window class, so this finds its window, and if the wait ends first the result stays null.
HWND waitForWindow(const std::string& name) {
  HWND window = nullptr;
  test::waitUntil([&] { return (window = FindWindowW(win32::wide(name).c_str(), nullptr)); });
  return window;
}

class Win32InstanceTest : public ::testing::Test {
 protected:
  // The toolkit is set up first because the tests below create a window and turn this thread's
  // message loop. A fresh name per test serves as both the instance name and the window class.
  void SetUp() override {
    ASSERT_TRUE(initToolkit());
    name_ = test::uniqueInstanceName();
  }
  std::string name_;
};

TEST_F(Win32InstanceTest, ASecondStartBringsTheFirstWindowBackAndEndsWithZero) {
  // "hidden" makes the helper pass false for shown, so its window exists but is not visible.
  win32::Handle first = startInstanceHelper(name_ + " hidden");
  ASSERT_TRUE(first);
  const HWND window = waitForWindow(name_);
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_TRUE(anotherInstanceRunning(name_, {}));

  // Hidden in the tray.
  EXPECT_EQ(exitCodeOf(startInstanceHelper(name_ + " shown")), 0u);
  // The raise happens in the other process, so the test polls instead of checking once.
  EXPECT_TRUE(test::waitUntil([&] { return IsWindowVisible(window) && !IsIconic(window); }));

  // Minimised.
  ShowWindow(window, SW_MINIMIZE);
  ASSERT_TRUE(test::waitUntil([&] { return IsIconic(window) != FALSE; }));
  EXPECT_EQ(exitCodeOf(startInstanceHelper(name_ + " shown")), 0u);
  EXPECT_TRUE(test::waitUntil([&] { return IsWindowVisible(window) && !IsIconic(window); }));

  // Behind another window.
  HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400,
                               300, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(other, nullptr);
  SetForegroundWindow(other);
  // This thread owns `other`, so it must handle its own messages while waiting for the foreground
  // to change.
  ASSERT_TRUE(test::pumpUntil([&] { return GetForegroundWindow() == other; }));
  EXPECT_EQ(exitCodeOf(startInstanceHelper(name_ + " shown")), 0u);
  EXPECT_TRUE(test::pumpUntil([&] { return GetForegroundWindow() == window; }));
  DestroyWindow(other);

  // The second starts made no window of their own.
  EXPECT_EQ(test::windowsOfClass(name_), 1);
  // WM_CLOSE reaches the helper's close callback, which quits its loop with 0; once it ends, its
  // lock is gone and no instance is reported.
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(exitCodeOf(first), 0u);
  EXPECT_FALSE(anotherInstanceRunning(name_, {}));
}

TEST_F(Win32InstanceTest, AStartThatIgnoresInstancesRunsBesideTheFirst) {
  win32::Handle first = startInstanceHelper(name_ + " hidden");
  ASSERT_NE(waitForWindow(name_), nullptr);
  // With -ignoreinstances the helper neither checks for nor takes the lock.
  win32::Handle second = startInstanceHelper(name_ + " shown -ignoreinstances");
  ASSERT_TRUE(second);
  EXPECT_TRUE(test::waitUntil([&] { return test::windowsOfClass(name_) == 2; }));
  // A zero-timeout wait that times out shows the second process is still running rather than
  // having handed over and ended.
  EXPECT_EQ(WaitForSingleObject(second.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

  // It took no mutex: once the first has ended, nothing runs as far as a start can tell.
  PostMessageW(FindWindowW(win32::wide(name_).c_str(), nullptr), WM_CLOSE, 0, 0);
  // FindWindowW may return either window, so the test only waits until one of the two is left.
  ASSERT_TRUE(test::waitUntil([&] { return test::windowsOfClass(name_) == 1; }));
  HWND left = FindWindowW(win32::wide(name_).c_str(), nullptr);
  PostMessageW(left, WM_CLOSE, 0, 0);
  EXPECT_EQ(exitCodeOf(first), 0u);
  EXPECT_EQ(exitCodeOf(second), 0u);
  EXPECT_FALSE(anotherInstanceRunning(name_, {}));
}

TEST_F(Win32InstanceTest, AWaitingStartTakesTheLockOnceTheHolderHasLetGo) {
  win32::Handle first = startInstanceHelper(name_ + " hidden");
  const HWND window = waitForWindow(name_);
  ASSERT_NE(window, nullptr);
  // The helper holds the lock, so taking it directly fails.
  EXPECT_FALSE(holdInstanceLock(name_, {}, {}));

  // A waiting handle comes back at once without the lock, which holdsInstanceLock confirms.
  InstanceLockHandle waiting = awaitInstanceLock(name_, {}, {});
  ASSERT_TRUE(waiting);
  EXPECT_FALSE(holdsInstanceLock(waiting));
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(exitCodeOf(first), 0u);
  // The test turns the loop while waiting for the freed lock to pass to the waiting handle.
  EXPECT_TRUE(test::pumpUntil([&] { return holdsInstanceLock(waiting); }));
  EXPECT_TRUE(anotherInstanceRunning(name_, {}));

  // Dropping the handle gives the lock up, so no instance counts as running.
  waiting.reset();
  EXPECT_FALSE(anotherInstanceRunning(name_, {}));
}

}  // namespace
}  // namespace duskmere::platform
