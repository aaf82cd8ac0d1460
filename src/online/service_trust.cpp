/*
 * Supplies the PEM authorities that service connections trust: the build's own bundle, or one a
 * test has set, with a mutex guarding the test's copy.
 */
#include "online/service_trust.h"

#include <mutex>
#include <optional>

#include "online/build_service_trust.h"

namespace duskmere {

namespace {

std::mutex trustLock;
std::optional<std::string> testTrust;

}  // namespace

std::string serviceTrustPem() {
  std::lock_guard guard(trustLock);
  // The copy is made under the lock, so a later replacement leaves the text a caller already holds
  // unchanged.
  return testTrust ? *testTrust : std::string(kBuildServiceTrustPem);
}

std::string developmentServiceCertificatePem() {
  return kBuildDevServiceCertificatePem;
}

void setServiceTrustForTesting(std::string pem) {
  std::lock_guard guard(trustLock);
  testTrust = std::move(pem);
}

}  // namespace duskmere
