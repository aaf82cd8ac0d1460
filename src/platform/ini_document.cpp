// The private-profile rules over a document held in memory; both backends read and write
// files their own way.
#include "platform/ini.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

namespace duskmere::platform {
namespace {

// A trailing \r, as a CRLF line leaves, counts as a blank, so it never ends up in a section name,
// key or value.
constexpr std::string_view kBlanks = " \t\r";

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos)
    return {};
  const auto last = text.find_last_not_of(kBlanks);
  // Here last cannot be npos because first exists; for "  a b " first is 2 and last 4, giving "a
  // b".
  return text.substr(first, last - first + 1);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only ASCII letters are folded; bytes of UTF-8 sequences pass unchanged, so non-ASCII names
    // must match byte for byte.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i]))
      return false;
  }
  return true;
}

// The section name of a "[name]" line, if the line is one.
std::optional<std::string_view> sectionName(std::string_view line) {
  line = trimmed(line);
  if (line.size() < 2 || line.front() != '[')
    return std::nullopt;
  // The name ends at the first ']', whatever follows it: "[Main] x" names Main, and "[]" gives an
  // empty name.
  const auto close = line.find(']');
  if (close == std::string_view::npos)
    return std::nullopt;
  return trimmed(line.substr(1, close - 1));
}

struct KeyLine {
  std::string_view key;
  std::string_view value;
};

// A "key=value" line; comment lines (";") are not keys.
std::optional<KeyLine> keyLine(std::string_view line) {
  const auto content = trimmed(line);
  if (content.empty() || content.front() == ';')
    return std::nullopt;
  // The first '=' splits the line, so a value may itself hold '='; a line with none is neither key
  // nor section and is ignored.
  const auto equals = line.find('=');
  if (equals == std::string_view::npos)
    return std::nullopt;
  return KeyLine{trimmed(line.substr(0, equals)), trimmed(line.substr(equals + 1))};
}

struct Location {
  std::optional<std::size_t> sectionLine;  // the "[section]" line
  std::optional<std::size_t> keyLine;      // the key's line in that section
  std::size_t sectionEnd = 0;              // one past the last key line of the section
};

// Only the first section whose name matches is searched: the loop stops at the next header, so
// keys of a later section of the same name are never found or changed, and within it the first
// matching key wins.
Location locate(const IniDocument& document, std::string_view section, std::string_view key) {
  Location location;
  bool inSection = false;
  for (std::size_t i = 0; i < document.lines.size(); ++i) {
    const auto& line = document.lines[i];
    if (auto name = sectionName(line)) {
      if (inSection)
        break;
      inSection = equalsIgnoringCase(*name, section);
      if (inSection) {
        location.sectionLine = i;
        // Starts right below the header so an empty section gets new keys there; later only key
        // lines move it, so blanks and comments after the last key stay below an inserted key.
        location.sectionEnd = i + 1;
      }
      continue;
    }
    if (!inSection)
      continue;
    if (auto entry = keyLine(line)) {
      location.sectionEnd = i + 1;
      if (!location.keyLine && equalsIgnoringCase(entry->key, key))
        location.keyLine = i;
    }
  }
  return location;
}

// Cuts to at most `limit` characters without splitting a UTF-8 sequence.
std::string cutToCharacters(std::string_view text, std::size_t limit) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes look like 10xxxxxx; any other byte starts a character. With limit 2 and
    // "aéb", the 'b' at index 3 makes the count 3, so "aé" is returned.
    const bool startsCharacter = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (startsCharacter && ++characters > limit)
      return std::string(text.substr(0, i));
  }
  return std::string(text);
}

}  // namespace

std::string iniString(const IniDocument& document, const std::string& section,
                      const std::string& key, const std::string& fallback) {
  const auto location = locate(document, section, key);
  if (!location.keyLine)
    return fallback;
  // Cannot be empty: locate matched this line as a key. Quotes come off only as a matching pair,
  // before the cut.
  auto value = keyLine(document.lines[*location.keyLine])->value;
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return cutToCharacters(value, kIniValueMaxCharacters);
}

int iniInt(const IniDocument& document, const std::string& section, const std::string& key,
           int fallback) {
  const auto location = locate(document, section, key);
  if (!location.keyLine)
    return fallback;
  const std::string value(keyLine(document.lines[*location.keyLine])->value);
  errno = 0;
  // strtol skips leading blanks, takes an optional sign and stops at the first non-digit, so
  // "12abc" gives 12 and "abc" 0; errno is cleared first since strtol sets it only on overflow.
  const long number = std::strtol(value.c_str(), nullptr, 10);
  // Out of range gives 0, not the fallback; where long is 64 bits, "3000000000" passes strtol but
  // exceeds INT_MAX.
  if (errno == ERANGE || number > INT_MAX || number < INT_MIN)
    return 0;
  return static_cast<int>(number);
}

void setIniString(IniDocument& document, const std::string& section, const std::string& key,
                  const std::string& value) {
  const auto location = locate(document, section, key);
  // A line break inside a value would start a line of its own: a key or section that
  // nobody wrote.
  std::string line = key + "=" + value;
  for (char& c : line) {
    if (c == '\n' || c == '\r')
      c = ' ';
  }
  // The replaced line takes the key's spelling as given here, not as it was in the file.
  if (location.keyLine) {
    document.lines[*location.keyLine] = line;
  } else if (location.sectionLine) {
    document.lines.insert(document.lines.begin() + location.sectionEnd, line);
  } else {
    // The header is written as given; later lookups still find it ignoring case.
    document.lines.push_back("[" + section + "]");
    document.lines.push_back(line);
  }
}

std::vector<IniEntry> iniEntries(const IniDocument& document) {
  std::vector<IniEntry> entries;
  std::optional<std::string> section;
  for (const auto& line : document.lines) {
    // Unlike locate, every section is visited, repeats included; keys above any header have no
    // section and are skipped.
    if (auto name = sectionName(line)) {
      section = std::string(*name);
    } else if (auto entry = keyLine(line); entry && section) {
      entries.push_back({*section, std::string(entry->key), std::string(entry->value)});
    }
  }
  return entries;
}

}  // namespace duskmere::platform
