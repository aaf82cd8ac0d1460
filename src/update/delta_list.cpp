/*
 * Reads and writes the delta list, one tab-separated line per patch. parseDeltaList splits the
 * text into lines and keeps only those entryOf accepts. verifyDeltaList checks the signature, then
 * the optional version-record digest, and refuses a list with no usable entry. fetchDeltaList
 * downloads the text and its signature and passes both to verifyDeltaList. findDelta then picks an
 * entry by path, base size and base CRC-32.
 */
#include "update/delta_list.h"

#include <string_view>

#include "update/content_check.h"
#include "update/download_transport.h"
#include "update/file_manifest.h"
#include "update/number_text.h"
#include "update/signed_document.h"

namespace duskmere {
namespace {

// Splits at every tab and keeps empty pieces: two tabs in a row give an empty piece between them,
// and an empty line gives one empty piece. A line with a stray tab therefore fails the seven-piece
// count.
std::vector<std::string> piecesOf(std::string_view line) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= line.size(); ++i) {
    if (i == line.size() || line[i] == '\t') {
      pieces.emplace_back(line.substr(start, i - start));
      start = i + 1;
    }
  }
  return pieces;
}

// A listed size: a whole number the file list's grammar takes, within the patch limit.
std::optional<std::int64_t> sizeFrom(const std::string& text, std::int64_t largest) {
  // Only digits pass, which also rules out signs and spaces before the number is converted.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const std::int64_t value = parseDocumentNumber(text);
  // Anything negative or above the limit is refused, as is a text holding a nonzero digit that
  // still comes back as 0.
  if (value < 0 || value > largest || (value == 0 && text.find_first_not_of('0') != text.npos))
    return std::nullopt;
  return value;
}

std::optional<DeltaEntry> entryOf(std::string_view line) {
  // A trailing carriage return from CRLF text is dropped before splitting, so it does not end up
  // in the last digest.
  if (!line.empty() && line.back() == '\r')
    line.remove_suffix(1);
  const auto pieces = piecesOf(line);
  if (pieces.size() != 7 || !isSafeListPath(pieces[0]))
    return std::nullopt;
  DeltaEntry entry;
  entry.path = pieces[0];
  const auto baseSize = sizeFrom(pieces[1], kLargestDeltaFile);
  // A patch as large as the largest file is no patch worth fetching; the bound only keeps a
  // hostile number out of the arithmetic.
  const auto deltaSize = sizeFrom(pieces[4], kLargestDeltaFile);
  const auto crc = crcFromText(pieces[2]);
  // Digests are lowered before the check, so upper-case hex in the list is accepted. The CRC must
  // be exactly eight digits even though crcFromText takes fewer, and it is stored upper-case.
  entry.baseSha256 = asciiLowerCase(pieces[3]);
  entry.deltaSha256 = asciiLowerCase(pieces[5]);
  entry.targetSha256 = asciiLowerCase(pieces[6]);
  if (!baseSize || !deltaSize || !crc || pieces[2].size() != 8 || !isSha256Text(entry.baseSha256) ||
      !isSha256Text(entry.deltaSha256) || !isSha256Text(entry.targetSha256))
    return std::nullopt;
  entry.baseSize = *baseSize;
  entry.deltaSize = *deltaSize;
  entry.baseCrc = asciiUpperCase(pieces[2]);
  return entry;
}

}  // namespace

std::string deltaListLine(const DeltaEntry& entry) {
  return entry.path + '\t' + std::to_string(entry.baseSize) + '\t' + entry.baseCrc + '\t' +
         entry.baseSha256 + '\t' + std::to_string(entry.deltaSize) + '\t' + entry.deltaSha256 +
         '\t' + entry.targetSha256 + '\n';
}

std::string deltaDownloadPathOf(const DeltaEntry& entry) {
  return "deltas/" + entry.baseSha256 + "/" + downloadPathOf(entry.path) + ".zst";
}

DeltaList parseDeltaList(const std::string& text) {
  DeltaList list;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    const std::string_view line(text.data() + start, end - start);
    // Stepping past the line feed ends the loop after the last line, and a final line without a
    // line feed is still parsed.
    start = end + 1;
    if (auto entry = entryOf(line))
      list.push_back(std::move(*entry));
  }
  return list;
}

std::optional<DeltaList> verifyDeltaList(const std::string& text, const std::string& signature,
                                         const std::string& expectedDigest,
                                         const std::string& where, FailureCause* cause) {
  if (!verifyDocumentSignature(text, signature)) {
    reportFailure(cause, {FailureKind::BadSignature, 0, where,
                          text.empty()        ? "document is empty"
                          : signature.empty() ? "signature is empty"
                                              : "signature does not verify"});
    return std::nullopt;
  }
  // A validly signed list of another version served under this one's path.
  if (!expectedDigest.empty()) {
    const std::string digest = sha256Hex(text);
    if (digest != asciiLowerCase(expectedDigest)) {
      reportFailure(cause, {FailureKind::DocumentMismatch, 0, where,
                            "SHA-256 " + digest + " differs from the version record's " +
                                asciiLowerCase(expectedDigest)});
      return std::nullopt;
    }
  }
  auto list = parseDeltaList(text);
  // An empty result means the text held no lines, or every line was malformed.
  if (list.empty()) {
    reportFailure(cause,
                  {FailureKind::DocumentMismatch, 0, where, "signed delta list names no patch"});
    return std::nullopt;
  }
  return list;
}

std::optional<DeltaList> fetchDeltaList(const std::string& listBaseUrl,
                                        const std::string& expectedDigest, FailureCause* cause) {
  std::string text;
  std::string signature;
  if (!downloadToMemory(listBaseUrl + kDeltaListFile, text, cause) ||
      !downloadToMemory(listBaseUrl + kDeltaListSig, signature, cause))
    return std::nullopt;
  return verifyDeltaList(text, signature, expectedDigest,
                         requestAddress(listBaseUrl + kDeltaListFile), cause);
}

const DeltaEntry* findDelta(const DeltaList& list, const std::string& path, std::int64_t baseSize,
                            const std::string& baseCrc) {
  // A malformed CRC from the caller matches nothing. The comparison is numeric, so case and
  // leading zeros in either text do not matter.
  const auto crc = crcFromText(baseCrc);
  for (const auto& entry : list) {
    if (entry.path == path && entry.baseSize == baseSize && crc &&
        crcFromText(entry.baseCrc) == crc)
      return &entry;
  }
  return nullptr;
}

}  // namespace duskmere
