// One running launcher per user: the first holds a lock named after the instance name, and a
// later start asks it, through a socket beside the lock, to bring its window to the front, or
// (the uninstaller) to quit.
// Both live in $XDG_RUNTIME_DIR, else in the fallback folder given by the caller; a socket
// whose path there would be too long for a socket address lives in a short folder private to
// the user.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace duskmere::platform {

struct InstanceLock;
struct InstanceLockDeleter {
  void operator()(InstanceLock* lock) const;
};
// Destroying the handle releases the lock and removes the lock file and the socket.
using InstanceLockHandle = std::unique_ptr<InstanceLock, InstanceLockDeleter>;

// The folder holding the lock and the socket of `name`.
std::filesystem::path instanceFolder(const std::filesystem::path& fallbackFolder);

// True while another process holds the lock of `name`. Takes no lock that outlives the call.
bool anotherInstanceRunning(const std::string& name, const std::filesystem::path& fallbackFolder);

// Asks the holder of `name` to bring its window to the front. Does not wait for it; false
// when nobody listens.
bool requestInstanceRaise(const std::string& name, const std::filesystem::path& fallbackFolder);

// Asks the holder of `name` to quit, and waits up to `limit` for it to let go of the lock.
// True when no process holds the lock any more (or none did); false when the holder could
// not be asked or is still running at the limit.
bool requestInstanceQuit(const std::string& name, const std::filesystem::path& fallbackFolder,
                         std::chrono::milliseconds limit);

// Takes the lock of `name` for this process and listens for requests, which call
// `raiseRequested` or `quitRequested` on the UI thread's loop. Nothing when the lock is held
// elsewhere or cannot be created; a socket that cannot be set up leaves the lock held but
// unreachable.
InstanceLockHandle holdInstanceLock(const std::string& name,
                                    const std::filesystem::path& fallbackFolder,
                                    std::function<void()> raiseRequested,
                                    std::function<void()> quitRequested = {});

// For a launcher started by another one that is about to end: takes the lock of `name` as
// soon as it is free, from the UI thread's loop, and then listens as holdInstanceLock does.
// Nothing is taken or listened to before that; destroying the handle stops the waiting.
InstanceLockHandle awaitInstanceLock(const std::string& name,
                                     const std::filesystem::path& fallbackFolder,
                                     std::function<void()> raiseRequested,
                                     std::function<void()> quitRequested = {});

// True once the handle holds its lock.
bool holdsInstanceLock(const InstanceLockHandle& lock);

}  // namespace duskmere::platform
