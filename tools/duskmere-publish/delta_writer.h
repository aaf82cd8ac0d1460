// The publisher's delta patches: for a file of the version being published, a zstd patch
// against the same path's copy in an older version already in the output tree.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "update/delta_list.h"
#include "update/file_manifest.h"

namespace duskmere::publishing {

// A file just published, as the delta writer needs it.
struct NewFile {
  std::string listPath;
  std::filesystem::path source;  // the new bytes
  FileEntry listed;              // its line of the new file list (size, CRC, package)
};

struct DeltaRun {
  DeltaList entries;  // every patch kept, in file order
  std::int64_t patchBytes = 0;
};

// Makes the patches of `files` against each of `fromVersions` (published below `root`) into
// `folder`/deltas/..., keeping a patch only when it is smaller than the file's package. False
// with a one-line `error` when an older version cannot be read or a patch cannot be written.
bool writeDeltas(const std::filesystem::path& root, const std::filesystem::path& folder,
                 const std::vector<std::int32_t>& fromVersions, const std::vector<NewFile>& files,
                 DeltaRun& run, std::string& error);

}  // namespace duskmere::publishing
