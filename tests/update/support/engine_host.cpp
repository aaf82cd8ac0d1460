/*
 * Builds the update host for engine tests. It publishes game builds and version records into a
 * temporary folder that a loopback test server serves, computes the URLs and package paths the
 * engine uses, and filters the requests the server recorded. Game files come from path-to-contents
 * tables. Publishing goes through the publisher library with the development private key, and
 * failures become gtest failures. PostedMessages becomes an engine's message target and records,
 * under one mutex, each message and the state each update-state message carried, so the test
 * thread can read them while the worker posts.
 */
#include "update/support/engine_host.h"

#include <gtest/gtest.h>

#include <random>

#include "config/launcher_build_stamp.h"
#include "config/path_text.h"
#include "duskmere-publish/publishing.h"
#include "duskmere-publish/signing.h"
#include "update/signed_document.h"

namespace duskmere::test {
namespace {

// Reads the development key for publishRecord. On failure it records a non-fatal test failure and
// returns an empty PEM.
std::string privateKeyPem() {
  std::string pem;
  std::string error;
  if (!publishing::readPrivateKeyFile(DUSKMERE_DEV_PRIVATE_KEY_FILE, pem, error))
    ADD_FAILURE() << error;
  return pem;
}

}  // namespace

void writeGameFiles(const std::filesystem::path& folder, const GameFiles& files) {
  // List paths are UTF-8 text and are converted with pathFromUtf8 into paths below the folder.
  for (const auto& [path, contents] : files)
    writeFile(folder / pathFromUtf8(path), contents);
}

// A fixed seed gives the same bytes on every call, so (60000, 7) always yields the same 60000
// bytes. Only the low 8 bits of each 32-bit draw are kept.
std::string incompressibleBytes(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(count, '\0');
  for (char& byte : bytes)
    byte = static_cast<char>(random() & 0xFF);
  return bytes;
}

// server_ is constructed after folder_ because members initialize in declaration order, and it
// serves folder_/host. The autopatcher folder below that is created so publishing has a root.
EngineHost::EngineHost() : server_(folder_ / "host") {
  std::filesystem::create_directories(root());
}

std::string EngineHost::baseUrl() const {
  return host() + "/autopatcher";
}

// For example, version 2 gives <host>/autopatcher/2, or <host>/autopatcher/base/2 when base is
// set.
std::string EngineHost::listBaseUrl(std::int32_t version, bool base) const {
  return baseUrl() + (base ? "/base/" : "/") + std::to_string(version);
}

std::filesystem::path EngineHost::root() const {
  return folder_ / "host" / "autopatcher";
}

std::string EngineHost::packageRequestPath(std::int32_t version, const std::string& listPath,
                                           bool base) const {
  // Strips the host prefix from the list URL to get the path the server records, for example
  // /autopatcher/2/files/data/big.pak.gz.
  return listBaseUrl(version, base).substr(host().size()) + "/files/" + listPath + ".gz";
}

std::filesystem::path EngineHost::packageFile(std::int32_t version, const std::string& listPath,
                                              bool base) const {
  // This is the on-disk counterpart of packageRequestPath. The folder layout comes from
  // publishing::listFolderOf.
  return publishing::listFolderOf(root(), version, base) / "files" / pathFromUtf8(listPath + ".gz");
}

void EngineHost::publishFiles(std::int32_t version, const GameFiles& files, bool base) {
  // Each version has its own source folder, cleared first so files from an earlier publish of the
  // same version do not end up in this build.
  const auto source = folder_ / "builds" / ((base ? "base-" : "") + std::to_string(version));
  std::filesystem::remove_all(source);
  std::filesystem::create_directories(source);
  writeGameFiles(source, files);
  publishing::FilesOptions options;
  options.keyFile = DUSKMERE_DEV_PRIVATE_KEY_FILE;
  options.source = source;
  options.root = root();
  options.version = version;
  options.base = base;
  const auto result = publishing::publishFiles(options);
  // On failure ASSERT_TRUE returns from this void function only. The calling test continues unless
  // it checks for fatal failures.
  ASSERT_TRUE(result.ok) << result.error;
}

void EngineHost::publishLatest(std::int32_t gameVersion, std::int32_t baseVersion,
                               std::int32_t launcherVersion) {
  publishing::LatestOptions options;
  options.keyFile = DUSKMERE_DEV_PRIVATE_KEY_FILE;
  options.root = root();
  options.gameVersion = gameVersion;
  options.baseVersion = baseVersion;
  // The launcher script carries the build stamp for launcherVersion in a comment line, and
  // launcherDigest and launcherSize read this same file.
  if (launcherVersion > 0) {
    options.launcherFile = folder_ / "launcher";
    writeFile(options.launcherFile,
              "#!/bin/sh\n# " + launcherBuildStamp(launcherVersion) + "\necho new launcher\n");
    options.launcherVersion = launcherVersion;
  }
  const auto result = publishing::publishLatest(options);
  ASSERT_TRUE(result.ok) << result.error;
}

void EngineHost::publishRecord(const std::string& text) {
  std::string error;
  // Unlike publishLatest, this writes latest.txt with the text exactly as given, plus its
  // signature.
  ASSERT_TRUE(publishing::writeSignedDocument(privateKeyPem(), root() / "latest.txt", text, error))
      << error;
}

std::string EngineHost::launcherDigest() const {
  return sha256FileHex(folder_ / "launcher");
}

std::int64_t EngineHost::launcherSize() const {
  return static_cast<std::int64_t>(std::filesystem::file_size(folder_ / "launcher"));
}

std::vector<RecordedRequest> EngineHost::requestsFor(const std::string& part) const {
  std::vector<RecordedRequest> found;
  for (const RecordedRequest& request : server_.requests()) {
    // This is a plain substring match on the recorded path, so "latest.txt" matches any path that
    // contains it.
    if (request.path.find(part) != std::string::npos)
      found.push_back(request);
  }
  return found;
}

void PostedMessages::connect(UpdateEngine& engine) {
  engine.setMessageTarget({[this, &engine](AppMessage message) {
    // Called on the worker right after the status was stored, so the snapshot shows it.
    const std::int32_t state = message == WM_APP_UPDATE_STATE ? engine.snapshot().state : 0;
    std::lock_guard lock(lock_);
    messages_.push_back(message);
    if (message == WM_APP_UPDATE_STATE)
      states_.push_back(state);
  }});
}

std::vector<AppMessage> PostedMessages::messages() const {
  std::lock_guard lock(lock_);
  return messages_;
}

std::vector<std::int32_t> PostedMessages::states() const {
  std::lock_guard lock(lock_);
  return states_;
}

int PostedMessages::count(AppMessage message) const {
  std::lock_guard lock(lock_);
  int found = 0;
  for (const AppMessage posted : messages_)
    found += posted == message ? 1 : 0;
  return found;
}

}  // namespace duskmere::test
