// The web view host's own logic: writing the embedded page out, the page's URL, which
// navigations may load, and the patch-cache clean.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/build_settings.h"
#include "ui/page_files.h"

namespace duskmere {

// The bytes of one embedded file, or nothing when it is missing or empty.
using ResourceLookup = std::function<std::optional<std::string>(const std::string& path)>;

// Rewrites every embedded file under `uiRoot`, creating folders on the way. True only if all
// fifteen were written completely; a failed file does not stop the others. Without
// `httpPictures` the page is written with the policy of `withoutHttpPictures`.
[[nodiscard]] bool extractUiFiles(const std::filesystem::path& uiRoot, const ResourceLookup& lookup,
                                  bool httpPictures = kDevelopmentBuild);

// The page with "http:" taken out of its content policy's picture sources, so that news
// pictures, the season background and avatars load only over https.
std::string withoutHttpPictures(std::string page);

// The file address of the page, escaped so that any folder name loads it; the copy beside the
// launcher when the extracted page is missing.
std::string pageUrl(const std::filesystem::path& uiRoot, const std::filesystem::path& exeFolder);

struct NavigationDecision {
  bool proceed = false;
  bool openInBrowser = false;
};

// Only local files and about: pages load in the view; web addresses go to the browser and
// anything else is stopped.
NavigationDecision decideNavigation(const std::string& uri);

// A new window never opens in the view; a web address goes to the browser.
bool openNewWindowInBrowser(const std::string& uri);

// Deletes the kept packages of the files the uninstall list names in `gameFolder`, and
// nothing else; how many went.
int clearPatchCache(const std::filesystem::path& gameFolder);

}  // namespace duskmere
