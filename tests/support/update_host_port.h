// The loopback port the launcher of a build with tests takes its update host from. End-to-end
// tests serve the update host there; the build setting DUSKMERE_TEST_UPDATE_PORT chooses it.
#pragma once

#include <string>

namespace duskmere::test {

inline constexpr int kUpdateHostPort = DUSKMERE_TEST_UPDATE_PORT;

// Why a test that needs the port cannot run: said instead of skipping, so a busy port shows
// as a failure and never as a pass.
inline std::string updateHostPortBusy() {
  return "127.0.0.1:" + std::to_string(kUpdateHostPort) +
         " (the test update host) is in use by another program: stop it, or configure the "
         "build with another -DDUSKMERE_TEST_UPDATE_PORT";
}

}  // namespace duskmere::test
