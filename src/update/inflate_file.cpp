#include "update/inflate_file.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include "config/path_text.h"
#include "platform/guarded_files.h"
#include "update/content_check.h"
#include "update/gzip_codec.h"

namespace duskmere {
namespace {

constexpr std::size_t kInputBytes = 65536;
constexpr std::size_t kOutputBytes = 262144;

// The package's raw bytes: read from a file through one bounded buffer, or all of them already
// in memory. `next`/`available` is what is unread.
struct PackageInput {
  const platform::FileDescriptor* file = nullptr;
  std::vector<unsigned char> buffer;
  const unsigned char* next = nullptr;
  std::size_t available = 0;
  bool ended = false;

  explicit PackageInput(const platform::FileDescriptor& file)
      : file(&file), buffer(kInputBytes), next(buffer.data()) {}
  explicit PackageInput(std::string_view bytes)
      : next(reinterpret_cast<const unsigned char*>(bytes.data())),
        available(bytes.size()),
        ended(true) {}

  // Keeps the unread bytes and reads until at least `wanted` are there or the file ends.
  bool fill(std::size_t wanted) {
    if (ended)
      return true;
    if (next != buffer.data() && available > 0)
      std::memmove(buffer.data(), next, available);
    next = buffer.data();
    while (!ended && available < wanted) {
      const std::int64_t count =
          platform::readSome(*file, buffer.data() + available, buffer.size() - available);
      if (count < 0)
        return false;
      if (count == 0)
        ended = true;
      available += std::size_t(count);
    }
    return true;
  }

  // The most a fill can hold: a stuck inflate with this much unread cannot be fed more.
  std::size_t capacity() const { return ended ? available : buffer.size(); }
};

struct Unpacked {
  InflateResult result = InflateResult::Inflated;
  std::int64_t size = 0;
  std::uint32_t crc = 0;
  int writeError = 0;  // errno of a failed write
};

// Takes one piece of unpacked output; false once unpacking must stop.
bool emit(Unpacked& unpacked, const unsigned char* data, std::size_t count, std::FILE* output,
          std::int64_t maxSize) {
  if (count == 0)
    return true;
  unpacked.size += std::int64_t(count);
  // A stream that unpacks beyond its listed size (a gzip bomb) is not followed further.
  if (maxSize >= 0 && unpacked.size > maxSize) {
    unpacked.result = InflateResult::ContentMismatch;
    return false;
  }
  unpacked.crc = gzipCrc32(unpacked.crc, data, count);
  errno = 0;
  if (std::fwrite(data, 1, count, output) != count) {
    unpacked.result = InflateResult::CannotWrite;
    unpacked.writeError = errno;
    return false;
  }
  return true;
}

bool startsGzipMember(const PackageInput& input) {
  return input.available >= 2 && input.next[0] == 0x1F && input.next[1] == 0x8B;
}

// Streams the package into `output`, stopping once it passes `maxSize` (when not negative).
// Members follow one another; bytes after the last member that start no member are ignored.
// A package that does not start with a member is copied as it is.
Unpacked inflateInto(PackageInput& input, std::FILE* output, std::int64_t maxSize) {
  Unpacked unpacked;
  if (!input.fill(2)) {
    unpacked.result = InflateResult::CannotRead;
    return unpacked;
  }
  if (!startsGzipMember(input)) {
    for (;;) {
      if (!emit(unpacked, input.next, input.available, output, maxSize))
        return unpacked;
      input.available = 0;
      if (input.ended)
        return unpacked;
      if (!input.fill(input.capacity())) {
        unpacked.result = InflateResult::CannotRead;
        return unpacked;
      }
    }
  }

  GzipInflater inflater;
  std::vector<unsigned char> block(kOutputBytes);
  while (startsGzipMember(input)) {
    inflater.startMember();
    for (;;) {
      const auto step = inflater.step(input.next, input.available, block.data(), block.size());
      const std::size_t consumed = step.consumed;
      input.next += consumed;
      input.available -= consumed;
      if (step.failed) {
        unpacked.result = InflateResult::CannotRead;
        return unpacked;
      }
      const std::size_t produced = step.produced;
      if (!emit(unpacked, block.data(), produced, output, maxSize))
        return unpacked;
      if (step.memberEnded)
        break;
      const bool stuck = produced == 0 && consumed == 0;
      if (stuck || input.available == 0) {
        // A member cut short by the end of the file is an error, not an end.
        if (input.ended || (stuck && input.available == input.capacity())) {
          unpacked.result = InflateResult::CannotRead;
          return unpacked;
        }
        if (!input.fill(input.capacity())) {
          unpacked.result = InflateResult::CannotRead;
          return unpacked;
        }
      }
    }
    if (!input.fill(2)) {
      unpacked.result = InflateResult::CannotRead;
      return unpacked;
    }
  }
  return unpacked;
}

// Unpacks `input` into `temporary` and renames that over `target` once it checks out.
// `source` names the package in a cause.
InflateResult inflateInput(PackageInput& input, const std::string& source,
                           const std::filesystem::path& target,
                           const std::filesystem::path& temporary,
                           const std::optional<ListedContent>& listed, FailureCause* cause) {
  errno = 0;
  platform::FileStream output = platform::streamOf(platform::createFreshFile(temporary), "wb");
  if (!output) {
    reportFailure(cause, writeFailure(utf8Of(temporary), "cannot create", errno));
    return InflateResult::CannotWrite;
  }

  Unpacked unpacked = inflateInto(input, output.get(), listed ? listed->size : -1);
  // Closing flushes the last block: a full disk may only show here.
  errno = 0;
  if (std::fclose(output.release()) != 0 && unpacked.result == InflateResult::Inflated) {
    unpacked.result = InflateResult::CannotWrite;
    unpacked.writeError = errno;
  }
  if (unpacked.result == InflateResult::CannotWrite)
    reportFailure(cause, writeFailure(utf8Of(temporary), "write failed", unpacked.writeError));
  if (unpacked.result == InflateResult::CannotRead)
    reportFailure(cause, readFailure(source, "cannot be read or is no complete gzip stream", 0));
  if (unpacked.result == InflateResult::Inflated && listed) {
    const auto crc = crcFromText(listed->crc);
    if (unpacked.size != listed->size || !crc || *crc != unpacked.crc)
      unpacked.result = InflateResult::ContentMismatch;
  }

  std::error_code error;
  if (unpacked.result == InflateResult::Inflated) {
    error = platform::replaceFile(temporary, target);
    if (error) {
      unpacked.result = InflateResult::CannotWrite;
      reportFailure(cause, writeFailure(utf8Of(target), "cannot replace", error.value()));
    }
  }
  if (unpacked.result != InflateResult::Inflated)
    platform::removeUnlessFolder(temporary);
  return unpacked.result;
}

}  // namespace

InflateResult inflateFile(const std::filesystem::path& package, const std::filesystem::path& target,
                          const std::filesystem::path& temporary,
                          const std::optional<ListedContent>& listed, FailureCause* cause) {
  errno = 0;
  const platform::FileDescriptor packageFile =
      platform::openRegularFile(package, platform::FileAccess::Read);
  if (!packageFile) {
    reportFailure(cause, readFailure(package.string(), "cannot open", errno));
    return InflateResult::CannotRead;
  }
  PackageInput input(packageFile);
  return inflateInput(input, package.string(), target, temporary, listed, cause);
}

InflateResult inflateBytes(std::string_view package, const std::filesystem::path& target,
                           const std::filesystem::path& temporary,
                           const std::optional<ListedContent>& listed, FailureCause* cause) {
  PackageInput input(package);
  return inflateInput(input, "the package of " + target.string() + " held in memory", target,
                      temporary, listed, cause);
}

}  // namespace duskmere
