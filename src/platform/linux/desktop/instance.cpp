#include "platform/instance.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

namespace duskmere::platform {

struct InstanceLock {
  int descriptor = -1;
  std::filesystem::path lockFile;
  std::filesystem::path socketFile;
  GSocketService* service = nullptr;
  std::function<void()> raiseRequested;
  std::function<void()> quitRequested;
  // Stops the requests still being read when the lock goes.
  GCancellable* pendingReads = g_cancellable_new();
  // While the lock is awaited: the loop's retry source.
  guint retrySource = 0;
};

namespace {

std::filesystem::path lockFileOf(const std::string& name, const std::filesystem::path& folder) {
  return instanceFolder(folder) / (name + ".lock");
}

bool fitsSocketAddress(const std::filesystem::path& path) {
  return path.native().size() < sizeof(sockaddr_un::sun_path);
}

// A folder of this user's alone with a short path, for a socket whose place beside the lock
// is too long for a socket address; empty when it cannot be made or is not ours alone.
std::filesystem::path privateShortFolder() {
  const std::string folder = "/tmp/duskmere-" + std::to_string(geteuid());
  mkdir(folder.c_str(), 0700);
  struct stat status {};
  if (lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
      status.st_uid != geteuid() || (status.st_mode & 077) != 0)
    return {};
  return folder;
}

std::filesystem::path socketFileOf(const std::string& name, const std::filesystem::path& folder) {
  const auto beside = instanceFolder(folder) / (name + ".socket");
  if (fitsSocketAddress(beside))
    return beside;
  const auto shortFolder = privateShortFolder();
  if (shortFolder.empty())
    return {};
  // Named after the lock's path, so that every start that finds the same lock finds the same
  // socket, and launchers of other data folders keep sockets of their own.
  std::uint64_t hash = 14695981039346656037ull;
  const std::filesystem::path lockFile = lockFileOf(name, folder);
  for (const char c : lockFile.native())
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  char hex[17];
  std::snprintf(hex, sizeof(hex), "%016llx", static_cast<unsigned long long>(hash));
  return shortFolder / (std::string(hex) + ".socket");
}

// The quit request's one byte; a connection closed without it (what every start that only
// wants the window sends) is a raise request.
constexpr char kQuitByte = 'q';

struct IncomingRequest {
  InstanceLock* lock;
  GSocketConnection* connection;  // our own reference
  char byte = 0;
};

void onRequestRead(GObject* stream, GAsyncResult* result, gpointer data) {
  auto* request = static_cast<IncomingRequest*>(data);
  GError* error = nullptr;
  const gssize count = g_input_stream_read_finish(G_INPUT_STREAM(stream), result, &error);
  // Cancelled: the lock, and `request->lock` with it, is gone.
  const bool cancelled =
      error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  g_clear_error(&error);
  std::function<void()> handler;
  if (!cancelled)
    handler = count == 1 && request->byte == kQuitByte ? request->lock->quitRequested
                                                       : request->lock->raiseRequested;
  g_object_unref(request->connection);
  delete request;
  if (handler)
    handler();
}

// Read without waiting, so a client that never writes nor closes cannot stall the loop.
gboolean onIncoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
  auto* lock = static_cast<InstanceLock*>(data);
  auto* request = new IncomingRequest{lock, G_SOCKET_CONNECTION(g_object_ref(connection))};
  g_input_stream_read_async(g_io_stream_get_input_stream(G_IO_STREAM(connection)), &request->byte,
                            1, G_PRIORITY_DEFAULT, lock->pendingReads, onRequestRead, request);
  return FALSE;
}

// Locks the file at `path`, making sure the lock is on the file that the path names now: a
// holder that was ending may have removed it between our open and our lock.
int lockInstanceFile(const std::filesystem::path& path) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0)
      return -1;
    if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
      close(descriptor);
      return -1;
    }
    struct stat opened {};
    struct stat named {};
    if (fstat(descriptor, &opened) == 0 && stat(path.c_str(), &named) == 0 &&
        opened.st_dev == named.st_dev && opened.st_ino == named.st_ino)
      return descriptor;
    close(descriptor);
  }
  return -1;
}

void recordOwner(int descriptor) {
  const std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(descriptor, 0) == 0 && write(descriptor, pid.data(), pid.size()) < 0) {
    // The pid is only a hint for people; the lock is what counts.
  }
}

GSocketService* listenForRaise(const std::filesystem::path& socketFile, InstanceLock* lock) {
  if (socketFile.empty() || !fitsSocketAddress(socketFile))
    return nullptr;
  // We hold the lock, so a socket file left here belongs to an instance that is gone.
  unlink(socketFile.c_str());
  GSocketService* service = g_socket_service_new();
  GSocketAddress* address = g_unix_socket_address_new(socketFile.c_str());
  const bool listening =
      g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                    G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, nullptr);
  g_object_unref(address);
  if (!listening) {
    g_object_unref(service);
    return nullptr;
  }
  chmod(socketFile.c_str(), 0600);
  g_signal_connect(service, "incoming", G_CALLBACK(onIncoming), lock);
  g_socket_service_start(service);
  return service;
}

}  // namespace

void InstanceLockDeleter::operator()(InstanceLock* lock) const {
  if (lock == nullptr)
    return;
  if (lock->retrySource != 0)
    g_source_remove(lock->retrySource);
  g_cancellable_cancel(lock->pendingReads);
  g_object_unref(lock->pendingReads);
  if (lock->descriptor < 0) {
    delete lock;  // never held: the files are someone else's
    return;
  }
  if (lock->service != nullptr) {
    g_signal_handlers_disconnect_by_data(lock->service, lock);
    g_socket_service_stop(lock->service);
    g_socket_listener_close(G_SOCKET_LISTENER(lock->service));
    g_object_unref(lock->service);
    unlink(lock->socketFile.c_str());
  }
  // Removed while still locked, so that nobody locks a file that is about to go.
  unlink(lock->lockFile.c_str());
  close(lock->descriptor);
  delete lock;
}

std::filesystem::path instanceFolder(const std::filesystem::path& fallbackFolder) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code error;
  if (runtime != nullptr && runtime[0] == '/' && std::filesystem::is_directory(runtime, error))
    return runtime;
  return fallbackFolder;
}

bool anotherInstanceRunning(const std::string& name, const std::filesystem::path& fallbackFolder) {
  const auto lockFile = lockFileOf(name, fallbackFolder);
  const int descriptor = open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0)
    return false;
  // A shared lock is refused only while someone holds the instance lock.
  const bool held = flock(descriptor, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(descriptor);  // also drops a shared lock we got
  return held;
}

namespace {

// Connects to the holder's socket and sends `request` (nothing for a raise); false when nobody
// listens.
bool sendRequest(const std::string& name, const std::filesystem::path& fallbackFolder,
                 const std::string& request) {
  const auto socketFile = socketFileOf(name, fallbackFolder);
  if (socketFile.empty() || !fitsSocketAddress(socketFile))
    return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socketFile.native().copy(address.sun_path, sizeof(address.sun_path) - 1);
  // Non-blocking: a holder that stopped accepting must not hang the second start.
  const int descriptor = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (descriptor < 0)
    return false;
  bool sent = connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  // A fresh connection's buffer takes one byte at once.
  if (sent && !request.empty())
    sent = send(descriptor, request.data(), request.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(request.size());
  close(descriptor);
  return sent;
}

}  // namespace

bool requestInstanceRaise(const std::string& name, const std::filesystem::path& fallbackFolder) {
  return sendRequest(name, fallbackFolder, "");
}

bool requestInstanceQuit(const std::string& name, const std::filesystem::path& fallbackFolder,
                         std::chrono::milliseconds limit) {
  if (!anotherInstanceRunning(name, fallbackFolder))
    return true;
  if (!sendRequest(name, fallbackFolder, std::string(1, kQuitByte)))
    return !anotherInstanceRunning(name, fallbackFolder);
  // The holder ends on its own loop; nothing here has a loop to wait on.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (anotherInstanceRunning(name, fallbackFolder)) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

namespace {

// Takes the lock of an unheld handle and starts listening; false while it is held elsewhere.
bool tryTake(InstanceLock& lock) {
  std::error_code error;
  std::filesystem::create_directories(lock.lockFile.parent_path(), error);
  const int descriptor = lockInstanceFile(lock.lockFile);
  if (descriptor < 0)
    return false;
  recordOwner(descriptor);
  lock.descriptor = descriptor;
  lock.service = listenForRaise(lock.socketFile, &lock);
  return true;
}

InstanceLockHandle unheldLock(const std::string& name, const std::filesystem::path& fallbackFolder,
                              std::function<void()> raiseRequested,
                              std::function<void()> quitRequested) {
  InstanceLockHandle lock(new InstanceLock);
  lock->lockFile = lockFileOf(name, fallbackFolder);
  lock->socketFile = socketFileOf(name, fallbackFolder);
  lock->raiseRequested = std::move(raiseRequested);
  lock->quitRequested = std::move(quitRequested);
  return lock;
}

gboolean retryTake(gpointer data) {
  auto* lock = static_cast<InstanceLock*>(data);
  if (!tryTake(*lock))
    return G_SOURCE_CONTINUE;
  lock->retrySource = 0;
  return G_SOURCE_REMOVE;
}

}  // namespace

InstanceLockHandle holdInstanceLock(const std::string& name,
                                    const std::filesystem::path& fallbackFolder,
                                    std::function<void()> raiseRequested,
                                    std::function<void()> quitRequested) {
  InstanceLockHandle lock =
      unheldLock(name, fallbackFolder, std::move(raiseRequested), std::move(quitRequested));
  if (!tryTake(*lock))
    return nullptr;
  return lock;
}

InstanceLockHandle awaitInstanceLock(const std::string& name,
                                     const std::filesystem::path& fallbackFolder,
                                     std::function<void()> raiseRequested,
                                     std::function<void()> quitRequested) {
  InstanceLockHandle lock =
      unheldLock(name, fallbackFolder, std::move(raiseRequested), std::move(quitRequested));
  // A holder that is ending lets go within moments; looking a few times a second costs nothing
  // and never holds up the window.
  if (!tryTake(*lock))
    lock->retrySource = g_timeout_add(200, retryTake, lock.get());
  return lock;
}

bool holdsInstanceLock(const InstanceLockHandle& lock) {
  return lock && lock->descriptor >= 0;
}

}  // namespace duskmere::platform
