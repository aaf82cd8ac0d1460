/*
 * Gzip inflation and CRC-32 through ISA-L. Each step hands the caller's input and output buffers
 * to one inflate state and reports what was consumed and produced, whether the stream failed and
 * whether a gzip member ended. The constructor calls startMember, so a new inflater is ready for
 * its first member.
 */
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include "update/gzip_codec.h"

namespace duskmere {

struct IsalInflater::State {
  inflate_state inflate{};
};

IsalInflater::IsalInflater() : state_(std::make_unique<State>()) {
  startMember();
}

IsalInflater::~IsalInflater() = default;

// Re-initialising drops what was left of the previous member, and the flag set after it makes the
// library read the gzip wrapper rather than raw deflate.
void IsalInflater::startMember() {
  isal_inflate_init(&state_->inflate);
  state_->inflate.crc_flag = ISAL_GZIP;
}

InflateStep IsalInflater::step(const unsigned char* input, std::size_t inputSize,
                               unsigned char* output, std::size_t outputSize) {
  auto& state = state_->inflate;
  // ISA-L only reads its input; its field is not const.
  state.next_in = const_cast<unsigned char*>(input);
  state.avail_in = std::uint32_t(inputSize);
  state.next_out = output;
  state.avail_out = std::uint32_t(outputSize);
  const int status = isal_inflate(&state);
  InflateStep step;
  // Each count is what the library was given minus what it left unused: 4096 bytes given with 96
  // left is 4000 consumed.
  step.consumed = inputSize - state.avail_in;
  step.produced = outputSize - state.avail_out;
  step.failed = status < 0;
  // A member ends when the block state reaches ISAL_BLOCK_FINISH; a failed call never reports an
  // end.
  step.memberEnded = !step.failed && state.block_state == ISAL_BLOCK_FINISH;
  return step;
}

std::uint32_t isalCrc32(std::uint32_t crc, const unsigned char* data, std::size_t size) {
  return crc32_gzip_refl(crc, data, size);
}

}  // namespace duskmere
