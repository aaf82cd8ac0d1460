/*
 * Applies one zstd delta patch. The base file is mapped read-only and used as the decoder's
 * prefix, the patch is streamed in 128 KiB pieces, and decoded bytes go to a newly created working
 * file. checkAndDecode fixes the order: size limits, then the base's size, CRC-32 and SHA-256,
 * then the patch's size and SHA-256, and only then decoding, whose output is checked against the
 * target's size, CRC-32 and SHA-256. Each check uses a ContentCheck fed as the bytes pass, and
 * applyDelta removes the working file after any failure.
 */
#include "update/delta_apply.h"

#include <zstd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/guarded_files.h"
#include "platform/mapped_file.h"
#include "update/content_check.h"

namespace duskmere {
namespace {

// Frees the zstd context when the Decoder goes out of scope, on every return path of decode.
struct DecoderFree {
  void operator()(ZSTD_DCtx* decoder) const { ZSTD_freeDCtx(decoder); }
};
using Decoder = std::unique_ptr<ZSTD_DCtx, DecoderFree>;

// Small pieces keep the heap at the decoder's window plus a few hundred KiB.
constexpr std::size_t kPieceBytes = 128 * 1024;

// A failure with code 0 that names the file and says how it differs from the list.
FailureCause mismatch(FailureKind kind, const std::filesystem::path& path, std::string reason) {
  return {kind, 0, path.string(), std::move(reason)};
}

// Eight upper-case hex digits with leading zeros, the form the list stores, so 0x1A prints as
// 0000001A.
std::string crcText(std::uint32_t crc) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", crc);
  return text;
}

FailureCause checkBase(const platform::MappedFile& base, const std::filesystem::path& path,
                       const DeltaEntry& entry) {
  if (std::int64_t(base.size()) != entry.baseSize)
    return mismatch(FailureKind::BaseMismatch, path,
                    "size " + std::to_string(base.size()) + " is not the patch base's " +
                        std::to_string(entry.baseSize));
  ContentCheck check;
  // The mapped base is hashed in slices of kPieceBytes, with the last slice holding what remains:
  // 300 KiB hashes as 128, 128 and 44 KiB.
  for (std::size_t at = 0; at < base.size(); at += kPieceBytes)
    check.add(base.data() + at, std::min(kPieceBytes, base.size() - at));
  // A malformed CRC text yields nothing, which never equals a computed CRC, so such an entry fails
  // here.
  if (crcFromText(entry.baseCrc) != check.crc())
    return mismatch(FailureKind::BaseMismatch, path,
                    "CRC-32 " + crcText(check.crc()) + " is not the patch base's " + entry.baseCrc);
  // SHA-256 comes last, so its text is built only once size and CRC agree.
  if (const auto digest = check.finishSha256(); digest != entry.baseSha256)
    return mismatch(FailureKind::BaseMismatch, path,
                    "SHA-256 " + digest + " is not the patch base's " + entry.baseSha256);
  return {};
}

// Reads the open file to its end through `take`; a read failure as its cause.
template <typename Take>
FailureCause readPieces(const platform::FileDescriptor& file, const std::filesystem::path& path,
                        Take take) {
  std::vector<unsigned char> piece(kPieceBytes);
  // A read of zero bytes ends the loop with success. A negative count is reported with errno, and
  // `take` stops the loop early by returning a non-empty cause.
  for (;;) {
    const std::int64_t count = platform::readSome(file, piece.data(), piece.size());
    if (count < 0)
      return readFailure(path.string(), "read", errno);
    if (count == 0)
      return {};
    if (auto failed = take(piece.data(), std::size_t(count)); !failed.empty())
      return failed;
  }
}

FailureCause checkPatch(const std::filesystem::path& path, const DeltaEntry& entry) {
  const auto file = platform::openRegularFile(path, platform::FileAccess::Read);
  if (!file)
    return readFailure(path.string(), "open", errno);
  ContentCheck check;
  auto failed = readPieces(file, path, [&](const unsigned char* data, std::size_t size) {
    check.add(data, size);
    // A patch that grows past its listed size is not read to its end.
    if (check.size() > entry.deltaSize)
      return mismatch(
          FailureKind::PackageMismatch, path,
          "patch is longer than the listed " + std::to_string(entry.deltaSize) + " bytes");
    return FailureCause{};
  });
  if (!failed.empty())
    return failed;
  // A patch shorter than listed gets through the loop and is caught here.
  if (check.size() != entry.deltaSize)
    return mismatch(FailureKind::PackageMismatch, path,
                    "patch has " + std::to_string(check.size()) + " bytes, not the listed " +
                        std::to_string(entry.deltaSize));
  if (const auto digest = check.finishSha256(); digest != entry.deltaSha256)
    return mismatch(FailureKind::PackageMismatch, path,
                    "patch's SHA-256 " + digest + " differs from the list's " + entry.deltaSha256);
  return {};
}

FailureCause decode(const platform::MappedFile& base, const std::filesystem::path& patchPath,
                    const DeltaEntry& entry, const DeltaTarget& target,
                    const std::filesystem::path& working) {
  const auto patch = platform::openRegularFile(patchPath, platform::FileAccess::Read);
  if (!patch)
    return readFailure(patchPath.string(), "open", errno);
  auto output = platform::streamOf(platform::createFreshFile(working), "wb");
  if (!output)
    return writeFailure(working.string(), "create", errno);
  // The window limit matches the largest base and target allowed, so any patch made for a
  // permitted file fits. refPrefix makes the mapped base the content the frame refers back to, so
  // the mapping must outlive decoding, which the caller's `base` does.
  const Decoder decoder(ZSTD_createDCtx());
  if (!decoder ||
      ZSTD_isError(ZSTD_DCtx_setParameter(decoder.get(), ZSTD_d_windowLogMax,
                                          deltaWindowLog(kLargestDeltaFile, kLargestDeltaFile))) ||
      ZSTD_isError(ZSTD_DCtx_refPrefix(decoder.get(), base.data(), base.size())))
    return mismatch(FailureKind::PackageMismatch, patchPath, "patch decoder cannot start");

  ContentCheck check;
  std::vector<unsigned char> out(ZSTD_DStreamOutSize());
  // Starts nonzero, meaning a frame is unfinished; ZSTD_decompressStream returns 0 only once a
  // frame is fully decoded and flushed.
  std::size_t lastResult = 1;
  auto failed = readPieces(patch, patchPath, [&](const unsigned char* data, std::size_t size) {
    ZSTD_inBuffer in{data, size, 0};
    // Loops until this piece is fully consumed, and each call fills at most one output buffer of
    // ZSTD_DStreamOutSize bytes.
    while (in.pos < in.size) {
      // Input after a complete frame is not part of any patch this publisher makes.
      if (lastResult == 0)
        return mismatch(FailureKind::PackageMismatch, patchPath, "patch has bytes after its end");
      ZSTD_outBuffer produced{out.data(), out.size(), 0};
      lastResult = ZSTD_decompressStream(decoder.get(), &produced, &in);
      if (ZSTD_isError(lastResult))
        return mismatch(FailureKind::PackageMismatch, patchPath,
                        std::string("patch does not decode: ") + ZSTD_getErrorName(lastResult));
      check.add(out.data(), produced.pos);
      // The size is checked before writing, so output past the listed size never reaches the
      // working file.
      if (check.size() > target.size)
        return mismatch(
            FailureKind::PackageMismatch, patchPath,
            "patch gives more than the listed " + std::to_string(target.size) + " bytes");
      if (produced.pos > 0 &&
          std::fwrite(out.data(), 1, produced.pos, output.get()) != produced.pos)
        return writeFailure(working.string(), "write", errno);
    }
    return FailureCause{};
  });
  if (!failed.empty())
    return failed;
  // A nonzero result here means the input ran out inside a frame.
  if (lastResult != 0)
    return mismatch(FailureKind::PackageMismatch, patchPath, "patch ends before its last frame");
  // The stream is released before fclose so its owner does not close it a second time. A failed
  // flush or close leaves the working file possibly incomplete.
  if (std::fflush(output.get()) != 0 || std::fclose(output.release()) != 0)
    return writeFailure(working.string(), "write", errno);
  // A malformed target CRC text fails this comparison like a mismatch.
  if (check.size() != target.size || crcFromText(target.crc) != check.crc())
    return mismatch(FailureKind::PackageMismatch, patchPath,
                    "patch gives " + std::to_string(check.size()) + " bytes of CRC-32 " +
                        crcText(check.crc()) + ", not the listed " + std::to_string(target.size) +
                        " bytes of " + target.crc);
  if (const auto digest = check.finishSha256(); digest != entry.targetSha256)
    return mismatch(FailureKind::PackageMismatch, patchPath,
                    "patch gives SHA-256 " + digest + ", not the listed " + entry.targetSha256);
  return {};
}

FailureCause checkAndDecode(const std::filesystem::path& base, const std::filesystem::path& patch,
                            const DeltaEntry& entry, const DeltaTarget& target,
                            const std::filesystem::path& working) {
  // Oversized sizes are refused before any file is opened, because the decoder window only covers
  // files up to kLargestDeltaFile.
  if (entry.baseSize > kLargestDeltaFile || target.size > kLargestDeltaFile)
    return mismatch(FailureKind::BaseMismatch, base,
                    "file is larger than the " + std::to_string(kLargestDeltaFile) +
                        " bytes patches are applied to");
  const auto baseFile = platform::openRegularFile(base, platform::FileAccess::Read);
  if (!baseFile)
    return readFailure(base.string(), "open", errno);
  int errorNumber = 0;
  const auto mapped = platform::mapForReading(baseFile, errorNumber);
  if (errorNumber != 0)
    return readFailure(base.string(), "map", errorNumber);
  // The base is checked before the patch, so a base that is not the entry's is reported as
  // BaseMismatch, apart from a bad patch.
  if (auto failed = checkBase(mapped, base, entry); !failed.empty())
    return failed;
  if (auto failed = checkPatch(patch, entry); !failed.empty())
    return failed;
  return decode(mapped, patch, entry, target, working);
}

}  // namespace

// Returns the smallest power of two at or above base plus target, starting at 10 and capped at 62.
// For example, 600 KiB of base and 500 KiB of target span 1,126,400 bytes, giving 21 (2 MiB). Two
// files of kLargestDeltaFile span exactly 2^30 and give 30.
int deltaWindowLog(std::int64_t baseSize, std::int64_t targetSize) {
  const std::uint64_t span = std::uint64_t(baseSize) + std::uint64_t(targetSize);
  int log = 10;  // the smallest window zstd takes
  while (log < 62 && (std::uint64_t(1) << log) < span)
    ++log;
  return log;
}

FailureCause applyDelta(const std::filesystem::path& base, const std::filesystem::path& patch,
                        const DeltaEntry& entry, const DeltaTarget& target,
                        const std::filesystem::path& working) {
  auto failed = checkAndDecode(base, patch, entry, target, working);
  // A working file from an earlier attempt must not pass for this one's result.
  if (!failed.empty())
    platform::removeUnlessFolder(working);
  return failed;
}

}  // namespace duskmere
