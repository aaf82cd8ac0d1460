// Making a file's contents, or a folder's entries, reach the disk before the caller goes on.
#pragma once

#include <filesystem>
#include <system_error>

#include "platform/guarded_files.h"

namespace duskmere::platform {

// Flushes the file's data, or the folder's list of entries (so that a rename in it survives a
// power loss), to the disk. The cause when that failed.
std::error_code flushToDisk(const std::filesystem::path& path);

// Flushes the open file's data to the disk.
std::error_code flushToDisk(const FileDescriptor& file);

}  // namespace duskmere::platform
