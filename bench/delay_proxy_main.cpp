// duskmere-delay-proxy: relays a loopback port to an upstream one through a link with latency.
//
//   duskmere-delay-proxy --upstream HOST:PORT [--listen PORT] [--rtt-ms MS]
//                        [--bytes-per-second N] [--max-connections K] [--refuse reset|503]
//
// Prints "listening on 127.0.0.1:PORT" once it accepts connections, and runs until SIGINT or
// SIGTERM.
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "delay_proxy.h"

namespace {

int usage(const char* problem) {
  std::fprintf(stderr,
               "duskmere-delay-proxy: %s\nusage: duskmere-delay-proxy --upstream HOST:PORT "
               "[--listen PORT] [--rtt-ms MS] [--bytes-per-second N] [--max-connections K] "
               "[--refuse reset|503]\n",
               problem);
  return 2;
}

bool number(const char* text, long long& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtoll(text, &end, 10);
  return errno == 0 && end != text && *end == '\0' && value >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  using duskmere::bench::DelayProxySettings;
  DelayProxySettings settings;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc)
      return usage(("missing value after " + option).c_str());
    const char* value = argv[++i];
    long long parsed = 0;
    if (option == "--upstream") {
      const char* colon = std::strrchr(value, ':');
      if (colon == nullptr || !number(colon + 1, parsed))
        return usage("--upstream takes HOST:PORT");
      settings.upstreamHost.assign(value, colon);
      settings.upstreamPort = static_cast<int>(parsed);
    } else if (option == "--refuse") {
      const std::string mode = value;
      if (mode != "reset" && mode != "503")
        return usage("--refuse takes reset or 503");
      settings.refusal =
          mode == "reset" ? duskmere::bench::Refusal::Reset : duskmere::bench::Refusal::Unavailable;
    } else if (!number(value, parsed)) {
      return usage((option + " takes a number").c_str());
    } else if (option == "--listen") {
      settings.listenPort = static_cast<int>(parsed);
    } else if (option == "--rtt-ms") {
      settings.roundTrip = std::chrono::milliseconds(parsed);
    } else if (option == "--bytes-per-second") {
      settings.bytesPerSecond = parsed;
    } else if (option == "--max-connections") {
      settings.maxConnections = static_cast<int>(parsed);
    } else {
      return usage(("unknown option " + option).c_str());
    }
  }
  if (settings.upstreamPort <= 0)
    return usage("--upstream is required");

  // Taken by sigwait below, so every thread of the proxy leaves them alone.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  duskmere::bench::DelayProxy proxy(settings);
  if (!proxy.listening()) {
    std::fprintf(stderr, "duskmere-delay-proxy: cannot listen: %s\n", proxy.error().c_str());
    return 1;
  }
  std::printf("listening on %s\n", proxy.host().c_str());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stopSignals, &signal);
  std::fprintf(stderr, "duskmere-delay-proxy: %d connections, %d refused, at most %d at once\n",
               proxy.connectionsAccepted(), proxy.connectionsRefused(),
               proxy.mostConnectionsAtOnce());
  return 0;
}
