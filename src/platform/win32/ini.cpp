#include "platform/ini.h"

#include <vector>

#include "platform/win32/text.h"

namespace duskmere::platform {
namespace {

// The profile functions' lists: strings each ended by a zero, the list by a second zero.
// They signal a full buffer by filling it to size - 2; the buffer then grows.
template <typename Read>
std::vector<std::wstring> profileList(Read read) {
  std::wstring buffer(4096, L'\0');
  DWORD count = 0;
  for (;;) {
    count = read(buffer.data(), DWORD(buffer.size()));
    if (count < buffer.size() - 2 || buffer.size() >= (1u << 24))
      break;
    buffer.assign(buffer.size() * 4, L'\0');
  }
  std::vector<std::wstring> items;
  for (std::size_t start = 0; start < count;) {
    const std::size_t end = buffer.find(L'\0', start);
    if (end == std::wstring::npos || end == start)
      break;
    items.push_back(buffer.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

}  // namespace

IniDocument readIniFile(const std::filesystem::path& file) {
  const std::wstring name = win32::systemPath(file);
  IniDocument document;
  const auto sections = profileList([&](wchar_t* buffer, DWORD size) {
    return GetPrivateProfileSectionNamesW(buffer, size, name.c_str());
  });
  for (const auto& section : sections) {
    document.lines.push_back("[" + win32::narrow(section) + "]");
    const auto lines = profileList([&](wchar_t* buffer, DWORD size) {
      return GetPrivateProfileSectionW(section.c_str(), buffer, size, name.c_str());
    });
    for (const auto& line : lines)
      document.lines.push_back(win32::narrow(line));
  }
  return document;
}

bool writeIniFile(const std::filesystem::path& file, const IniDocument& document) {
  const std::wstring name = win32::systemPath(file);
  // A file the profile functions create is in the ANSI code page, which cannot hold every
  // name; one that starts with the UTF-16 byte order mark is written in UTF-16.
  if (GetFileAttributesW(name.c_str()) == INVALID_FILE_ATTRIBUTES) {
    win32::Handle created(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    const unsigned char bom[] = {0xFF, 0xFE};
    DWORD written = 0;
    if (!created || !WriteFile(created.get(), bom, sizeof bom, &written, nullptr))
      return false;
  }
  for (const auto& entry : iniEntries(document)) {
    if (!WritePrivateProfileStringW(win32::wide(entry.section).c_str(),
                                    win32::wide(entry.key).c_str(),
                                    win32::wide(entry.value).c_str(), name.c_str()))
      return false;
  }
  // Written through to the file, not only to the system's cache of it.
  WritePrivateProfileStringW(nullptr, nullptr, nullptr, name.c_str());
  return true;
}

}  // namespace duskmere::platform
