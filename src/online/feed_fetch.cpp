/*
 * Fetches one feed, falling back from the web host to the update host's signed news text (news
 * only), then to sample copies on disk. A source's text is accepted only if it parses as JSON of
 * the feed's top-level type, and it is returned unchanged. News text must be strict UTF-8 and is
 * grouped four non-empty lines to an item.
 */
#include "online/feed_fetch.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include <nlohmann/json.hpp>

#include "config/constants.h"
#include "update/signed_document.h"

namespace duskmere {

namespace {

constexpr std::size_t kNewsItemsMax = 3;
constexpr std::size_t kNewsLinesPerItem = 4;

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isUtf8(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    unsigned min = 0;
    unsigned code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      // Example: lead 0xC3 gives length 2 and code 0x03; continuation 0xA9 makes it 0xE9, above
      // min 0x80, so the pair is accepted.
      length = 2, min = 0x80, code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, min = 0x800, code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, min = 0x10000, code = lead & 0x07;
    } else {
      // Continuation bytes 0x80 to 0xBF and bytes from 0xF8 up cannot start a character.
      return false;
    }
    // A sequence cut off by the end of the text is rejected before any byte past the end is read.
    if (text.size() - i < length)
      return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80)
        return false;
      code = (code << 6) | (next & 0x3F);
    }
    // min rejects overlong forms: 0xC0 0x80 decodes to 0, below 0x80.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
      return false;
    i += length;
  }
  return true;
}

std::optional<std::string> usableDocument(const std::string& text, const FeedFile& feed) {
  if (text.empty())
    return std::nullopt;
  // With exceptions off, bad JSON yields a discarded value instead of throwing.
  const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded() || !hasFeedType(document, feed))
    return std::nullopt;
  return text;
}

std::optional<std::string> fromWebHost(const FeedSources& sources, const FeedFile& feed) {
  if (!sources.get)
    return std::nullopt;
  std::string body;
  // The request path is kFeedBasePath, a slash, then the feed's file name.
  if (!sources.get(kFeedBasePath + "/" + std::string(feed.fileName), body))
    return std::nullopt;
  return usableDocument(body, feed);
}

std::optional<std::string> fromSignedNewsText(const FeedSources& sources) {
  std::string text;
  if (!fetchSignedDocument(sources.updateBaseUrl + kNewsFile, sources.updateBaseUrl + kNewsSig,
                           text))
    return std::nullopt;
  // The signed text is not JSON; it is rebuilt into an array, which is the type the news feed
  // needs.
  return newsItemsFromText(text);
}

std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only a read error fails; reaching the end of the file is expected.
  if (in.bad())
    return std::nullopt;
  return bytes;
}

// A broken copy in the page folder does not hide a sound one beside the executable.
std::optional<std::string> fromSamples(const FeedSources& sources, const FeedFile& feed) {
  for (const std::filesystem::path& folder : sources.sampleFolders) {
    const std::filesystem::path file =
        folder / std::string(kFeedSamplesFolder) / std::string(feed.fileName);
    std::error_code error;
    // The error_code overload turns missing files and filesystem errors into a skip instead of an
    // exception.
    if (!std::filesystem::is_regular_file(file, error))
      continue;
    if (const auto bytes = readWholeFile(file))
      if (auto document = usableDocument(*bytes, feed))
        return document;
  }
  return std::nullopt;
}

}  // namespace

bool hasFeedType(const nlohmann::json& document, const FeedFile& feed) {
  return feed.arrayExpected ? document.is_array() : document.is_object();
}

std::optional<std::string> newsItemsFromText(const std::string& text) {
  if (!isUtf8(text))
    return std::nullopt;
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  std::vector<std::string> group;
  std::istringstream lines(text);
  // Reading stops once three items are built, so later lines are never looked at.
  for (std::string line; items.size() < kNewsItemsMax && std::getline(lines, line);) {
    // Trailing CR is stripped, so CRLF text groups like LF text.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
      line.pop_back();
    // Blank lines never count towards a group, so items may be separated by any spacing.
    if (line.empty())
      continue;
    group.push_back(line);
    // Example: lines A to E give one item from A and D; E starts a group that never completes and
    // is dropped.
    if (group.size() < kNewsLinesPerItem)
      continue;
    // Lines two and three of a group are not shown.
    items.push_back({{"tag", "NEWS"}, {"title", group[0]}, {"url", group[3]}});
    group.clear();
  }
  if (items.empty())
    return std::nullopt;
  return items.dump();
}

std::optional<std::string> fetchFeed(const FeedSources& sources, const FeedFile& feed) {
  if (auto document = fromWebHost(sources, feed))
    return document;
  // Only news has a second source; the other feeds go straight to the samples.
  if (feed.kind == FeedKind::News)
    if (auto document = fromSignedNewsText(sources))
      return document;
  return fromSamples(sources, feed);
}

}  // namespace duskmere
