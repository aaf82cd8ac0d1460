// Owning handles for the OpenSSL objects that signing and checking use, and reading the RSA
// keys they take from PEM text.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>

#include <memory>
#include <string_view>

namespace duskmere {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Bio = std::unique_ptr<BIO, BioFree>;
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;

// Nothing for text that holds no RSA public key.
Key readRsaPublicKey(std::string_view pem);

// Nothing for text that holds no unencrypted RSA private key: an encrypted key is refused
// rather than prompted for.
Key readRsaPrivateKey(std::string_view pem);

}  // namespace duskmere
