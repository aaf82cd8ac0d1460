// The Windows side of turning the UI thread's loop from inside a test.
#include <windows.h>

#include "platform/desktop/loop_pump.h"

namespace duskmere::test {

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool finished = done();
  while (!finished && std::chrono::steady_clock::now() < deadline) {
    // Wakes now and then without a message, so the deadline is seen.
    MsgWaitForMultipleObjectsEx(0, nullptr, 20, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        // Left for the loop this one runs inside, as a modal loop does.
        PostQuitMessage(static_cast<int>(message.wParam));
        return done();
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    finished = done();
  }
  return finished;
}

}  // namespace duskmere::test
