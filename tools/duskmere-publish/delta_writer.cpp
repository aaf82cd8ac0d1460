#include "duskmere-publish/delta_writer.h"

#include <zstd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <system_error>
#include <vector>

#include "config/constants.h"
#include "platform/files.h"
#include "platform/guarded_files.h"
#include "platform/mapped_file.h"
#include "update/content_check.h"
#include "update/delta_apply.h"
#include "update/inflate_file.h"
#include "update/scratch_paths.h"
#include "update/signed_document.h"

namespace duskmere::publishing {
namespace {

// Measured on 20 MiB files with 5 % of their bytes changed (bench/README.md): level 3 makes
// patches within 0.1 % of level 19's at a thirtieth of its time; what a patch holds is mostly
// the new bytes, which no level shrinks much.
constexpr int kPatchLevel = 3;
constexpr std::size_t kPieceBytes = 128 * 1024;

struct EncoderFree {
  void operator()(ZSTD_CCtx* encoder) const { ZSTD_freeCCtx(encoder); }
};
using Encoder = std::unique_ptr<ZSTD_CCtx, EncoderFree>;

// The old version's copy of a file, unpacked from its package into a scratch file.
struct OldCopy {
  std::filesystem::path path;
  std::string sha256;
};

std::string zstdError(std::size_t code) {
  return ZSTD_getErrorName(code);
}

// Compresses `target` against the mapped `base` into `patch`; the patch's size and SHA-256.
bool writePatch(const platform::MappedFile& base, const std::filesystem::path& target,
                std::int64_t targetSize, const std::filesystem::path& patch, ContentCheck& written,
                std::string& error) {
  const Encoder encoder(ZSTD_createCCtx());
  const auto set = [&](ZSTD_cParameter parameter, int value) {
    return !ZSTD_isError(ZSTD_CCtx_setParameter(encoder.get(), parameter, value));
  };
  // Long-distance matching finds the unchanged stretches however far the edits moved them.
  if (!encoder || !set(ZSTD_c_compressionLevel, kPatchLevel) ||
      !set(ZSTD_c_windowLog, deltaWindowLog(std::int64_t(base.size()), targetSize)) ||
      !set(ZSTD_c_enableLongDistanceMatching, 1) || !set(ZSTD_c_checksumFlag, 0) ||
      ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(encoder.get(), std::uint64_t(targetSize))) ||
      ZSTD_isError(ZSTD_CCtx_refPrefix(encoder.get(), base.data(), base.size()))) {
    error = "cannot set up the patch encoder for " + target.string();
    return false;
  }
  std::error_code ignored;
  std::filesystem::create_directories(patch.parent_path(), ignored);
  const auto out = platform::openFileStream(patch, "wb");
  const auto in = platform::openFileStream(target, "rb");
  if (!out || !in) {
    error = "cannot write patch " + patch.string();
    return false;
  }
  std::vector<unsigned char> input(kPieceBytes);
  std::vector<unsigned char> output(ZSTD_CStreamOutSize());
  for (bool last = false; !last;) {
    const std::size_t count = std::fread(input.data(), 1, input.size(), in.get());
    if (std::ferror(in.get())) {
      error = "cannot read " + target.string();
      return false;
    }
    last = count < input.size();
    ZSTD_inBuffer piece{input.data(), count, 0};
    for (bool done = false; !done;) {
      ZSTD_outBuffer made{output.data(), output.size(), 0};
      const std::size_t left =
          ZSTD_compressStream2(encoder.get(), &made, &piece, last ? ZSTD_e_end : ZSTD_e_continue);
      if (ZSTD_isError(left)) {
        error = "cannot make the patch of " + target.string() + ": " + zstdError(left);
        return false;
      }
      written.add(output.data(), made.pos);
      if (std::fwrite(output.data(), 1, made.pos, out.get()) != made.pos) {
        error = "cannot write patch " + patch.string();
        return false;
      }
      done = last ? left == 0 : piece.pos == piece.size;
    }
  }
  if (std::fflush(out.get()) != 0) {
    error = "cannot write patch " + patch.string();
    return false;
  }
  return true;
}

// The file list of an older version in the tree, parsed; it was signed by this publisher.
bool readOldList(const std::filesystem::path& root, std::int32_t version, FileManifest& list,
                 std::string& error) {
  const auto path = root / std::to_string(version) / kChecksumsFile.substr(1);
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  if (!file.is_open() || file.bad()) {
    error = "--delta-from " + std::to_string(version) + ": version " + std::to_string(version) +
            " is not published in " + root.string() + " (no " + path.string() + ")";
    return false;
  }
  list = parseFileManifest(text.str());
  return true;
}

// Makes one file's patch against one old copy; adds it to `run` when it is worth serving.
bool patchOne(const NewFile& file, const FileEntry& old, const std::filesystem::path& oldPackage,
              const std::filesystem::path& folder, const std::filesystem::path& scratch,
              std::set<std::string>& bases, DeltaRun& run, std::string& error) {
  const auto copy = scratch / "base";
  const auto unpacking = scratch / "base.part";
  if (inflateFile(oldPackage, copy, unpacking, ListedContent{old.size, old.crc}) !=
      InflateResult::Inflated) {
    error = "cannot unpack " + oldPackage.string() + " to the size and CRC-32 its list names";
    return false;
  }
  const auto baseFile = platform::openRegularFile(copy, platform::FileAccess::Read);
  int errorNumber = 0;
  const auto base = platform::mapForReading(baseFile, errorNumber);
  if (!baseFile || errorNumber != 0) {
    error = "cannot read " + copy.string();
    return false;
  }
  ContentCheck baseCheck;
  baseCheck.add(base.data(), base.size());
  DeltaEntry entry;
  entry.path = file.listPath;
  entry.baseSize = std::int64_t(base.size());
  entry.baseCrc = old.crc;
  entry.baseSha256 = baseCheck.finishSha256();
  // Two older versions with the same copy share one patch.
  if (!bases.insert(file.listPath + '\t' + entry.baseSha256).second)
    return true;
  const auto patch = folder / deltaDownloadPathOf(entry);
  ContentCheck written;
  if (!writePatch(base, file.source, file.listed.size, patch, written, error))
    return false;
  entry.deltaSize = written.size();
  entry.deltaSha256 = written.finishSha256();
  entry.targetSha256 = sha256FileHex(file.source);
  if (entry.deltaSha256.empty() || entry.targetSha256.empty()) {
    error = "cannot read " + file.source.string();
    return false;
  }
  // A patch no smaller than the package only costs the player the base checks.
  if (entry.deltaSize >= file.listed.compressedSize) {
    std::error_code ignored;
    std::filesystem::remove(patch, ignored);
    return true;
  }
  run.patchBytes += entry.deltaSize;
  run.entries.push_back(std::move(entry));
  return true;
}

}  // namespace

bool writeDeltas(const std::filesystem::path& root, const std::filesystem::path& folder,
                 const std::vector<std::int32_t>& fromVersions, const std::vector<NewFile>& files,
                 DeltaRun& run, std::string& error) {
  std::vector<FileManifest> oldLists(fromVersions.size());
  for (std::size_t i = 0; i < fromVersions.size(); ++i) {
    if (!readOldList(root, fromVersions[i], oldLists[i], error))
      return false;
  }
  const auto scratch = folder / ".delta-work";
  std::error_code status;
  std::filesystem::remove_all(scratch, status);
  std::filesystem::create_directories(scratch, status);
  if (status) {
    error = "cannot create " + scratch.string() + ": " + status.message();
    return false;
  }
  std::set<std::string> bases;
  bool ok = true;
  for (const auto& file : files) {
    const auto name = file.listPath.substr(file.listPath.find_last_of('/') + 1);
    if (file.listed.size > kLargestDeltaFile || name.size() + 4 > kMaxFileNameBytes)
      continue;
    for (std::size_t i = 0; ok && i < fromVersions.size(); ++i) {
      for (const auto& old : oldLists[i]) {
        // The same package is the same bytes: nothing to patch.
        if (old.path != file.listPath || old.packageSha256 == file.listed.packageSha256 ||
            old.size > kLargestDeltaFile)
          continue;
        const auto oldPackage =
            root / std::to_string(fromVersions[i]) / "files" / (downloadPathOf(old.path) + ".gz");
        ok = patchOne(file, old, oldPackage, folder, scratch, bases, run, error);
        break;
      }
    }
    if (!ok)
      break;
  }
  std::filesystem::remove_all(scratch, status);
  return ok;
}

}  // namespace duskmere::publishing
