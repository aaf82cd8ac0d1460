/*
 * Keeps a running size, CRC-32 and SHA-256 of data fed in pieces, and parses the textual CRC and
 * SHA-256 forms a list gives. If the digest context cannot be created or an update fails, SHA-256
 * stays off while size and CRC go on, and finishSha256 then returns an empty string.
 */
#include "update/content_check.h"

#include <openssl/evp.h>

#include <array>
#include <cstdio>

#include "update/gzip_codec.h"

namespace duskmere {

ContentCheck::ContentCheck() : sha256_(EVP_MD_CTX_new()) {
  sha256Ok_ = sha256_ && EVP_DigestInit_ex(sha256_.get(), EVP_sha256(), nullptr) == 1;
}

void ContentCheck::add(const unsigned char* data, std::size_t size) {
  if (size == 0)
    return;
  size_ += std::int64_t(size);
  crc_ = gzipCrc32(crc_, data, size);
  if (sha256Ok_)
    sha256Ok_ = EVP_DigestUpdate(sha256_.get(), data, size) == 1;
}

std::string ContentCheck::finishSha256() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (!sha256Ok_ || EVP_DigestFinal_ex(sha256_.get(), digest.data(), &length) != 1)
    return "";
  // Finishing clears the flag, so a second call returns empty instead of finalising the context
  // again.
  sha256Ok_ = false;
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

std::optional<std::uint32_t> crcFromText(const std::string& text) {
  if (text.empty() || text.size() > 8)
    return std::nullopt;
  std::uint32_t value = 0;
  for (const char digit : text) {
    // Each digit shifts the value four bits left before it is added. Eight digits fill all 32
    // bits, and "1A" gives 0x1A.
    value <<= 4;
    if (digit >= '0' && digit <= '9')
      value |= std::uint32_t(digit - '0');
    else if (digit >= 'A' && digit <= 'F')
      value |= std::uint32_t(digit - 'A' + 10);
    else if (digit >= 'a' && digit <= 'f')
      value |= std::uint32_t(digit - 'a' + 10);
    else
      return std::nullopt;
  }
  return value;
}

bool isSha256Text(const std::string& text) {
  if (text.size() != 64)
    return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
      return false;
  }
  return true;
}

}  // namespace duskmere
