/*
 * Signs update-host documents with an RSA private key read from a PEM file, and writes each
 * SHA-256 signature beside its document as a .sig file. readPrivateKeyFile loads the key and
 * checks that it parses. signData produces the raw signature bytes and returns an empty string on
 * any failure, which callers treat as their error signal. writeSignedDocument and signFile combine
 * these with writeBytes, which creates parent folders and overwrites existing files.
 */
#include "duskmere-publish/signing.h"

#include <openssl/evp.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "update/rsa_key.h"

namespace duskmere::publishing {
namespace {

bool writeBytes(const std::filesystem::path& path, const std::string& bytes, std::string& error) {
  // Errors from create_directories are dropped here; a missing folder then shows up as the open
  // below failing.
  std::error_code ignored;
  if (path.has_parent_path())
    std::filesystem::create_directories(path.parent_path(), ignored);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file.is_open()) {
    error = "cannot write " + path.string();
    return false;
  }
  file.write(bytes.data(), std::streamsize(bytes.size()));
  // Closing before the stream check also catches write errors that only appear when the buffer is
  // flushed.
  file.close();
  if (!file) {
    error = "cannot write " + path.string();
    return false;
  }
  return true;
}

}  // namespace

bool readPrivateKeyFile(const std::filesystem::path& keyFile, std::string& pem,
                        std::string& error) {
  pem.clear();
  std::error_code status;
  if (!std::filesystem::is_regular_file(keyFile, status)) {
    error = "key file " + keyFile.string() + " does not exist or is not a file";
    return false;
  }
  std::ifstream file(keyFile, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  if (!file.is_open() || file.bad()) {
    error = "cannot read key file " + keyFile.string();
    return false;
  }
  pem = text.str();
  // Parsing the text is the only content check, so a readable file holding anything but an
  // unencrypted RSA key is rejected and pem is left empty.
  if (!readRsaPrivateKey(pem)) {
    pem.clear();
    error = "key file " + keyFile.string() + " holds no unencrypted RSA private key (PEM)";
    return false;
  }
  return true;
}

std::string signData(const std::string& privateKeyPem, const std::string& data) {
  const Key key = readRsaPrivateKey(privateKeyPem);
  const DigestContext context(EVP_MD_CTX_new());
  if (!key || !context)
    return "";
  if (EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
    return "";
  if (EVP_DigestSignUpdate(context.get(), data.data(), data.size()) != 1)
    return "";
  std::size_t length = 0;
  // With a null buffer this call only reports the largest signature size. The second call fills
  // the buffer and may report fewer bytes, hence the resize.
  if (EVP_DigestSignFinal(context.get(), nullptr, &length) != 1)
    return "";
  std::string signature(length, '\0');
  if (EVP_DigestSignFinal(context.get(), reinterpret_cast<unsigned char*>(signature.data()),
                          &length) != 1)
    return "";
  signature.resize(length);
  return signature;
}

std::filesystem::path signaturePathOf(const std::filesystem::path& documentPath) {
  auto path = documentPath;
  // For example, "ROOT/latest.txt" becomes "ROOT/latest.sig", and a name without an extension
  // simply gets ".sig" appended.
  path.replace_extension(".sig");
  return path;
}

bool writeSignedDocument(const std::string& privateKeyPem,
                         const std::filesystem::path& documentPath, const std::string& text,
                         std::string& error) {
  const auto signature = signData(privateKeyPem, text);
  if (signature.empty()) {
    error = "cannot sign " + documentPath.string() + " with the key";
    return false;
  }
  // The signature file is written only after the document succeeds, and error keeps the first
  // failure.
  return writeBytes(documentPath, text, error) &&
         writeBytes(signaturePathOf(documentPath), signature, error);
}

bool signFile(const std::filesystem::path& keyFile, const std::filesystem::path& documentPath,
              std::string& error) {
  std::string pem;
  // The key is loaded before the document is opened, so a bad key is reported even when the
  // document is missing.
  if (!readPrivateKeyFile(keyFile, pem, error))
    return false;
  std::ifstream file(documentPath, std::ios::binary);
  if (!file.is_open()) {
    error = "cannot read " + documentPath.string();
    return false;
  }
  std::ostringstream text;
  text << file.rdbuf();
  const auto signature = signData(pem, text.str());
  if (signature.empty()) {
    error = "cannot sign " + documentPath.string() + " with the key";
    return false;
  }
  return writeBytes(signaturePathOf(documentPath), signature, error);
}

}  // namespace duskmere::publishing
