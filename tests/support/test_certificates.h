// Real TLS identities made for a test run: a certificate authority of the test's own and
// server certificates it signs, as PEM texts.
#pragma once

#include <string>
#include <vector>

namespace duskmere::test {

struct TlsIdentity {
  std::string certificatePem;
  std::string privateKeyPem;
};

// A self-signed certificate authority named `commonName`.
TlsIdentity makeCertificateAuthority(const std::string& commonName);

// A server certificate for `names` signed by `authority`. A name that reads as an IPv4
// address goes in as an IP address, any other as a DNS name.
TlsIdentity issueServerCertificate(const TlsIdentity& authority,
                                   const std::vector<std::string>& names);

}  // namespace duskmere::test
