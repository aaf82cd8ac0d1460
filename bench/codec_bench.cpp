// CRC-32 and gzip inflate of the same data through ISA-L and zlib, as built for this target:
// which of the two the update engine should use where ISA-L has no assembler (32-bit Windows).
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kBytes = 32u << 20;
constexpr int kRounds = 5;

// Game-like data: runs of repeated words with random bytes between, compressing about 3:1.
std::vector<unsigned char> sampleData() {
  std::mt19937 random(7);
  const char* words[] = {"texture", "mesh", "sound", "level", "script", "shader"};
  std::vector<unsigned char> data;
  data.reserve(kBytes);
  while (data.size() < kBytes) {
    if (random() % 3 == 0) {
      for (int i = 0; i < 16; ++i)
        data.push_back(static_cast<unsigned char>(random()));
    } else {
      const char* word = words[random() % 6];
      data.insert(data.end(), word, word + std::strlen(word));
    }
  }
  data.resize(kBytes);
  return data;
}

std::vector<unsigned char> gzipped(const std::vector<unsigned char>& data) {
  z_stream stream{};
  deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::vector<unsigned char> out(deflateBound(&stream, uLong(data.size())));
  stream.next_in = const_cast<unsigned char*>(data.data());
  stream.avail_in = uInt(data.size());
  stream.next_out = out.data();
  stream.avail_out = uInt(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

template <typename Work>
void measure(const char* name, Work work) {
  double best = 1e9;
  std::uint32_t check = 0;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    check = work();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  std::printf("%-16s %8.0f MB/s  (check %08x)\n", name, kBytes / best / 1e6, unsigned(check));
}

}  // namespace

int main() {
  const auto data = sampleData();
  const auto packed = gzipped(data);
  std::vector<unsigned char> out(kBytes);
  std::printf("%zu bytes, packed to %zu, best of %d rounds\n", data.size(), packed.size(), kRounds);
  measure("crc32 zlib", [&] { return std::uint32_t(crc32(0, data.data(), uInt(data.size()))); });
  measure("crc32 isa-l", [&] { return crc32_gzip_refl(0, data.data(), data.size()); });
  measure("inflate zlib", [&] {
    z_stream stream{};
    inflateInit2(&stream, 15 + 16);
    stream.next_in = const_cast<unsigned char*>(packed.data());
    stream.avail_in = uInt(packed.size());
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    inflate(&stream, Z_FINISH);
    inflateEnd(&stream);
    return std::uint32_t(crc32(0, out.data(), uInt(stream.total_out)));
  });
  measure("inflate isa-l", [&] {
    inflate_state state{};
    isal_inflate_init(&state);
    state.crc_flag = ISAL_GZIP;
    state.next_in = const_cast<unsigned char*>(packed.data());
    state.avail_in = std::uint32_t(packed.size());
    state.next_out = out.data();
    state.avail_out = std::uint32_t(out.size());
    isal_inflate(&state);
    return std::uint32_t(crc32(0, out.data(), uInt(state.total_out)));
  });
}
