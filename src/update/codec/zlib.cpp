/*
 * Gzip inflation and CRC-32 through zlib, with the same step interface as the ISA-L inflater: each
 * step gives zlib the caller's buffers and reports consumed and produced bytes, failure and member
 * end. If inflateInit2 failed, every step fails at once and the destructor skips inflateEnd.
 * startMember resets the stream for the next gzip member.
 */
#include <zlib.h>

#include <algorithm>
#include <limits>

#include "update/gzip_codec.h"

namespace duskmere {

struct ZlibInflater::State {
  z_stream stream{};
  // Recorded so that the destructor and startMember touch the stream only after inflateInit2
  // succeeded.
  bool initialised = false;
  ~State() {
    if (initialised)
      inflateEnd(&stream);
  }
};

ZlibInflater::ZlibInflater() : state_(std::make_unique<State>()) {
  // A gzip wrapper only (16), with the largest window (15).
  state_->initialised = inflateInit2(&state_->stream, 16 + MAX_WBITS) == Z_OK;
}

ZlibInflater::~ZlibInflater() = default;

void ZlibInflater::startMember() {
  if (state_->initialised)
    inflateReset(&state_->stream);
}

InflateStep ZlibInflater::step(const unsigned char* input, std::size_t inputSize,
                               unsigned char* output, std::size_t outputSize) {
  InflateStep step;
  if (!state_->initialised) {
    step.failed = true;
    return step;
  }
  // zlib counts in uInt, so each buffer size is clamped to that type's largest value, and the
  // consumed and produced counts cover only the clamped part.
  constexpr std::size_t kMost = std::numeric_limits<uInt>::max();
  auto& stream = state_->stream;
  // zlib only reads its input; its field is not const.
  stream.next_in = const_cast<unsigned char*>(input);
  stream.avail_in = uInt(std::min(inputSize, kMost));
  stream.next_out = output;
  stream.avail_out = uInt(std::min(outputSize, kMost));
  const uInt inputGiven = stream.avail_in;
  const uInt outputGiven = stream.avail_out;
  const int status = inflate(&stream, Z_NO_FLUSH);
  step.consumed = inputGiven - stream.avail_in;
  step.produced = outputGiven - stream.avail_out;
  // Z_BUF_ERROR is no progress for want of input or room, which the caller sees as such.
  step.failed = status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR;
  step.memberEnded = status == Z_STREAM_END;
  return step;
}

std::uint32_t zlibCrc32(std::uint32_t crc, const unsigned char* data, std::size_t size) {
  constexpr std::size_t kMost = std::numeric_limits<uInt>::max();
  // Data longer than a uInt can count goes to crc32 in slices, each slice continuing from the CRC
  // of the one before.
  while (size > 0) {
    const uInt count = uInt(std::min(size, kMost));
    crc = std::uint32_t(crc32(crc, data, count));
    data += count;
    size -= count;
  }
  return crc;
}

}  // namespace duskmere
