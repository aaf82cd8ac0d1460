#include "platform/loopback_socket.h"

// Winsock 2 must come before anything that includes windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>

namespace duskmere::platform {
namespace {

// Winsock is started once for the process and stays up until it ends.
bool winsockStarted() {
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

std::error_code lastError() {
  return {WSAGetLastError(), std::system_category()};
}

SOCKET handleOf(std::intptr_t socket) {
  return static_cast<SOCKET>(socket);
}

// True when the socket became ready for `events` within the limit; false on a time-out or
// a failure, with `error` set for a failure.
bool waitFor(std::intptr_t socket, short events, std::chrono::milliseconds limit,
             std::error_code& error) {
  WSAPOLLFD entry{handleOf(socket), events, 0};
  const int ready = WSAPoll(&entry, 1, int(limit.count()));
  if (ready > 0)
    return true;
  if (ready < 0)
    error = lastError();
  return false;
}

bool wouldBlock() {
  const int code = WSAGetLastError();
  return code == WSAEWOULDBLOCK || code == WSAEINTR;
}

bool makeNonBlocking(SOCKET socket) {
  u_long on = 1;
  return ioctlsocket(socket, FIONBIO, &on) == 0;
}

}  // namespace

Connection::~Connection() {
  if (socket_ != kNone)
    closesocket(handleOf(socket_));
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (socket_ != kNone)
      closesocket(handleOf(socket_));
    socket_ = other.release();
  }
  return *this;
}

std::intptr_t Connection::release() {
  const std::intptr_t socket = socket_;
  socket_ = kNone;
  return socket;
}

SocketIo Connection::receive(char* data, std::size_t size, std::chrono::milliseconds limit) {
  SocketIo io;
  if (!waitFor(socket_, POLLRDNORM, limit, io.error)) {
    io.status = io.error ? SocketIo::Status::Failed : SocketIo::Status::TimedOut;
    return io;
  }
  const int count = recv(handleOf(socket_), data, int(size > 0x40000000u ? 0x40000000u : size), 0);
  if (count > 0) {
    io.status = SocketIo::Status::Done;
    io.bytes = std::size_t(count);
  } else if (count == 0) {
    io.status = SocketIo::Status::Closed;
  } else if (wouldBlock()) {
    io.status = SocketIo::Status::TimedOut;
  } else if (WSAGetLastError() == WSAECONNRESET) {
    // A peer that closed with unread bytes resets the connection: for a reader, the end.
    io.status = SocketIo::Status::Closed;
  } else {
    io.error = lastError();
  }
  return io;
}

SocketIo Connection::send(const char* data, std::size_t size, std::chrono::milliseconds limit) {
  SocketIo io;
  if (!waitFor(socket_, POLLWRNORM, limit, io.error)) {
    io.status = io.error ? SocketIo::Status::Failed : SocketIo::Status::TimedOut;
    return io;
  }
  const int count =
      ::send(handleOf(socket_), data, int(size > 0x40000000u ? 0x40000000u : size), 0);
  if (count >= 0) {
    io.status = SocketIo::Status::Done;
    io.bytes = std::size_t(count);
  } else if (wouldBlock()) {
    io.status = SocketIo::Status::TimedOut;
  } else {
    io.error = lastError();
  }
  return io;
}

void Connection::shutdown() {
  if (socket_ != kNone)
    ::shutdown(handleOf(socket_), SD_BOTH);
}

LoopbackListener::~LoopbackListener() {
  if (socket_ != kNone)
    closesocket(handleOf(socket_));
}

LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept
    : socket_(other.socket_), port_(other.port_) {
  other.socket_ = kNone;
}

LoopbackListener& LoopbackListener::operator=(LoopbackListener&& other) noexcept {
  if (this != &other) {
    if (socket_ != kNone)
      closesocket(handleOf(socket_));
    socket_ = other.socket_;
    port_ = other.port_;
    other.socket_ = kNone;
  }
  return *this;
}

LoopbackListener LoopbackListener::listen(int port, std::error_code& error) {
  error.clear();
  LoopbackListener listener;
  if (!winsockStarted()) {
    error = lastError();
    return listener;
  }
  // Not inherited by programs this process starts.
  const SOCKET socket =
      WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET) {
    error = lastError();
    return listener;
  }
  listener.socket_ = std::intptr_t(socket);
  // On Windows SO_REUSEADDR lets another program take a port in use; the exclusive option
  // keeps the port ours alone.
  const BOOL exclusive = TRUE;
  setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
             sizeof exclusive);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(u_short(port));
  int length = sizeof address;
  if (bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket, SOMAXCONN) != 0 || !makeNonBlocking(socket) ||
      getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    error = lastError();
    return LoopbackListener();
  }
  listener.port_ = ntohs(address.sin_port);
  return listener;
}

Connection LoopbackListener::accept(std::chrono::milliseconds limit, std::error_code& error) {
  error.clear();
  if (!waitFor(socket_, POLLRDNORM, limit, error))
    return {};
  const SOCKET accepted = ::accept(handleOf(socket_), nullptr, nullptr);
  if (accepted == INVALID_SOCKET) {
    // The client may have given up between the wait and the accept.
    if (!wouldBlock() && WSAGetLastError() != WSAECONNRESET)
      error = lastError();
    return {};
  }
  Connection connection{std::intptr_t(accepted)};
  // An accepted socket inherits the listener's non-blocking mode; set it anyway, since
  // receive and send rely on it.
  if (!makeNonBlocking(accepted)) {
    error = lastError();
    return {};
  }
  // Headers, chunk framing and body go out in separate writes; without this, Nagle's
  // algorithm and delayed acknowledgements add 200 ms to many answers.
  const BOOL noDelay = TRUE;
  setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
             sizeof noDelay);
  return connection;
}

}  // namespace duskmere::platform
