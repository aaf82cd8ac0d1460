// A TCP proxy on loopback that makes a link with latency out of loopback: every piece of data
// is held for half the round-trip time in each direction, so a request and its answer each pay
// the delay, and a new connection pays one round trip for its handshake before its first bytes
// leave. An optional bandwidth limit paces each direction of the link (all connections share
// it). It can also refuse connections beyond a number, as a busy update host does.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace duskmere::bench {

enum class Refusal {
  Reset,        // the extra connection is closed with a reset
  Unavailable,  // the extra connection's request is answered 503 and closed
};

struct DelayProxySettings {
  std::string upstreamHost = "127.0.0.1";
  int upstreamPort = 0;
  int listenPort = 0;  // 0: an ephemeral port
  std::chrono::microseconds roundTrip{0};
  std::int64_t bytesPerSecond = 0;  // per direction, shared by all connections; 0: no limit
  int maxConnections = 0;           // open at once; 0: no limit
  Refusal refusal = Refusal::Reset;
};

// Listens from construction until destruction; the destructor cuts every connection and
// joins every thread, so it never hangs on a client that keeps its connection open.
class DelayProxy {
 public:
  explicit DelayProxy(DelayProxySettings settings);
  ~DelayProxy();
  DelayProxy(const DelayProxy&) = delete;
  DelayProxy& operator=(const DelayProxy&) = delete;

  // False when the listening socket could not be set up; `error` says why.
  bool listening() const;
  const std::string& error() const;
  int port() const;
  // "127.0.0.1:PORT".
  std::string host() const;

  int connectionsAccepted() const;
  int connectionsRefused() const;
  // The most connections relayed at one moment.
  int mostConnectionsAtOnce() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace duskmere::bench
