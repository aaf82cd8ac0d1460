/*
 * Reads a file into its lines, dropping a trailing carriage return so CRLF files load like LF
 * ones, and writes them back with LF endings; a missing file reads as an empty document.
 */
#include "platform/ini.h"

#include <fstream>

namespace duskmere::platform {

IniDocument readIniFile(const std::filesystem::path& file) {
  IniDocument document;
  std::ifstream stream(file, std::ios::binary);
  std::string line;
  while (std::getline(stream, line)) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    document.lines.push_back(std::move(line));
  }
  return document;
}

bool writeIniFile(const std::filesystem::path& file, const IniDocument& document) {
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  for (const auto& line : document.lines)
    stream << line << '\n';
  stream.flush();
  return static_cast<bool>(stream);
}

}  // namespace duskmere::platform
