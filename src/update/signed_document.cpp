/*
 * Checks detached RSA SHA-256 signatures through OpenSSL's digest-verify calls and computes
 * lowercase hex SHA-256 digests of files, open streams and memory. fetchSignedDocument joins the
 * pieces: both downloads must succeed before verification, and the document reaches the caller
 * only after it verifies under one of the compiled-in keys.
 */
#include "update/signed_document.h"

#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <memory>
#include <vector>

#include "config/constants.h"
#include "platform/files.h"
#include "update/download_transport.h"
#include "update/rsa_key.h"

namespace duskmere {

bool verifyWithKey(std::string_view document, std::string_view signature,
                   std::string_view publicKeyPem) {
  if (document.empty() || signature.empty())
    return false;
  const Key key = readRsaPublicKey(publicKeyPem);
  if (!key)
    return false;
  const DigestContext context(EVP_MD_CTX_new());
  if (!context)
    return false;
  // Any result under 1 is taken as failure, since OpenSSL reports failures here as 0 or a negative
  // value.
  if (EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) < 1)
    return false;
  if (EVP_DigestVerifyUpdate(context.get(), document.data(), document.size()) != 1)
    return false;
  // A result other than 1 covers both a signature that does not match and an error while checking;
  // neither counts as verified.
  return EVP_DigestVerifyFinal(context.get(),
                               reinterpret_cast<const unsigned char*>(signature.data()),
                               signature.size()) == 1;
}

bool verifyWithKeys(std::string_view document, std::string_view signature,
                    const std::vector<std::string>& publicKeyPems) {
  // The first key that verifies ends the loop, and an empty key list never verifies.
  for (const auto& pem : publicKeyPems) {
    if (verifyWithKey(document, signature, pem))
      return true;
  }
  return false;
}

bool verifyDocumentSignature(std::string_view document, std::string_view signature) {
  return verifyWithKeys(document, signature, {kPublicKeyPrimary, kPublicKeySecondary});
}

bool fetchSignedDocument(const std::string& documentUrl, const std::string& signatureUrl,
                         std::string& text, FailureCause* cause) {
  text.clear();
  std::string document;
  std::string signature;
  if (!downloadToMemory(documentUrl, document, cause))
    return false;
  if (!downloadToMemory(signatureUrl, signature, cause))
    return false;
  // The text names the likeliest reason first: an empty download explains the failure before a bad
  // signature would, because verifyWithKey refuses empty inputs outright.
  if (!verifyDocumentSignature(document, signature)) {
    reportFailure(cause, {FailureKind::BadSignature, 0, requestAddress(documentUrl),
                          document.empty()    ? "document is empty"
                          : signature.empty() ? "signature is empty"
                                              : "signature does not verify"});
    return false;
  }
  // Moved out only here, so `text` stays empty on every failure path after the clear above.
  text = std::move(document);
  return true;
}

namespace {

std::string hexOf(const unsigned char* digest, unsigned int length) {
  std::string text;
  // Two hex digits per byte, e.g. the 32 bytes of a SHA-256 digest give 64 characters.
  text.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    char pair[3];
    // pair holds two digits plus the terminating null; %02x pads small values, so 0x0a becomes
    // "0a".
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    text += pair;
  }
  return text;
}

}  // namespace

std::string sha256FileHex(const std::filesystem::path& path) {
  const auto file = platform::openFileStream(path, "rb");
  if (!file)
    return "";
  return sha256StreamHex(file.get());
}

std::string sha256StreamHex(std::FILE* file) {
  const DigestContext context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
    return "";
  std::vector<char> buffer(65536);
  for (;;) {
    // A short read means end of file or an error, told apart by ferror below; a full buffer loops
    // again, so a file of exactly 65536 bytes takes one more read that returns 0.
    const std::size_t count = std::fread(buffer.data(), 1, buffer.size(), file);
    if (count > 0 && EVP_DigestUpdate(context.get(), buffer.data(), count) != 1)
      return "";
    if (count < buffer.size())
      break;
  }
  // A file that opens but cannot be read (a folder, an I/O error) has no digest: a digest of
  // the bytes read so far would only pose as one.
  if (std::ferror(file))
    return "";
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1)
    return "";
  return hexOf(digest.data(), length);
}

std::string sha256Hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
    return "";
  return hexOf(digest.data(), length);
}

}  // namespace duskmere
