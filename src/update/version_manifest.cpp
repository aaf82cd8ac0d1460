/*
 * Turns the update host's signed version record into a VersionManifest. fetchVersionManifest
 * downloads the record and its signature through fetchSignedDocument, then hands the verified text
 * to parseVersionManifest, which reads the top-level keys of a KeyValueDocument. A grammar error
 * yields false and a reset manifest, which fetchVersionManifest reports as a document mismatch.
 */
#include "update/version_manifest.h"

#include <sstream>

#include "config/constants.h"
#include "update/download_transport.h"
#include "update/key_value_document.h"
#include "update/number_text.h"
#include "update/signed_document.h"

namespace duskmere {

bool parseVersionManifest(const std::string& text, VersionManifest& manifest) {
  // Reset first, so no field keeps a value from the manifest the caller passed in.
  manifest = VersionManifest{};
  std::istringstream input(text);
  try {
    const KeyValueDocument document(input);
    const auto& top = document.top();
    manifest.gameVersion = parseDocumentNumber(top.value(kGameVersionKey));
    manifest.launcherVersion = parseDocumentNumber(top.value(kLauncherVersionKey));
    manifest.launcherChecksum = top.value(kLauncherChecksumKey);
    manifest.launcherSize = parseDocumentNumber(top.value(kLauncherSizeKey));
    manifest.baseVersion = parseDocumentNumber(top.value(kBaseVersionKey));
    manifest.gameListDigest = top.value(kGameListDigestKey);
    manifest.baseListDigest = top.value(kBaseListDigestKey);
    manifest.deltaListDigest = top.value(kDeltaListDigestKey);
  } catch (const KeyValueParseError&) {
    // Fields assigned before the throw would otherwise be left half-filled.
    manifest = VersionManifest{};
    return false;
  }
  return true;
}

bool fetchVersionManifest(const std::string& baseUrl, VersionManifest& manifest,
                          FailureCause* cause) {
  std::string text;
  if (!fetchSignedDocument(baseUrl + kLatestFile, baseUrl + kLatestSig, text, cause))
    return false;
  if (parseVersionManifest(text, manifest))
    return true;
  // Reached only after the signature verified, so the cause marks a document mismatch at the
  // record's address.
  reportFailure(cause, {FailureKind::DocumentMismatch, 0, requestAddress(baseUrl + kLatestFile),
                        "signed version record does not parse"});
  return false;
}

}  // namespace duskmere
