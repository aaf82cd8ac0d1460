#include "platform/main_loop.h"

#include <objbase.h>
#include <windows.h>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

namespace duskmere::platform {
namespace {

// Every post travels as this one message to a message-only window of the loop's own, with the
// Message on the heap: LPARAM is 32 bits wide here, and a task has to travel whole anyway.
constexpr UINT kCarrierMessage = WM_USER + 1;
constexpr wchar_t kLoopWindowClass[] = L"DuskmereMessageLoop";

struct MessageQueue {
  std::mutex lock;
  HWND target = nullptr;
  bool open = false;
};

MessageQueue& queue() {
  static MessageQueue instance;
  return instance;
}

struct LoopState {
  MessageHandler handler;
  MessageHandler discarded;
  bool running = false;
  std::optional<int> quitCode;
  std::set<unsigned> timers;
  // Posted before the quit but reached after it: the system hands out WM_QUIT only once the
  // posted messages ahead of it are gone, and these belong to the discarded hook.
  std::deque<std::unique_ptr<Message>> afterQuit;
};

LoopState& state() {
  static LoopState instance;
  return instance;
}

LRESULT CALLBACK loopWindowProcedure(HWND window, UINT id, WPARAM wParam, LPARAM lParam) {
  if (id == kCarrierMessage) {
    std::unique_ptr<Message> message(reinterpret_cast<Message*>(lParam));
    if (state().quitCode) {
      state().afterQuit.push_back(std::move(message));
      return 0;
    }
    // A copy: the handler may open the queue for another run from inside a nested loop.
    if (MessageHandler handler = state().handler)
      handler(*message);
    return 0;
  }
  if (id == WM_TIMER) {
    if (state().quitCode)
      return 0;
    if (MessageHandler handler = state().handler)
      handler(Message{kTimerMessage, static_cast<std::uint64_t>(wParam), 0, {}});
    return 0;
  }
  return DefWindowProcW(window, id, wParam, lParam);
}

// Lives as long as the process: posts from workers may name it until the very end.
HWND loopWindow() {
  static const HWND window = [] {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = loopWindowProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kLoopWindowClass;
    RegisterClassExW(&windowClass);
    return CreateWindowExW(0, kLoopWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
  }();
  return window;
}

bool enqueue(std::unique_ptr<Message> message) {
  {
    std::lock_guard guard(queue().lock);
    if (!queue().open || queue().target == nullptr)
      return false;
    if (PostMessageW(queue().target, kCarrierMessage, 0, reinterpret_cast<LPARAM>(message.get())) !=
        0) {
      message.release();
      return true;
    }
  }
  // Refused (a full queue): the payload goes here, outside the lock.
  return false;
}

void stopAllTimers() {
  for (unsigned id : state().timers)
    KillTimer(loopWindow(), id);
  state().timers.clear();
}

}  // namespace

bool initToolkit() {
  static const bool initialised = [] {
    // The shell's dialogs and the web view need a single-threaded apartment on this thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    (void)com;  // already initialised otherwise is as good
    return loopWindow() != nullptr;
  }();
  return initialised;
}

void openMessageQueue(MessageHandler handler, MessageHandler discarded) {
  const HWND target = loopWindow();
  state().handler = std::move(handler);
  state().discarded = std::move(discarded);
  std::lock_guard guard(queue().lock);
  queue().target = target;
  queue().open = true;
}

bool postMessage(unsigned id, std::uint64_t wParam, std::int64_t lParam) {
  return enqueue(std::make_unique<Message>(Message{id, wParam, lParam, {}}));
}

bool postTask(unsigned id, std::function<void()> task) {
  return enqueue(std::make_unique<Message>(Message{id, 0, 0, std::move(task)}));
}

int runMainLoop() {
  LoopState& loopState = state();
  if (!loopState.quitCode) {
    loopState.running = true;
    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    loopState.running = false;
    // A quit posted past quitMainLoop still says how the loop ended.
    if (!loopState.quitCode && message.message == WM_QUIT)
      loopState.quitCode = static_cast<int>(message.wParam);
  }
  const int exitCode = loopState.quitCode.value_or(0);
  loopState.quitCode.reset();

  stopAllTimers();
  {
    std::lock_guard guard(queue().lock);
    queue().open = false;
  }
  // Every post that succeeded is in the thread's queue by now, and no further one can come.
  const MessageHandler discarded = std::move(loopState.discarded);
  loopState.handler = nullptr;
  loopState.discarded = nullptr;
  std::deque<std::unique_ptr<Message>> left = std::move(loopState.afterQuit);
  loopState.afterQuit.clear();
  MSG queued{};
  while (PeekMessageW(&queued, loopWindow(), kCarrierMessage, kCarrierMessage, PM_REMOVE))
    left.emplace_back(reinterpret_cast<Message*>(queued.lParam));
  if (discarded) {
    for (const auto& message : left)
      discarded(*message);
  }
  return exitCode;
}

void quitMainLoop(int exitCode) {
  LoopState& loopState = state();
  if (loopState.quitCode)
    return;
  loopState.quitCode = exitCode;
  if (loopState.running)
    PostQuitMessage(exitCode);
}

void startTimer(unsigned id, unsigned periodMs) {
  // SetTimer on an id that runs already restarts it with the new period.
  if (SetTimer(loopWindow(), id, periodMs, nullptr) != 0)
    state().timers.insert(id);
}

void stopTimer(unsigned id) {
  if (state().timers.erase(id) != 0)
    KillTimer(loopWindow(), id);
}

}  // namespace duskmere::platform
