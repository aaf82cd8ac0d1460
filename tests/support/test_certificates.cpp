/*
 * Creates throwaway TLS identities with OpenSSL: a self-signed P-256 certificate authority, and
 * server certificates that authority signs. Each identity travels as a pair of PEM texts.
 * issueServerCertificate parses the authority's PEMs back into OpenSSL objects before it signs.
 * Every OpenSSL failure becomes a std::runtime_error through require. A process-wide atomic
 * counter gives each certificate a serial number not used before in this process.
 */
#include "support/test_certificates.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <memory>
#include <stdexcept>

namespace duskmere::test {

namespace {

// Wraps an OpenSSL free function as a unique_ptr deleter, so every handle is freed on every path
// out, including a throw from require.
template <typename Type, void (*Free)(Type*)>
struct Deleter {
  void operator()(Type* object) const { Free(object); }
};
using KeyHandle = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertificateHandle = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioHandle = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

void require(bool done, const char* what) {
  if (!done)
    throw std::runtime_error(std::string("test certificate: ") + what);
}

KeyHandle newKey() {
  // EVP_EC_gen returns null on failure, which require turns into an exception.
  KeyHandle key(EVP_EC_gen("P-256"));
  require(key != nullptr, "key generation");
  return key;
}

// Writes the object into a memory BIO and copies the text out. The buffer that BIO_get_mem_data
// points to belongs to the BIO, so it is copied into the string before the BIO is freed.
std::string pemOf(int (*write)(BIO*, void*), void* object) {
  BioHandle bio(BIO_new(BIO_s_mem()));
  require(bio && write(bio.get(), object) == 1, "PEM output");
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

std::string certificatePem(X509* certificate) {
  // A lambda that captures nothing converts to the plain function pointer pemOf takes.
  return pemOf(
      [](BIO* bio, void* object) { return PEM_write_bio_X509(bio, static_cast<X509*>(object)); },
      certificate);
}

std::string keyPem(EVP_PKEY* key) {
  return pemOf(
      [](BIO* bio, void* object) {
        // Null cipher and password, so the private key is written unencrypted.
        return PEM_write_bio_PrivateKey(bio, static_cast<EVP_PKEY*>(object), nullptr, nullptr, 0,
                                        nullptr, nullptr);
      },
      key);
}

void addExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // Passing the issuer and the subject lets "hash" and "keyid" values take their key identifiers
  // from those certificates.
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  require(extension != nullptr, "extension");
  // X509_add_ext copies the extension, so the local copy is freed right after.
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

CertificateHandle newCertificate(EVP_PKEY* key, const std::string& commonName, long serial) {
  CertificateHandle certificate(X509_new());
  require(certificate != nullptr, "certificate");
  // X.509 versions count from zero, so 2 means version 3, which extensions need.
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
  // Valid from an hour before now until 7 × 24 × 3600 = 604800 seconds after, so a peer whose
  // clock runs a little behind still accepts the certificate. The issuer name and signature are
  // left to the caller.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 7L * 24 * 3600);
  X509_set_pubkey(certificate.get(), key);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  return certificate;
}

CertificateHandle readCertificate(const std::string& pem) {
  // The BIO reads the string's bytes in place, so pem has to outlive it; it does, because the BIO
  // is freed before this function returns.
  BioHandle bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  CertificateHandle certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  require(certificate != nullptr, "reading a certificate");
  return certificate;
}

KeyHandle readKey(const std::string& pem) {
  BioHandle bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  KeyHandle key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  require(key != nullptr, "reading a key");
  return key;
}

long nextSerial() {
  // Pre-increment on an atomic: the first serial is 1001, and threads calling at the same time
  // still get distinct numbers.
  static std::atomic<long> serial{1000};
  return ++serial;
}

}  // namespace

TlsIdentity makeCertificateAuthority(const std::string& commonName) {
  const KeyHandle key = newKey();
  const CertificateHandle certificate = newCertificate(key.get(), commonName, nextSerial());
  // Self-signed: the issuer name is its own subject name, and each extension below names the
  // certificate as its own issuer.
  X509_set_issuer_name(certificate.get(), X509_get_subject_name(certificate.get()));
  addExtension(certificate.get(), certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(certificate.get(), certificate.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // The subject key identifier written here is what "keyid" reads when issueServerCertificate adds
  // the authority key identifier.
  addExtension(certificate.get(), certificate.get(), NID_subject_key_identifier, "hash");
  require(X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0, "signing");
  return {certificatePem(certificate.get()), keyPem(key.get())};
}

TlsIdentity issueServerCertificate(const TlsIdentity& authority,
                                   const std::vector<std::string>& names) {
  const CertificateHandle issuer = readCertificate(authority.certificatePem);
  // The server certificate is signed with this key, while the identity returned carries the newly
  // generated server key.
  const KeyHandle issuerKey = readKey(authority.privateKeyPem);
  const KeyHandle key = newKey();
  const CertificateHandle certificate =
      newCertificate(key.get(), names.empty() ? "server" : names.front(), nextSerial());
  X509_set_issuer_name(certificate.get(), X509_get_subject_name(issuer.get()));
  std::string alternativeNames;
  for (const std::string& name : names) {
    in_addr address{};
    const bool ip = inet_pton(AF_INET, name.c_str(), &address) == 1;
    alternativeNames +=
        (alternativeNames.empty() ? "" : ",") + std::string(ip ? "IP:" : "DNS:") + name;
  }
  addExtension(certificate.get(), issuer.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(certificate.get(), issuer.get(), NID_ext_key_usage, "serverAuth");
  addExtension(certificate.get(), issuer.get(), NID_authority_key_identifier, "keyid");
  // An empty names list leaves out the alternative-name extension, since an empty value would not
  // make one.
  if (!alternativeNames.empty())
    addExtension(certificate.get(), issuer.get(), NID_subject_alt_name, alternativeNames);
  require(X509_sign(certificate.get(), issuerKey.get(), EVP_sha256()) > 0, "signing");
  return {certificatePem(certificate.get()), keyPem(key.get())};
}

}  // namespace duskmere::test
