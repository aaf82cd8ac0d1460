#include "delay_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace duskmere::bench {

using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kReadBytes = 64 * 1024;
// A paced piece leaves in slices this large, so that a limit shows as a steady stream.
constexpr std::size_t kPacedSliceBytes = 16 * 1024;

// Data in flight in one direction of one connection: what was read, and when it may leave.
struct Piece {
  Clock::time_point ready;
  std::string bytes;
  bool end = false;  // the sender closed its side (or failed): pass that on
};

class Pipe {
 public:
  void push(Piece piece) {
    {
      std::lock_guard lock(mutex_);
      pieces_.push_back(std::move(piece));
    }
    changed_.notify_all();
  }
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
  }
  // The next piece once its time has come; an end piece when stopped.
  Piece pop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (stopped_)
        return {Clock::now(), {}, true};
      if (pieces_.empty()) {
        changed_.wait(lock);
        continue;
      }
      const Clock::time_point ready = pieces_.front().ready;
      if (Clock::now() >= ready) {
        Piece piece = std::move(pieces_.front());
        pieces_.pop_front();
        return piece;
      }
      changed_.wait_until(lock, ready);
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Piece> pieces_;
  bool stopped_ = false;
};

// One direction of the link, shared by every connection: each byte takes its share of a second.
class LinkPacer {
 public:
  explicit LinkPacer(std::int64_t bytesPerSecond) : bytesPerSecond_(bytesPerSecond) {}
  // When `bytes` that may leave at `ready` have passed through the link.
  Clock::time_point through(std::size_t bytes, Clock::time_point ready) {
    if (bytesPerSecond_ <= 0)
      return ready;
    std::lock_guard lock(mutex_);
    const auto start = std::max(ready, freeAt_);
    freeAt_ = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                          static_cast<double>(bytes) / static_cast<double>(bytesPerSecond_)));
    return freeAt_;
  }

 private:
  const std::int64_t bytesPerSecond_;
  std::mutex mutex_;
  Clock::time_point freeAt_{};
};

bool sendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR)
      continue;
    if (sent <= 0)
      return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

void resetAndClose(int fd) {
  const linger abort{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(fd);
}

}  // namespace

struct Connection {
  int client = -1;
  int upstream = -1;
  Pipe toUpstream;
  Pipe toClient;
  std::atomic<int> threadsLeft{4};

  void cut() {
    ::shutdown(client, SHUT_RDWR);
    ::shutdown(upstream, SHUT_RDWR);
    toUpstream.stop();
    toClient.stop();
  }
};

struct DelayProxy::State {
  explicit State(DelayProxySettings given)
      : settings(std::move(given)),
        oneWay(std::chrono::duration_cast<Clock::duration>(settings.roundTrip) / 2),
        up(settings.bytesPerSecond),
        down(settings.bytesPerSecond) {}

  const DelayProxySettings settings;
  const Clock::duration oneWay;
  LinkPacer up;
  LinkPacer down;
  int listener = -1;
  int port = 0;
  std::string error;
  std::atomic<bool> stopping{false};
  std::atomic<int> accepted{0};
  std::atomic<int> refused{0};
  std::atomic<int> most{0};

  std::mutex mutex;
  int open = 0;  // connections being relayed
  std::vector<std::shared_ptr<Connection>> connections;
  std::vector<std::thread> threads;

  void start(std::function<void()> work) {
    std::lock_guard lock(mutex);
    threads.emplace_back(std::move(work));
  }

  // The last of a connection's four threads closes it.
  void threadDone(Connection& connection) {
    if (connection.threadsLeft.fetch_sub(1) != 1)
      return;
    ::close(connection.client);
    ::close(connection.upstream);
    std::lock_guard lock(mutex);
    open -= 1;
  }

  void read(const std::shared_ptr<Connection>& connection, int from, Pipe& into,
            Clock::time_point notBefore) {
    std::string buffer(kReadBytes, '\0');
    for (;;) {
      const ssize_t got = ::recv(from, buffer.data(), buffer.size(), 0);
      if (got < 0 && errno == EINTR)
        continue;
      const Clock::time_point ready = std::max(Clock::now(), notBefore) + oneWay;
      if (got <= 0) {
        into.push({ready, {}, true});
        break;
      }
      into.push({ready, buffer.substr(0, static_cast<std::size_t>(got)), false});
    }
    threadDone(*connection);
  }

  void write(const std::shared_ptr<Connection>& connection, int to, Pipe& from, LinkPacer& link) {
    for (;;) {
      Piece piece = from.pop();
      if (piece.end) {
        ::shutdown(to, SHUT_WR);
        break;
      }
      bool sent = true;
      for (std::size_t at = 0; sent && at < piece.bytes.size(); at += kPacedSliceBytes) {
        const std::size_t size = std::min(kPacedSliceBytes, piece.bytes.size() - at);
        std::this_thread::sleep_until(link.through(size, piece.ready));
        sent = sendAll(to, piece.bytes.data() + at, size);
      }
      if (!sent) {
        // The receiver is gone: so is the connection, both ways.
        connection->cut();
        break;
      }
    }
    threadDone(*connection);
  }

  void refuse(int client, Clock::time_point acceptedAt) {
    refused += 1;
    if (settings.refusal == Refusal::Reset) {
      resetAndClose(client);
      return;
    }
    start([this, client, acceptedAt] {
      pollfd wait{client, POLLIN, 0};
      for (int slice = 0; slice < 100 && !stopping.load(); ++slice) {
        if (::poll(&wait, 1, 100) > 0) {
          char request[4096];
          (void)::recv(client, request, sizeof request, 0);
          break;
        }
      }
      // The handshake, the request and the answer each pay their time on the link.
      std::this_thread::sleep_until(std::max(acceptedAt + 2 * oneWay, Clock::now()) + 2 * oneWay);
      static constexpr char kBusy[] =
          "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      sendAll(client, kBusy, sizeof kBusy - 1);
      ::shutdown(client, SHUT_WR);
      ::close(client);
    });
  }

  int connectUpstream() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
      return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(settings.upstreamPort));
    if (::inet_pton(AF_INET, settings.upstreamHost.c_str(), &address.sin_addr) != 1 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  void relay(int client, Clock::time_point acceptedAt) {
    const int upstream = connectUpstream();
    if (upstream < 0) {
      resetAndClose(client);
      return;
    }
    const int on = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(upstream, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto connection = std::make_shared<Connection>();
    connection->client = client;
    connection->upstream = upstream;
    {
      std::lock_guard lock(mutex);
      open += 1;
      most = std::max(most.load(), open);
      connections.push_back(connection);
    }
    // The client's first bytes leave once its handshake would have taken a round trip.
    const Clock::time_point handshaken = acceptedAt + 2 * oneWay;
    start([this, connection, handshaken] {
      read(connection, connection->client, connection->toUpstream, handshaken);
    });
    start([this, connection] { read(connection, connection->upstream, connection->toClient, {}); });
    start([this, connection] {
      write(connection, connection->upstream, connection->toUpstream, up);
    });
    start(
        [this, connection] { write(connection, connection->client, connection->toClient, down); });
  }

  void acceptLoop() {
    while (!stopping.load()) {
      pollfd wait{listener, POLLIN, 0};
      if (::poll(&wait, 1, 100) <= 0)
        continue;
      const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0)
        continue;
      const Clock::time_point acceptedAt = Clock::now();
      accepted += 1;
      bool full = false;
      {
        std::lock_guard lock(mutex);
        full = settings.maxConnections > 0 && open >= settings.maxConnections;
      }
      if (full)
        refuse(client, acceptedAt);
      else
        relay(client, acceptedAt);
    }
  }
};

DelayProxy::DelayProxy(DelayProxySettings settings)
    : state_(std::make_shared<State>(std::move(settings))) {
  State& state = *state_;
  state.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(state.listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(state.settings.listenPort));
  socklen_t length = sizeof address;
  if (state.listener < 0 ||
      ::bind(state.listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(state.listener, 128) != 0 ||
      ::getsockname(state.listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    state.error = std::strerror(errno);
    if (state.listener >= 0)
      ::close(state.listener);
    state.listener = -1;
    return;
  }
  state.port = ntohs(address.sin_port);
  state.start([&state] { state.acceptLoop(); });
}

DelayProxy::~DelayProxy() {
  State& state = *state_;
  state.stopping = true;
  std::vector<std::thread> threads;
  // Threads may still be added until the accept loop has ended: join in rounds.
  for (;;) {
    {
      std::lock_guard lock(state.mutex);
      for (const auto& connection : state.connections)
        connection->cut();
      threads.swap(state.threads);
    }
    if (threads.empty())
      break;
    for (std::thread& thread : threads)
      thread.join();
    threads.clear();
  }
  if (state.listener >= 0)
    ::close(state.listener);
}

bool DelayProxy::listening() const {
  return state_->listener >= 0;
}
const std::string& DelayProxy::error() const {
  return state_->error;
}
int DelayProxy::port() const {
  return state_->port;
}
std::string DelayProxy::host() const {
  return "127.0.0.1:" + std::to_string(state_->port);
}
int DelayProxy::connectionsAccepted() const {
  return state_->accepted.load();
}
int DelayProxy::connectionsRefused() const {
  return state_->refused.load();
}
int DelayProxy::mostConnectionsAtOnce() const {
  return state_->most.load();
}

}  // namespace duskmere::bench
