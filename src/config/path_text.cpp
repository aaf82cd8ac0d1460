/*
 * Converts between paths and text through std::u8string, so the bytes are taken as UTF-8.
 * fileInFolder strips leading slashes because appending an absolute path would replace the folder.
 */
#include "config/path_text.h"

namespace duskmere {

std::filesystem::path pathFromUtf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8Of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::filesystem::path fileInFolder(const std::filesystem::path& folder, std::string_view name) {
  while (!name.empty() && name.front() == '/')
    name.remove_prefix(1);
  return folder / pathFromUtf8(name);
}

}  // namespace duskmere
