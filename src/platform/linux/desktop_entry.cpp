#include "platform/linux/desktop_entry.h"

#include <glib.h>

#include <memory>

namespace duskmere::platform {
namespace {

struct KeyFileFree {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};

// `text` as one argument of an Exec line: quoted, with the characters that are special inside
// quotes escaped and "%" doubled so that it is not read as a field code.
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

}  // namespace

std::string execCommand(const std::filesystem::path& program, const std::string& arguments) {
  const std::string path = program.string();
  // Desktops look the program up as written, before "%%" becomes "%", and refuse the entry
  // when it is not found; such a path is handed to a shell, which gets it as "$0".
  std::string command =
      path.find('%') == std::string::npos
          ? execArgument(path)
          : "/bin/sh -c " + execArgument("exec \"$0\" \"$@\"") + " " + execArgument(path);
  if (!arguments.empty())
    command += " " + arguments;
  return command;
}

bool desktopEntryText(const std::string& text) {
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

bool writeDesktopEntry(const std::filesystem::path& file,
                       const std::vector<std::pair<std::string, std::string>>& keys,
                       const std::vector<DesktopAction>& actions) {
  for (const auto& [key, value] : keys)
    if (!desktopEntryText(key) || !desktopEntryText(value))
      return false;
  for (const DesktopAction& action : actions)
    if (!desktopEntryText(action.name) || !desktopEntryText(action.exec))
      return false;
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
