// The size, CRC-32 and SHA-256 of bytes seen piece by piece, for checking a file against what
// a signed list says of it in the same pass that reads or writes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "update/rsa_key.h"

namespace duskmere {

class ContentCheck {
 public:
  ContentCheck();

  void add(const unsigned char* data, std::size_t size);

  std::int64_t size() const { return size_; }
  std::uint32_t crc() const { return crc_; }
  // Lowercase hex; ends the check (call once, after the last piece); "" when hashing failed.
  std::string finishSha256();

 private:
  DigestContext sha256_;
  bool sha256Ok_ = false;
  std::int64_t size_ = 0;
  std::uint32_t crc_ = 0;
};

// A list's CRC-32 text (one to eight hex digits, either case); nothing when malformed.
std::optional<std::uint32_t> crcFromText(const std::string& text);

// A lowercase SHA-256 hex text: exactly 64 of [0-9a-f] after lowering.
bool isSha256Text(const std::string& text);

}  // namespace duskmere
