#include "platform/loopback_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace duskmere::platform {
namespace {

std::error_code lastError() {
  return {errno, std::generic_category()};
}

// True when the socket became ready for `events` within the limit; false on a time-out or
// a failure, with `error` set for a failure.
bool waitFor(int socket, short events, std::chrono::milliseconds limit, std::error_code& error) {
  pollfd entry{socket, events, 0};
  // A deadline keeps the total wait within limit when poll is interrupted and restarted; for
  // example, a 500 ms limit interrupted at 200 ms polls again for about 300 ms.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // A spent or zero limit still polls once without waiting.
    const int ready = ::poll(&entry, 1, left.count() > 0 ? int(left.count()) : 0);
    if (ready > 0)
      return true;
    if (ready == 0)
      return false;
    if (errno != EINTR) {
      error = lastError();
      return false;
    }
  }
}

bool wouldBlock() {
  // EINTR is treated like no data yet, so the caller sees a time-out.
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

bool makeNonBlocking(int socket) {
  const int flags = ::fcntl(socket, F_GETFL);
  return flags >= 0 && ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

Connection::~Connection() {
  if (socket_ != kNone)
    ::close(int(socket_));
}

// Closes any socket already held before taking over the other's, which leaves the other empty.
Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (socket_ != kNone)
      ::close(int(socket_));
    socket_ = other.release();
  }
  return *this;
}

// Hands the descriptor out, so this object's destructor no longer closes it.
std::intptr_t Connection::release() {
  const std::intptr_t socket = socket_;
  socket_ = kNone;
  return socket;
}

SocketIo Connection::receive(char* data, std::size_t size, std::chrono::milliseconds limit) {
  SocketIo io;
  if (!waitFor(int(socket_), POLLIN, limit, io.error)) {
    // A set error means poll failed; otherwise the limit ran out.
    io.status = io.error ? SocketIo::Status::Failed : SocketIo::Status::TimedOut;
    return io;
  }
  const ssize_t count = ::recv(int(socket_), data, size, 0);
  if (count > 0) {
    io.status = SocketIo::Status::Done;
    io.bytes = std::size_t(count);
  } else if (count == 0) {
    // A zero-byte receive after readiness means the peer has closed its writing side.
    io.status = SocketIo::Status::Closed;
  } else if (wouldBlock()) {
    io.status = SocketIo::Status::TimedOut;
  } else {
    io.error = lastError();
  }
  return io;
}

SocketIo Connection::send(const char* data, std::size_t size, std::chrono::milliseconds limit) {
  SocketIo io;
  if (!waitFor(int(socket_), POLLOUT, limit, io.error)) {
    io.status = io.error ? SocketIo::Status::Failed : SocketIo::Status::TimedOut;
    return io;
  }
  // A peer gone away is a failed send here, not a SIGPIPE for the whole process.
  const ssize_t count = ::send(int(socket_), data, size, MSG_NOSIGNAL);
  if (count >= 0) {
    io.status = SocketIo::Status::Done;
    // A partial send is still Done, so callers must compare bytes with size.
    io.bytes = std::size_t(count);
  } else if (wouldBlock()) {
    io.status = SocketIo::Status::TimedOut;
  } else {
    io.error = lastError();
  }
  return io;
}

void Connection::shutdown() {
  // Shutting down wakes a peer waiting on the connection without closing the descriptor, which
  // stays owned until destruction.
  if (socket_ != kNone)
    ::shutdown(int(socket_), SHUT_RDWR);
}

LoopbackListener::~LoopbackListener() {
  if (socket_ != kNone)
    ::close(int(socket_));
}

// The source keeps its port but loses its socket, so its destructor closes nothing.
LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept
    : socket_(other.socket_), port_(other.port_) {
  other.socket_ = kNone;
}

LoopbackListener& LoopbackListener::operator=(LoopbackListener&& other) noexcept {
  if (this != &other) {
    if (socket_ != kNone)
      ::close(int(socket_));
    socket_ = other.socket_;
    port_ = other.port_;
    other.socket_ = kNone;
  }
  return *this;
}

// On any failure after the socket exists, a new empty listener is returned, and the partly built
// one closes the socket as it goes out of scope.
LoopbackListener LoopbackListener::listen(int port, std::error_code& error) {
  error.clear();
  LoopbackListener listener;
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) {
    error = lastError();
    return listener;
  }
  listener.socket_ = socket;
  // A port a test used a moment ago is taken again at once.
  const int reuse = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Only the loopback address is bound, so connections from other hosts cannot reach it.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(std::uint16_t(port));
  socklen_t length = sizeof address;
  if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket, SOMAXCONN) != 0 || !makeNonBlocking(socket) ||
      ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    error = lastError();
    return LoopbackListener();
  }
  listener.port_ = ntohs(address.sin_port);
  return listener;
}

Connection LoopbackListener::accept(std::chrono::milliseconds limit, std::error_code& error) {
  error.clear();
  if (!waitFor(int(socket_), POLLIN, limit, error))
    return {};
  // The accepted socket is made close-on-exec and non-blocking in one call, matching the
  // poll-then-act pattern of receive and send.
  const int accepted = ::accept4(int(socket_), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (accepted < 0) {
    // The client may have given up between the wait and the accept.
    if (!wouldBlock() && errno != ECONNABORTED)
      error = lastError();
    return {};
  }
  Connection connection(accepted);
  // Headers, chunk framing and body go out in separate writes; without this, Nagle's
  // algorithm and delayed acknowledgements add 40 ms to many answers.
  const int noDelay = 1;
  ::setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
  return connection;
}

}  // namespace duskmere::platform
