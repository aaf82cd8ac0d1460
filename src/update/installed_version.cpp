#include "update/installed_version.h"

#include <fstream>
#include <iterator>
#include <string>
#include <unordered_set>

#include <cstdio>

#include "config/constants.h"
#include "config/path_text.h"
#include "platform/guarded_files.h"
#include "update/number_text.h"

namespace duskmere {

std::filesystem::path uninstallListOf(const std::filesystem::path& gameFolder) {
  return fileInFolder(gameFolder, kUninstallList);
}

namespace {

// "" unless a regular file is there: reading a folder throws, and a FIFO would never end.
std::string readWholeFile(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error))
    return "";
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

std::filesystem::path installedVersionFile(const std::filesystem::path& gameFolder) {
  return fileInFolder(gameFolder, kGameVersionFile);
}

std::filesystem::path versionMarkFile(const std::filesystem::path& gameFolder) {
  return gameFolder / ".duskmere_highest_version";
}

std::int32_t readInstalledVersion(const std::filesystem::path& gameFolder) {
  return parseDocumentNumber(readWholeFile(installedVersionFile(gameFolder)));
}

bool writeInstalledVersion(const std::filesystem::path& gameFolder, std::int32_t version) {
  std::ofstream file(installedVersionFile(gameFolder), std::ios::binary | std::ios::trunc);
  file << version;
  file.close();
  return !file.fail();
}

std::int32_t completeVersionOf(const std::filesystem::path& gameFolder) {
  const std::int32_t installed = readInstalledVersion(gameFolder);
  return installed > 0 ? installed : readVersionMark(gameFolder);
}

std::int32_t readVersionMark(const std::filesystem::path& gameFolder) {
  const platform::FileStream file = platform::streamOf(
      platform::openRegularFile(versionMarkFile(gameFolder), platform::FileAccess::Read), "rb");
  if (!file)
    return 0;
  char text[32] = {};
  const std::size_t count = std::fread(text, 1, sizeof text - 1, file.get());
  return parseDocumentNumber(std::string(text, count));
}

bool raiseVersionMark(const std::filesystem::path& gameFolder, std::int32_t version) {
  if (version <= readVersionMark(gameFolder))
    return true;
  const platform::FileDescriptor file =
      platform::openOrCreateRegularFile(versionMarkFile(gameFolder));
  if (!file)
    return false;
  // Written over the old number without truncating first: a higher number never has fewer
  // digits, so a run killed at any moment leaves the old mark or the new one, never less.
  const std::string text = std::to_string(version);
  return platform::writeAtStart(file, text);
}

namespace {

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    std::string line = text.substr(start, end - start);
    // A list edited on Windows keeps its carriage returns; the path is the same.
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (!line.empty())
      lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

}  // namespace

std::vector<std::string> readInstalledPaths(const std::filesystem::path& gameFolder) {
  return linesOf(readWholeFile(uninstallListOf(gameFolder)));
}

std::int64_t installedSizeOf(const std::filesystem::path& gameFolder) {
  std::int64_t total = 0;
  // "data\a.pak" and "data/a.pak" are one file, counted once.
  std::unordered_set<std::string> counted;
  for (const std::string& listed : readInstalledPaths(gameFolder)) {
    const std::filesystem::path file = localPathOf(gameFolder, listed);
    std::error_code error;
    if (file.empty() || !counted.insert(file.lexically_normal().string()).second ||
        !std::filesystem::is_regular_file(file, error))
      continue;
    const auto size = std::filesystem::file_size(file, error);
    if (!error)
      total += static_cast<std::int64_t>(size);
  }
  return total;
}

bool recordInstalledPaths(const std::filesystem::path& gameFolder, const FileManifest& manifest) {
  const auto listFile = uninstallListOf(gameFolder);
  const std::string existing = readWholeFile(listFile);
  std::unordered_set<std::string> recorded;
  for (std::string& line : linesOf(existing))
    recorded.insert(std::move(line));

  std::string added;
  // A last line without its line feed would otherwise run into the first new path.
  if (!existing.empty() && existing.back() != '\n')
    added += '\n';
  bool any = false;
  for (const FileEntry& entry : manifest) {
    if (recorded.insert(entry.path).second) {
      added += entry.path;
      added += '\n';
      any = true;
    }
  }
  if (!any)
    return true;
  std::ofstream file(listFile, std::ios::binary | std::ios::app);
  file << added;
  file.close();
  return !file.fail();
}

}  // namespace duskmere
