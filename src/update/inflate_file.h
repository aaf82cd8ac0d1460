// Inflating a downloaded gzip package, from a file or from memory, over its target file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "update/failure_cause.h"

namespace duskmere {

// What the file list says the unpacked file is.
struct ListedContent {
  std::int64_t size = 0;
  std::string crc;  // CRC-32 as hex text
};

enum class InflateResult {
  Inflated,
  CannotRead,       // the package is missing, not a regular file, or a corrupt gzip stream
  CannotWrite,      // the unpacked file could not be written or could not replace the target
  ContentMismatch,  // the stream unpacks to another size or CRC-32 than listed
};

// Inflates the gzip file `package` (a file that is not gzip passes unchanged) into `target`.
// The new content is written to `temporary` (a fresh file beside the target; whatever was there
// is removed, not followed) and renamed over the target only once it is complete and, when
// `listed` is given, of the listed size and CRC-32; unpacking stops as soon as it passes the
// listed size. Any failure leaves the previous target as it was and no temporary file. For
// CannotRead and CannotWrite, `cause` (when given) receives the file and the error.
InflateResult inflateFile(const std::filesystem::path& package, const std::filesystem::path& target,
                          const std::filesystem::path& temporary,
                          const std::optional<ListedContent>& listed = std::nullopt,
                          FailureCause* cause = nullptr);

// The same for a package held in memory.
InflateResult inflateBytes(std::string_view package, const std::filesystem::path& target,
                           const std::filesystem::path& temporary,
                           const std::optional<ListedContent>& listed = std::nullopt,
                           FailureCause* cause = nullptr);

}  // namespace duskmere
