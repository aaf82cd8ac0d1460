
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "config/folders.h"
#include "platform/files.h"
#include "update/file_manifest.h"
#include "update/gzip_codec.h"

namespace duskmere {
namespace {

// The one place where the scan opens a listed file; errno says why it could not. Through the
// platform's stream, which reaches paths longer than the old 260-character limit on Windows.
platform::FileStream openForVerification(const std::filesystem::path& path) {
  errno = 0;
  return platform::openFileStream(path, "rb");
}

// The CRC of the file when it holds exactly `size` bytes; nothing when it holds another number
// of bytes or cannot be read to its end. Reading stops one byte past `size`, so a file far
// longer than listed costs no more than one of the listed length.
std::optional<std::string> crcHexOfSize(std::FILE* file, std::int64_t size,
                                        std::vector<char>& buffer) {
  std::uint32_t crc = 0;
  std::int64_t length = 0;
  while (length <= size) {
    const auto wanted =
        std::size_t(std::min<std::int64_t>(std::int64_t(buffer.size()), size - length + 1));
    const std::size_t count = std::fread(buffer.data(), 1, wanted, file);
    if (count == 0)
      break;
    length += std::int64_t(count);
    crc = gzipCrc32(crc, reinterpret_cast<const unsigned char*>(buffer.data()), count);
  }
  if (length != size || std::ferror(file))
    return std::nullopt;
  char text[9];
  std::snprintf(text, sizeof text, "%08X", unsigned(crc));
  return text;
}

void markForDownload(FileEntry& entry, ScanResult& result) {
  entry.needsDownload = true;
  result.needCount += 1;
  result.needBytes += entry.compressedSize;
}

}  // namespace

ScanResult scanLocalFiles(FileManifest& manifest, const std::filesystem::path& gameFolder,
                          RunProgress& progress) {
  ScanResult result;
  progress.filesDone.store(0);
  progress.filesTotal.store(std::int32_t(manifest.size()));
  std::vector<char> buffer(65536);
  for (std::size_t position = 0; position < manifest.size(); ++position) {
    if (progress.cancelRequested.load())
      break;
    auto& entry = manifest[position];
    entry.needsDownload = false;
    entry.failed = false;
    entry.errorText.clear();
    setCurrentItem(progress, entry.path);
    const auto local = localPathOf(gameFolder, entry.path);
    if (local.empty()) {
      // A path that would leave the game folder is never looked at (the list parser drops it).
    } else if (!fileExists(local)) {
      markForDownload(entry, result);
    } else if (const auto file = openForVerification(local); !file) {
      entry.failed = true;
      entry.errorText = "could not open for verification";
      if (result.lockedCount == 0)
        result.lockedCause = readFailure(local.string(), "cannot open for verification", errno);
      result.lockedCount += 1;
    } else {
      if (crcHexOfSize(file.get(), entry.size, buffer) != entry.crc)
        markForDownload(entry, result);
    }
    progress.filesDone.store(std::int32_t(position + 1));
    progress.filesChecked += 1;
  }
  return result;
}

}  // namespace duskmere
