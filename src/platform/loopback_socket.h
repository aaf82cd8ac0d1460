// TCP on the loopback interface: a listener and the connections it accepts. Every wait has a
// limit, so a server thread can look up between waits whether it is asked to stop; no other
// thread has to close a socket under a blocked call (which not every system wakes up from).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <system_error>

namespace duskmere::platform {

// The outcome of one receive or send.
struct SocketIo {
  enum class Status {
    Done,      // `bytes` moved (a send may move fewer than asked)
    TimedOut,  // nothing could move within the limit
    Closed,    // the peer closed its sending side (receive only)
    Failed,    // `error` says why
  };
  Status status = Status::Failed;
  std::size_t bytes = 0;
  std::error_code error;
};

// A connected socket, closed on destruction.
class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(Connection&& other) noexcept : socket_(other.release()) {}
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  explicit operator bool() const { return socket_ != kNone; }

  // Waits at most `limit` for bytes, then receives what is there, up to `size`.
  SocketIo receive(char* data, std::size_t size, std::chrono::milliseconds limit);
  // Waits at most `limit` for room, then sends what fits, up to `size`.
  SocketIo send(const char* data, std::size_t size, std::chrono::milliseconds limit);
  // Ends both directions; the peer sees the end of the stream.
  void shutdown();

 private:
  friend class LoopbackListener;
  static constexpr std::intptr_t kNone = -1;
  explicit Connection(std::intptr_t socket) : socket_(socket) {}
  std::intptr_t release();

  std::intptr_t socket_ = kNone;
};

// A listening socket on 127.0.0.1, closed on destruction.
class LoopbackListener {
 public:
  LoopbackListener() = default;
  ~LoopbackListener();
  LoopbackListener(LoopbackListener&& other) noexcept;
  LoopbackListener& operator=(LoopbackListener&& other) noexcept;
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // Listens at `port`, or at a free port the system picks when it is 0; an empty listener
  // and `error` set when that fails.
  static LoopbackListener listen(int port, std::error_code& error);

  explicit operator bool() const { return socket_ != kNone; }
  int port() const { return port_; }

  // Waits at most `limit` for a client: its connection (with small writes sent at once, not
  // held back to be merged), or an empty one when none came or accepting failed.
  Connection accept(std::chrono::milliseconds limit, std::error_code& error);

 private:
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t socket_ = kNone;
  int port_ = 0;
};

}  // namespace duskmere::platform
