#include "platform/linux/desktop_entry.h"

#include <glib.h>

#include <memory>

namespace duskmere::platform {
namespace {

struct KeyFileFree {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};

}  // namespace

std::string execArgument(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\')
      quoted += '\\';
    if (c == '%')
      quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

bool writeDesktopEntry(const std::filesystem::path& file,
                       const std::vector<std::pair<std::string, std::string>>& keys) {
  const std::unique_ptr<GKeyFile, KeyFileFree> entry(g_key_file_new());
  for (const auto& [key, value] : keys)
    g_key_file_set_string(entry.get(), G_KEY_FILE_DESKTOP_GROUP, key.c_str(), value.c_str());
  return g_key_file_save_to_file(entry.get(), file.c_str(), nullptr);
}

}  // namespace duskmere::platform
