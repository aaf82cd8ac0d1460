// Paths to and from the UTF-8 text the portable code keeps. A path built from a plain
// std::string reads it in the system's narrow code page on Windows, not as UTF-8, so a
// non-ASCII folder name would change on its way from text to path and back.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace duskmere {

std::filesystem::path pathFromUtf8(std::string_view text);
std::string utf8Of(const std::filesystem::path& path);

// The file `name` in `folder`; `name` may start with "/" as the names in constants.h do.
std::filesystem::path fileInFolder(const std::filesystem::path& folder, std::string_view name);

}  // namespace duskmere
