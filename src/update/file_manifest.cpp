#include "update/file_manifest.h"

#include <cctype>
#include <map>
#include <string_view>

#include "config/constants.h"
#include "config/path_text.h"
#include "platform/letter_case.h"
#include "update/download_transport.h"
#include "update/number_text.h"
#include "update/signed_document.h"

namespace duskmere {
namespace {

bool isSeparator(char c) {
  return c == '/' || c == '\\';
}

// The components of a list path between separators, empty ones left out.
std::vector<std::string_view> componentsOf(std::string_view path) {
  std::vector<std::string_view> components;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || isSeparator(path[i])) {
      if (i > start)
        components.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return components;
}

bool isAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The tab-separated pieces of a line; two tabs in a row are one separator.
std::vector<std::string_view> piecesOf(std::string_view line) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= line.size(); ++i) {
    if (i == line.size() || line[i] == '\t') {
      if (i > start)
        pieces.push_back(line.substr(start, i - start));
      start = i + 1;
    }
  }
  return pieces;
}

}  // namespace

bool isSafeListPath(const std::string& listPath) {
  if (listPath.empty() || isSeparator(listPath.front()))
    return false;
  if (listPath.find('\0') != std::string::npos)
    return false;
  if (listPath.size() >= 2 && isAsciiLetter(listPath[0]) && listPath[1] == ':')
    return false;
  bool namesSomething = false;
  for (const auto component : componentsOf(listPath)) {
    if (component == "..")
      return false;
    if (component != ".")
      namesSomething = true;
  }
  return namesSomething;
}

std::filesystem::path localPathOf(const std::filesystem::path& gameFolder,
                                  const std::string& listPath) {
  if (!isSafeListPath(listPath))
    return {};
  std::filesystem::path local = gameFolder;
  for (const auto component : componentsOf(listPath)) {
    if (component != ".")
      local /= pathFromUtf8(component);
  }
  return local;
}

std::string downloadPathOf(const std::string& listPath) {
  std::string path = listPath;
  for (auto& c : path) {
    if (c == '\\')
      c = '/';
  }
  return path;
}

namespace {

// The path as Windows tells names apart: "\\" as "/", each character in its simple upper case
// (so "Ä.txt" and "ä.txt" are one file there, "ß" and "SS" two). Bytes that are no UTF-8 stay
// as they are.
std::u32string windowsNameKey(const std::string& path) {
  std::u32string key;
  for (std::size_t at = 0; at < path.size();) {
    const auto byte = static_cast<unsigned char>(path[at]);
    std::size_t length = byte < 0x80    ? 1
                         : byte >= 0xF0 ? 4
                         : byte >= 0xE0 ? 3
                         : byte >= 0xC2 ? 2
                                        : 0;
    char32_t character = length == 1 ? byte : length == 0 ? 0 : byte & (0x7F >> length);
    for (std::size_t next = 1; next < length; ++next) {
      const auto following =
          at + next < path.size() ? static_cast<unsigned char>(path[at + next]) : 0;
      if ((following & 0xC0) != 0x80) {
        length = 0;
        break;
      }
      character = (character << 6) | (following & 0x3F);
    }
    if (length == 0) {
      // Kept apart from every character: above the last code point.
      key += char32_t(0x110000 + byte);
      at += 1;
      continue;
    }
    key += character == '\\' ? char32_t('/') : platform::simpleUpperCase(character);
    at += length;
  }
  return key;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> caseTwins(
    const std::vector<std::string>& paths) {
  std::map<std::u32string, const std::string*> folded;
  for (const auto& path : paths) {
    const auto [found, added] = folded.emplace(windowsNameKey(path), &path);
    if (!added)
      return std::make_pair(*found->second, path);
  }
  return std::nullopt;
}

FileManifest parseFileManifest(const std::string& text) {
  FileManifest manifest;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    // A carriage return before the line feed stays in the line; at the end of the digest the
    // 64-character cut removes it.
    const std::string_view line(text.data() + start, end - start);
    start = end + 1;
    if (line.empty() || line == "\r")
      continue;
    const auto pieces = piecesOf(line);
    if (pieces.size() < 5)
      continue;
    FileEntry entry;
    entry.path = std::string(pieces[0]);
    // A path that would leave the game folder is dropped like a malformed line.
    if (!isSafeListPath(entry.path))
      continue;
    entry.size = parseDocumentNumber(pieces[1]);
    entry.compressedSize = parseDocumentNumber(pieces[2]);
    // No file has a negative size; such a line is as malformed as one with a piece missing.
    if (entry.size < 0 || entry.compressedSize < 0)
      continue;
    entry.crc = asciiUpperCase(std::string(pieces[3]));
    entry.packageSha256 = std::string(pieces[4].substr(0, 64));
    manifest.push_back(std::move(entry));
  }
  return manifest;
}

FileManifest fetchFileManifest(const std::string& listBaseUrl, RunProgress& progress,
                               const std::string& expectedDigest, FailureCause* cause) {
  std::string text;
  if (!fetchSignedDocument(listBaseUrl + kChecksumsFile, listBaseUrl + kChecksumsSig, text, cause))
    return {};
  // A validly signed list of another version served under this one's path.
  const std::string digest = expectedDigest.empty() ? "" : sha256Hex(text);
  if (!expectedDigest.empty() && digest != asciiLowerCase(expectedDigest)) {
    reportFailure(cause,
                  {FailureKind::DocumentMismatch, 0, requestAddress(listBaseUrl + kChecksumsFile),
                   "SHA-256 " + digest + " differs from the version record's " +
                       asciiLowerCase(expectedDigest)});
    return {};
  }
  auto manifest = parseFileManifest(text);
  if (manifest.empty())
    reportFailure(cause,
                  {FailureKind::DocumentMismatch, 0, requestAddress(listBaseUrl + kChecksumsFile),
                   "signed file list names no file"});
  // Two such files are one on Windows: it would be repaired on every run, never ready.
  std::vector<std::string> paths;
  for (const auto& entry : manifest)
    paths.push_back(entry.path);
  if (const auto twins = caseTwins(paths)) {
    reportFailure(cause,
                  {FailureKind::DocumentMismatch, 0, requestAddress(listBaseUrl + kChecksumsFile),
                   "signed file list names " + twins->first + " and " + twins->second +
                       ", which differ only in case"});
    return {};
  }
  std::int64_t total = 0;
  for (const auto& entry : manifest)
    total += entry.size;
  progress.bytesTotal.store(total);
  return manifest;
}

}  // namespace duskmere
