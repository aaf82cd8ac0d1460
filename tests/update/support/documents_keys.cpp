/*
 * Makes test key pairs as PEM text, signs data with SHA-256 under a PEM private key, and writes a
 * document with its signature beside it. generateKeyPair and sign stand alone. writeSignedDocument
 * always signs with the development private key that developmentPrivateKey reads, so it throws
 * when that key file path is empty. Every OpenSSL failure ends in a std::runtime_error.
 */
#include "update/support/documents_keys.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <stdexcept>

#include "support/temp_folder.h"
#include "update/rsa_key.h"

namespace duskmere::test::documents {
namespace {

// Copies out everything written to a memory BIO. The data pointer is not NUL-terminated, so the
// length that BIO_get_mem_data returns bounds the copy.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return std::string(data, std::size_t(length));
}

}  // namespace

// Any kind other than "EC" yields a 2048-bit RSA key, and "EC" yields a P-256 key. The private key
// comes back first as unencrypted PEM, then the public key as SubjectPublicKeyInfo PEM.
KeyPair generateKeyPair(const std::string& kind) {
  Key key(kind == "EC" ? EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")
                       : EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t(2048)));
  // EVP_PKEY_Q_keygen returns null on failure, so this is checked before the key is exported.
  if (!key)
    throw std::runtime_error("key generation failed");
  Bio privateBio(BIO_new(BIO_s_mem()));
  Bio publicBio(BIO_new(BIO_s_mem()));
  if (PEM_write_bio_PrivateKey(privateBio.get(), key.get(), nullptr, nullptr, 0, nullptr,
                               nullptr) != 1 ||
      PEM_write_bio_PUBKEY(publicBio.get(), key.get()) != 1)
    throw std::runtime_error("key export failed");
  return {bioText(privateBio.get()), bioText(publicBio.get())};
}

std::string sign(const std::string& privatePem, const std::string& data) {
  Bio bio(BIO_new_mem_buf(privatePem.data(), int(privatePem.size())));
  Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  DigestContext context(EVP_MD_CTX_new());
  // Signing takes two passes. The first EVP_DigestSign, given a null buffer, only reports the
  // largest possible signature size into length. The second writes the signature and sets length
  // to its real size.
  std::size_t length = 0;
  if (!key || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &length,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
    throw std::runtime_error("signing failed");
  std::string signature(length, '\0');
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
    throw std::runtime_error("signing failed");
  // ECDSA signatures are DER and can be shorter than the reported maximum, so the string is
  // trimmed to the size the second call gave.
  signature.resize(length);
  return signature;
}

std::string developmentPrivateKey() {
  // An empty DUSKMERE_DEV_PRIVATE_KEY_FILE is refused here rather than passed to readFile.
  const std::filesystem::path file = DUSKMERE_DEV_PRIVATE_KEY_FILE;
  if (file.empty())
    throw std::runtime_error("this build has no development key");
  return readFile(file);
}

void writeSignedDocument(const std::filesystem::path& documentPath, const std::string& text) {
  // Parent folders are created first so a document can go into a fresh tree.
  std::filesystem::create_directories(documentPath.parent_path());
  writeFile(documentPath, text);
  auto signaturePath = documentPath;
  // The signature sits beside the document with its extension swapped, so latest.txt gets
  // latest.sig, and a path with no extension just gains .sig.
  signaturePath.replace_extension(".sig");
  // The raw binary signature over exactly the written text is stored, with no text encoding.
  writeFile(signaturePath, sign(developmentPrivateKey(), text));
}

}  // namespace duskmere::test::documents
