/*
 * Gives each test a private folder that it removes afterwards, environment variables that go back
 * to their old values, and whole-file reads and writes through the platform's file stream.
 * TempFolder makes its folder under the system temporary folder when it is built and deletes that
 * tree when it is destroyed. ScopedEnvironment records each variable's earlier value before
 * setting it and restores those values when it is destroyed. isolateUserFolders uses both to point
 * the home and XDG variables at folders below a given root.
 */
#include "support/temp_folder.h"

#include <cstdio>
#include <stdexcept>

#include "platform/environment_variables.h"
#include "platform/files.h"
#include "platform/random.h"

namespace duskmere::test {

TempFolder::TempFolder() {
  // A random name, created exclusively: a folder another test made is never shared.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto bytes = platform::randomGuidBytes();
    if (!bytes)
      break;
    // "duskmere-test-" is 14 characters and six bytes give 12 hex digits, so the name is 26
    // characters plus the terminator, which fits in 32.
    char name[32];
    std::snprintf(name, sizeof name, "duskmere-test-%02x%02x%02x%02x%02x%02x", (*bytes)[0],
                  (*bytes)[1], (*bytes)[2], (*bytes)[3], (*bytes)[4], (*bytes)[5]);
    const auto folder = std::filesystem::temp_directory_path() / name;
    // create_directory returns false when the name already exists, so a clash means another try.
    // Any other failure throws out of the constructor.
    if (std::filesystem::create_directory(folder)) {
      path_ = folder;
      return;
    }
  }
  // Reached after 100 clashes, or at once when no random bytes can be had.
  throw std::runtime_error("no temporary folder could be made");
}

TempFolder::~TempFolder() {
  std::error_code error;
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  std::filesystem::remove_all(path_, error);
}

ScopedEnvironment::~ScopedEnvironment() {
  // Restores in reverse order, so a variable set twice ends at its first saved value. Setting HOME
  // to A and then to B saves (HOME, original) and then (HOME, A); A comes back first, then the
  // original.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
    platform::setEnvironmentVariable(it->first, it->second);
}

void ScopedEnvironment::set(const std::string& name, const std::optional<std::string>& value) {
  // The old value is saved before the change, so it is restored even when setting the new value
  // fails.
  saved_.emplace_back(name, platform::environmentVariable(name));
  if (!platform::setEnvironmentVariable(name, value))
    throw std::runtime_error("the variable " + name + " could not be set");
}

void isolateUserFolders(ScopedEnvironment& environment, const std::filesystem::path& root) {
  // Only home, data and config are created; the cache folder is left to the code under test.
  std::filesystem::create_directories(root / "home");
  environment.set("HOME", (root / "home").string());
  environment.set("XDG_DATA_HOME", (root / "data").string());
  environment.set("XDG_CONFIG_HOME", (root / "config").string());
  environment.set("XDG_CACHE_HOME", (root / "cache").string());
  environment.set("XDG_RUNTIME_DIR", std::nullopt);
  std::filesystem::create_directories(root / "data");
  std::filesystem::create_directories(root / "config");
}

// Through the platform's stream, so that paths beyond Windows' old 260-character limit work.
void writeFile(const std::filesystem::path& path, const std::string& contents) {
  if (path.has_parent_path())
    std::filesystem::create_directories(path.parent_path());
  // When the stream cannot be opened, nothing is written and no error is reported.
  if (const platform::FileStream file = platform::openFileStream(path, "wb"))
    std::fwrite(contents.data(), 1, contents.size(), file.get());
}

std::string readFile(const std::filesystem::path& path) {
  std::string contents;
  const platform::FileStream file = platform::openFileStream(path, "rb");
  // A file that cannot be opened reads as empty, the same as an empty file.
  if (!file)
    return contents;
  char block[65536];
  for (std::size_t count; (count = std::fread(block, 1, sizeof block, file.get())) > 0;)
    contents.append(block, count);
  return contents;
}

}  // namespace duskmere::test
