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
                       const std::vector<std::pair<std::string, std::string>>& keys,
                       const std::vector<DesktopAction>& actions) {
  const std::unique_ptr<GKeyFile, KeyFileFree> entry(g_key_file_new());
  for (const auto& [key, value] : keys)
    g_key_file_set_string(entry.get(), G_KEY_FILE_DESKTOP_GROUP, key.c_str(), value.c_str());
  std::string actionIds;
  for (const DesktopAction& action : actions) {
    // An action's identifier may hold only letters, digits and "-".
    std::string id;
    for (char c : action.name)
      if (g_ascii_isalnum(c) || c == '-')
        id += c;
    actionIds += id + ';';
    const std::string group = "Desktop Action " + id;
    g_key_file_set_string(entry.get(), group.c_str(), "Name", action.name.c_str());
    g_key_file_set_string(entry.get(), group.c_str(), "Exec", action.exec.c_str());
  }
  if (!actions.empty())
    g_key_file_set_string(entry.get(), G_KEY_FILE_DESKTOP_GROUP, "Actions", actionIds.c_str());
  return g_key_file_save_to_file(entry.get(), file.c_str(), nullptr);
}

}  // namespace duskmere::platform
