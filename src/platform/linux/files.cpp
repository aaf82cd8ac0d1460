/*
 * Locates user folders on Linux and answers simple file queries. knownFolder maps each KnownFolder
 * to the XDG data folder, its applications subfolder, or the desktop folder read from
 * user-dirs.dirs, falling back to Desktop in the home folder. The other functions wrap stat,
 * statvfs, mkdir, fopen and GLib's file URI conversion, and an empty path counts as failure.
 */
#include "platform/files.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <glib.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/linux/environment.h"

namespace duskmere::platform {
namespace {

// XDG_DESKTOP_DIR from user-dirs.dirs: a line XDG_DESKTOP_DIR="$HOME/Desktop" (quoted,
// "$HOME/" as the only expansion).
std::optional<std::filesystem::path> desktopFromUserDirs(const std::filesystem::path& home) {
  const auto config = configHome();
  if (!config)
    return std::nullopt;
  std::ifstream file(*config / "user-dirs.dirs");
  std::string line;
  const std::string prefix = "XDG_DESKTOP_DIR=";
  while (std::getline(file, line)) {
    // Only lines starting with the key count, and the first such line decides, so later duplicates
    // are ignored.
    if (line.rfind(prefix, 0) != 0)
      continue;
    std::string value = line.substr(prefix.size());
    if (value.size() < 2 || value.front() != '"' || value.back() != '"')
      return std::nullopt;
    value = value.substr(1, value.size() - 2);
    // "$HOME/Desktop" drops the six characters of "$HOME/" to give home/Desktop; a bare "$HOME"
    // drops five and gives the home folder itself.
    if (value.rfind("$HOME", 0) == 0)
      return home / value.substr(value.size() > 5 ? 6 : 5);
    if (!value.empty() && value.front() == '/')
      return std::filesystem::path(value);
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::filesystem::path executablePath() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : path;
}

std::optional<std::filesystem::path> knownFolder(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::LocalAppData:
      return dataHome();
    case KnownFolder::Programs: {
      const auto data = dataHome();
      if (!data)
        return std::nullopt;
      return *data / "applications";
    }
    case KnownFolder::Desktop: {
      const auto home = homeFolder();
      if (!home)
        return std::nullopt;
      // An absent or unusable entry falls back to Desktop under home, and the result counts only
      // when it is an existing folder.
      auto desktop = desktopFromUserDirs(*home).value_or(*home / "Desktop");
      std::error_code error;
      if (!std::filesystem::is_directory(desktop, error))
        return std::nullopt;
      return desktop;
    }
  }
  return std::nullopt;
}

bool isFile(const std::filesystem::path& path) {
  struct stat status {};
  return !path.empty() && ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool pathExists(const std::filesystem::path& path) {
  struct stat status {};
  return !path.empty() && ::stat(path.c_str(), &status) == 0;
}

std::optional<std::uint64_t> freeBytesForCaller(const std::filesystem::path& path) {
  struct statvfs volume {};
  if (path.empty() || ::statvfs(path.c_str(), &volume) != 0)
    return std::nullopt;
  // Blocks available to unprivileged callers, multiplied by the fragment size; for example, 1000
  // blocks of 4096 bytes give 4096000.
  return static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
}

bool createDirectory(const std::filesystem::path& path) {
  // Fails when the path already exists, as mkdir does, and creates no parent folders.
  return !path.empty() && ::mkdir(path.c_str(), 0755) == 0;
}

std::string fileUrl(const std::filesystem::path& path) {
  std::error_code error;
  // g_filename_to_uri needs an absolute path, so a relative path is first resolved against the
  // current folder.
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error)
    return {};
  char* url = g_filename_to_uri(absolute.c_str(), nullptr, nullptr);
  std::string text = url != nullptr ? url : "";
  g_free(url);
  return text;
}

FileStream openFileStream(const std::filesystem::path& path, const char* mode) {
  return FileStream(std::fopen(path.c_str(), mode));
}

}  // namespace duskmere::platform
