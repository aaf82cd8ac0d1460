// Gzip's CRC-32 and the inflating of gzip members, through either library: ISA-L, fastest with
// its 64-bit assembler, or zlib, fastest where ISA-L has only its portable C (32-bit Windows;
// figures in bench/README.md). The build picks one (gzip_codec_choice.h); both are built where
// both libraries are, so that each is tested.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace duskmere {

// What one step of inflating did: the input it took, the output it made, whether the member
// (its trailer's CRC-32 and size checked) ended, or that the data is no valid gzip.
struct InflateStep {
  std::size_t consumed = 0;
  std::size_t produced = 0;
  bool memberEnded = false;
  bool failed = false;
};

// Inflates gzip members one at a time: startMember(), then steps until the member ends.
class IsalInflater {
 public:
  IsalInflater();
  ~IsalInflater();
  IsalInflater(const IsalInflater&) = delete;
  IsalInflater& operator=(const IsalInflater&) = delete;

  void startMember();
  InflateStep step(const unsigned char* input, std::size_t inputSize, unsigned char* output,
                   std::size_t outputSize);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

class ZlibInflater {
 public:
  ZlibInflater();
  ~ZlibInflater();
  ZlibInflater(const ZlibInflater&) = delete;
  ZlibInflater& operator=(const ZlibInflater&) = delete;

  void startMember();
  InflateStep step(const unsigned char* input, std::size_t inputSize, unsigned char* output,
                   std::size_t outputSize);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Gzip's CRC-32 of `data` continued from `crc` (0 to start).
std::uint32_t isalCrc32(std::uint32_t crc, const unsigned char* data, std::size_t size);
std::uint32_t zlibCrc32(std::uint32_t crc, const unsigned char* data, std::size_t size);

}  // namespace duskmere

// GzipInflater and gzipCrc32: this build's choice.
#include "update/gzip_codec_choice.h"
