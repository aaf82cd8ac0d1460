// Which certificate authorities the service host's certificate must chain to.
#pragma once

#include <string>

namespace duskmere {

// The PEM bundle of trusted authorities; empty means the system's CA store. The build decides
// it (see cmake/ServiceTrust.cmake), except when a test has put in its own.
std::string serviceTrustPem();

// The certificate a development build's own service host presents, signed by its development
// CA; empty in a release build and in a build given a CA bundle.
std::string developmentServiceCertificatePem();

// Replaces the build's authorities, for tests that run their own TLS host. Verification stays
// on: this only changes whom it trusts. The launcher never calls it.
void setServiceTrustForTesting(std::string pem);

}  // namespace duskmere
