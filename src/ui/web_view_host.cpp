/*
 * Prepares the launcher's local page and the rules the web view applies to it. It extracts the UI
 * files from resources to disk, optionally dropping http picture sources from the page's img-src
 * list. It also picks the page URL, decides navigations and new windows, and removes the update
 * engine's leftover packages for installed files.
 */
#include "ui/web_view_host.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "online/web_address.h"
#include "platform/files.h"
#include "platform/guarded_files.h"
#include "update/installed_version.h"
#include "update/scratch_paths.h"

namespace duskmere {

namespace {

bool startsWith(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool writeWhole(const std::filesystem::path& path, const std::string& bytes) {
  std::error_code error;
  // A folder that cannot be created is not reported here; it shows up as the failed open below.
  std::filesystem::create_directories(path.parent_path(), error);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out)
    return false;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // Checked after close, so a failed flush also counts as a failure.
  return static_cast<bool>(out);
}

}  // namespace

bool extractUiFiles(const std::filesystem::path& uiRoot, const ResourceLookup& lookup,
                    bool httpPictures) {
  // A missing or empty resource, or a failed write, marks the result incomplete, but the remaining
  // files are still written.
  bool complete = true;
  for (std::string_view relative : kUiFiles) {
    std::optional<std::string> bytes = lookup(std::string(relative));
    if (!bytes || bytes->empty()) {
      complete = false;
      continue;
    }
    // Only the first listed file has its picture sources filtered.
    if (!httpPictures && relative == kUiFiles[0])
      bytes = withoutHttpPictures(std::move(*bytes));
    if (!writeWhole(uiRoot / relative, *bytes))
      complete = false;
  }
  return complete;
}

std::string withoutHttpPictures(std::string page) {
  const std::size_t start = page.find("img-src");
  const std::size_t end = start == std::string::npos ? start : page.find_first_of(";\"", start);
  if (end == std::string::npos)
    return page;
  std::istringstream sources(page.substr(start, end - start));
  std::string kept;
  for (std::string source; sources >> source;) {
    if (source.rfind("http:", 0) == 0)
      continue;
    kept += (kept.empty() ? "" : " ") + source;
  }
  return page.replace(start, end - start, kept);
}

std::string pageUrl(const std::filesystem::path& uiRoot, const std::filesystem::path& exeFolder) {
  std::filesystem::path page = uiRoot / "ui/launcher.html";
  std::error_code error;
  // Falls back to the copy beside the executable when the extracted page is absent or cannot be
  // checked.
  if (!std::filesystem::is_regular_file(page, error))
    page = exeFolder / "ui/launcher.html";
  return platform::fileUrl(page);
}

NavigationDecision decideNavigation(const std::string& uri) {
  // file: and about: addresses give {true, false}. Anything else gives false, paired with whether
  // it is a web address.
  if (startsWith(uri, "file://") || startsWith(uri, "about:"))
    return {true, false};
  return {false, isWebAddress(uri)};
}

bool openNewWindowInBrowser(const std::string& uri) {
  return isWebAddress(uri);
}

int clearPatchCache(const std::filesystem::path& gameFolder) {
  // Only the packages the engine itself would have kept for the files it installed: any other
  // ".gz" in a folder the player picked may be the player's own.
  FileManifest listed;
  // Only the paths are filled; every other FileEntry field keeps its default.
  for (std::string& path : readInstalledPaths(gameFolder)) {
    FileEntry entry;
    entry.path = std::move(path);
    listed.push_back(std::move(entry));
  }
  int removed = 0;
  for (const ScratchPaths& scratch : scratchPathsOf(gameFolder, listed)) {
    // Only an entry that is a file is removed, so a folder of that name is left alone, and removed
    // counts successful removals only.
    if (!scratch.package.empty() &&
        platform::entryKindAt(scratch.package) == platform::EntryKind::File &&
        platform::removeUnlessFolder(scratch.package))
      ++removed;
  }
  return removed;
}

}  // namespace duskmere
