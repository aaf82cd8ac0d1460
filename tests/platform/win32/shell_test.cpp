// The shell's dialogs as a person meets them, answered from a second thread the way a person
// would: found by caption or title, read, and closed with a button. The folder picker has no
// case here: Wine's file dialog faults while it is being constructed, before any call of ours.
#include "platform/shell.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/main_loop.h"
#include "support/wait.h"
#include "win32_desktop_support.h"

namespace duskmere::platform {
namespace {

// Waits for a top-level window of `windowClass` (any when null) titled `title`, runs `answer`
// on it, and tells whether it was found.
class DialogAnswer {
 public:
  DialogAnswer(const wchar_t* windowClass, std::wstring title, std::function<void(HWND)> answer)
      : thread_([this, windowClass, title = std::move(title), answer = std::move(answer)] {
          HWND dialog = nullptr;
          found_ = test::waitUntil(
              [&] { return (dialog = FindWindowW(windowClass, title.c_str())) != nullptr; });
          if (found_)
            answer(dialog);
        }) {}
  ~DialogAnswer() { join(); }
  bool found() {
    join();
    return found_;
  }

 private:
  void join() {
    if (thread_.joinable())
      thread_.join();
  }
  bool found_ = false;
  std::thread thread_;
};

std::wstring textOf(HWND window) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

class Win32ShellTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(initToolkit()); }
};

TEST_F(Win32ShellTest, AMessageBoxShowsItsCaptionAndTextUntilItsButtonIsPressed) {
  std::wstring shown;
  // A message box's text is the static control of id 0xFFFF.
  DialogAnswer answer(L"#32770", L"Duskmere Launcher", [&](HWND dialog) {
    test::waitUntil([&] { return GetDlgItem(dialog, 0xFFFF) != nullptr; });
    shown = textOf(GetDlgItem(dialog, 0xFFFF));
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  });
  showMessageBox(nullptr, "Duskmere Launcher", "Spielordner — nicht gefunden: Ä\n\nNochmal?",
                 MessageIcon::Error);
  EXPECT_TRUE(answer.found());
  EXPECT_EQ(shown, L"Spielordner \u2014 nicht gefunden: \u00c4\n\nNochmal?");
}

TEST_F(Win32ShellTest, AnAddressNothingCanOpenIsReportedAsNotOpened) {
  EXPECT_FALSE(openUri("duskmere-no-such-scheme:nothing"));
}

}  // namespace
}  // namespace duskmere::platform
