#include "update/rsa_key.h"

#include <openssl/pem.h>

#include <limits>

namespace duskmere {
namespace {

Bio memoryOf(std::string_view pem) {
  if (pem.size() > std::size_t(std::numeric_limits<int>::max()))
    return nullptr;
  return Bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
}

// The documents are signed with RSA; a key of another kind is a broken key or build constant.
Key onlyRsa(Key key) {
  if (key && !EVP_PKEY_is_a(key.get(), "RSA"))
    return nullptr;
  return key;
}

}  // namespace

Key readRsaPublicKey(std::string_view pem) {
  const Bio bio = memoryOf(pem);
  if (!bio)
    return nullptr;
  return onlyRsa(Key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr)));
}

Key readRsaPrivateKey(std::string_view pem) {
  const Bio bio = memoryOf(pem);
  if (!bio)
    return nullptr;
  return onlyRsa(Key(PEM_read_bio_PrivateKey(
      bio.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr)));
}

}  // namespace duskmere
