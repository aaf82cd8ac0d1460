#include "update/inflate_file.h"

#include <zlib.h>

#include <cstdio>
#include <memory>
#include <system_error>
#include <vector>

#include "platform/guarded_files.h"

namespace duskmere {
namespace {

struct GzipCloser {
  void operator()(gzFile file) const { gzclose_r(file); }
};
using GzipReader = std::unique_ptr<gzFile_s, GzipCloser>;

constexpr unsigned kBlockBytes = 65536;

// The listed CRC as a number; a text that is no hex number matches nothing.
std::optional<uLong> listedCrc(const std::string& text) {
  if (text.empty() || text.size() > 8)
    return std::nullopt;
  uLong value = 0;
  for (const char digit : text) {
    value <<= 4;
    if (digit >= '0' && digit <= '9')
      value |= uLong(digit - '0');
    else if (digit >= 'A' && digit <= 'F')
      value |= uLong(digit - 'A' + 10);
    else if (digit >= 'a' && digit <= 'f')
      value |= uLong(digit - 'a' + 10);
    else
      return std::nullopt;
  }
  return value;
}

struct Unpacked {
  InflateResult result = InflateResult::Inflated;
  std::int64_t size = 0;
  uLong crc = crc32(0L, Z_NULL, 0);
};

// Streams the package into `output`, stopping once it passes `maxSize` (when not negative).
Unpacked inflateInto(gzFile input, std::FILE* output, std::int64_t maxSize) {
  Unpacked unpacked;
  std::vector<char> block(kBlockBytes);
  for (;;) {
    const int count = gzread(input, block.data(), kBlockBytes);
    if (count < 0) {
      unpacked.result = InflateResult::CannotRead;
      return unpacked;
    }
    if (count == 0)
      break;
    unpacked.size += count;
    // A stream that unpacks beyond its listed size (a gzip bomb) is not followed further.
    if (maxSize >= 0 && unpacked.size > maxSize) {
      unpacked.result = InflateResult::ContentMismatch;
      return unpacked;
    }
    unpacked.crc = crc32(unpacked.crc, reinterpret_cast<const Bytef*>(block.data()), uInt(count));
    if (std::fwrite(block.data(), 1, static_cast<std::size_t>(count), output) !=
        static_cast<std::size_t>(count)) {
      unpacked.result = InflateResult::CannotWrite;
      return unpacked;
    }
  }
  // A stream cut short ends like a clean one but leaves an error behind.
  int error = Z_OK;
  gzerror(input, &error);
  if (error != Z_OK)
    unpacked.result = InflateResult::CannotRead;
  return unpacked;
}

}  // namespace

InflateResult inflateFile(const std::filesystem::path& package, const std::filesystem::path& target,
                          const std::filesystem::path& temporary,
                          const std::optional<ListedContent>& listed) {
  platform::FileDescriptor packageFile =
      platform::openRegularFile(package, platform::FileAccess::Read);
  if (!packageFile)
    return InflateResult::CannotRead;
  GzipReader input(gzdopen(packageFile.get(), "rb"));
  if (!input)
    return InflateResult::CannotRead;
  packageFile.release();  // the reader closes it
  platform::FileStream output = platform::streamOf(platform::createFreshFile(temporary), "wb");
  if (!output)
    return InflateResult::CannotWrite;

  Unpacked unpacked = inflateInto(input.get(), output.get(), listed ? listed->size : -1);
  // Closing flushes the last block: a full disk may only show here.
  if (std::fclose(output.release()) != 0 && unpacked.result == InflateResult::Inflated)
    unpacked.result = InflateResult::CannotWrite;
  if (gzclose_r(input.release()) != Z_OK && unpacked.result == InflateResult::Inflated)
    unpacked.result = InflateResult::CannotRead;
  if (unpacked.result == InflateResult::Inflated && listed) {
    const auto crc = listedCrc(listed->crc);
    if (unpacked.size != listed->size || !crc || *crc != (unpacked.crc & 0xFFFFFFFFul))
      unpacked.result = InflateResult::ContentMismatch;
  }

  std::error_code error;
  if (unpacked.result == InflateResult::Inflated) {
    std::filesystem::rename(temporary, target, error);
    if (error)
      unpacked.result = InflateResult::CannotWrite;
  }
  if (unpacked.result != InflateResult::Inflated)
    platform::removeUnlessFolder(temporary);
  return unpacked.result;
}

}  // namespace duskmere
