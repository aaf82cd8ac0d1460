// One running launcher per user, the Windows way: a named mutex that lives while its first
// creator runs, and a later start that finds the first one's main window by its class name
// (the same name) and brings it back itself. The folder arguments have no use here.
#include "platform/instance.h"

#include <windows.h>

#include <map>
#include <utility>

#include "platform/win32/text.h"

namespace duskmere::platform {

struct InstanceLock {
  win32::Handle mutex;
  std::wstring name;
  UINT_PTR retryTimer = 0;
};

namespace {

// How often a launcher waiting for the lock tries again.
constexpr UINT kLockRetryMs = 250;

std::map<UINT_PTR, InstanceLock*>& waitingLocks() {
  static std::map<UINT_PTR, InstanceLock*> locks;
  return locks;
}

// The mutex of `name` when this call created it; nothing when it exists already.
win32::Handle createFirstMutex(const std::wstring& name) {
  win32::Handle mutex(CreateMutexW(nullptr, FALSE, name.c_str()));
  if (mutex && GetLastError() == ERROR_ALREADY_EXISTS)
    return {};
  return mutex;
}

void CALLBACK retryLock(HWND, UINT, UINT_PTR timer, DWORD) {
  auto found = waitingLocks().find(timer);
  if (found == waitingLocks().end())
    return;
  InstanceLock& lock = *found->second;
  lock.mutex = createFirstMutex(lock.name);
  if (!lock.mutex)
    return;
  KillTimer(nullptr, timer);
  waitingLocks().erase(found);
  lock.retryTimer = 0;
}

}  // namespace

void InstanceLockDeleter::operator()(InstanceLock* lock) const {
  if (lock == nullptr)
    return;
  if (lock->retryTimer != 0) {
    KillTimer(nullptr, lock->retryTimer);
    waitingLocks().erase(lock->retryTimer);
  }
  delete lock;
}

std::filesystem::path instanceFolder(const std::filesystem::path& fallbackFolder) {
  return fallbackFolder;
}

bool anotherInstanceRunning(const std::string& name, const std::filesystem::path&) {
  const win32::Handle mutex(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, win32::wide(name).c_str()));
  return static_cast<bool>(mutex);
}

bool requestInstanceRaise(const std::string& name, const std::filesystem::path&) {
  HWND window = FindWindowW(win32::wide(name).c_str(), nullptr);
  if (window == nullptr)
    return false;
  // Minimising first makes the restore bring back a window that is hidden, minimised or
  // behind others alike.
  ShowWindow(window, SW_MINIMIZE);
  ShowWindow(window, SW_RESTORE);
  SetForegroundWindow(window);
  return true;
}

// A second start raises this launcher by its window (FindWindowW), not through a callback; asking
// it to quit is not built on this system yet.
InstanceLockHandle holdInstanceLock(const std::string& name, const std::filesystem::path&,
                                    std::function<void()>, std::function<void()>) {
  InstanceLockHandle lock(new InstanceLock);
  lock->name = win32::wide(name);
  lock->mutex = createFirstMutex(lock->name);
  if (!lock->mutex)
    return nullptr;
  return lock;
}

InstanceLockHandle awaitInstanceLock(const std::string& name, const std::filesystem::path&,
                                     std::function<void()>, std::function<void()>) {
  InstanceLockHandle lock(new InstanceLock);
  lock->name = win32::wide(name);
  // A thread timer: its ticks run on this thread's message loop.
  lock->retryTimer = SetTimer(nullptr, 0, kLockRetryMs, retryLock);
  if (lock->retryTimer == 0)
    return nullptr;
  waitingLocks()[lock->retryTimer] = lock.get();
  return lock;
}

bool holdsInstanceLock(const InstanceLockHandle& lock) {
  return lock && lock->mutex;
}

}  // namespace duskmere::platform
