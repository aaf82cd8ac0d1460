// Where a listed file's package and the file being unpacked live while it is brought in:
// beside the target, under names that are no listed file, no folder a listed path needs and no
// other file's working name, and that fit the file system's name limit whenever the listed
// name does.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "update/file_manifest.h"

namespace duskmere {

struct ScratchPaths {
  std::filesystem::path package;    // the downloaded gzip copy, kept between runs
  std::filesystem::path temporary;  // the unpacked content until it replaces the target
};

// The longest file name (one path component, in bytes) the file system takes.
constexpr std::size_t kMaxFileNameBytes = 255;

// `name` followed by `suffix`, within the name limit: a name too long for the suffix is cut
// (at a character boundary) and marked with a digest of the whole name, so that two long names
// never share a working name.
std::string fittedFileName(const std::string& name, const std::string& suffix);

// The package of a target when no listed name is in the way: its name followed by ".gz".
std::filesystem::path defaultPackagePath(const std::filesystem::path& target);

// The working names of every entry, in list order; empty paths for an entry whose path would
// leave the game folder.
std::vector<ScratchPaths> scratchPathsOf(const std::filesystem::path& gameFolder,
                                         const FileManifest& manifest);

}  // namespace duskmere
