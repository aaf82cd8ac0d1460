/*
 * Tests the web view host's helpers: turning a page folder into a file address with reserved bytes
 * escaped, deciding which navigations load in place or go to the browser, writing the page files
 * out, dropping plain-http pictures from a release page's policy, and removing patch packages
 * named after the files a game's list holds. Each test builds its own files in a fresh temporary
 * folder, so no state is shared between tests. The extraction tests give extractUiFiles a lookup
 * over a map, which lets one test drop, empty or block single files and see which fail.
 */
#include "ui/web_view_host.h"

#include <gtest/gtest.h>

#include <map>

#include "support/temp_folder.h"
#if DUSKMERE_HAVE_EMBEDDED_PAGE
#include "platform/resources.h"
#endif

namespace duskmere {
namespace {

namespace fs = std::filesystem;

// The expected base is the temporary root as written, unescaped, so the test relies on that root
// holding no byte that needs escaping.
TEST(PageUrlTest, EscapesEveryByteAnAddressReserves) {
  test::TempFolder root;
  const std::string base = "file://" + root.path().string();
  // This folder is never created on disk; its space shows the fallback address is escaped too, as
  // %20.
  const fs::path exeFolder = root / "opt/Duskmere Launcher";
  // Nothing extracted yet: the copy beside the launcher, unchecked.
  EXPECT_EQ(pageUrl(root / "nothing here", exeFolder),
            base + "/opt/Duskmere%20Launcher/ui/launcher.html");
  // Escaping works byte by byte on the raw path: the two UTF-8 bytes of é become %C3%A9, the lone
  // byte 0xE9 becomes %E9, and "=" is kept as it is.
  const struct {
    const char* folder;
    const char* escaped;
  } cases[] = {
      // "#" would start a fragment, "?" a query and "%" an escape of its own.
      {"My Data/Duskmere #1 ?x=100%", "My%20Data/Duskmere%20%231%20%3Fx=100%25"},
      {"Donn\u00e9es", "Donn%C3%A9es"},
      {"caf\xe9", "caf%E9"},  // not UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    // Writing launcher.html under uiRoot makes the extracted copy exist, so pageUrl picks it over
    // the copy in exeFolder.
    const fs::path uiRoot = root / c.folder / "app";
    test::writeFile(uiRoot / "ui/launcher.html", "<html></html>");
    EXPECT_EQ(pageUrl(uiRoot, exeFolder), base + "/" + c.escaped + "/app/ui/launcher.html");
  }
}

// Only the exact lower-case schemes file: and about: load in place, and only lower-case http and
// https go to the browser; upper-case forms, script, data and mail addresses and the empty string
// are neither loaded nor opened.
TEST(NavigationPolicyTest, OnlyLocalPagesLoad) {
  struct Case {
    std::string uri;
    bool proceed;
    bool openInBrowser;
  };
  const std::vector<Case> cases = {
      {"file:///home/ana/.local/share/Duskmere/app/ui/launcher.html", true, false},
      {"file://", true, false},
      {"about:blank", true, false},
      {"https://duskmere.example/news", false, true},
      {"http://duskmere.example", false, true},
      {"HTTPS://duskmere.example", false, false},
      {"File:///etc/passwd", false, false},
      {"ABOUT:blank", false, false},
      {"javascript:alert(1)", false, false},
      {"data:text/html,hi", false, false},
      {"mailto:support@duskmere.example", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    const NavigationDecision decision = decideNavigation(c.uri);
    EXPECT_EQ(decision.proceed, c.proceed) << c.uri;
    EXPECT_EQ(decision.openInBrowser, c.openInBrowser) << c.uri;
    // A new window never opens; the same web addresses go to the browser.
    EXPECT_EQ(openNewWindowInBrowser(c.uri), c.openInBrowser && !c.proceed) << c.uri;
  }
}

// Every name in kUiFiles maps to its own content, so a file written from the wrong resource would
// show in the read-back.
TEST(ExtractUiFilesTest, WritesEveryFileAndReportsGaps) {
  test::TempFolder root;
  std::map<std::string, std::string> resources;
  for (std::string_view path : kUiFiles)
    resources[std::string(path)] = "bytes of " + std::string(path);
  // Returning nullopt for an absent key is what lets a missing resource be told apart from an
  // empty one.
  const ResourceLookup lookup = [&](const std::string& path) -> std::optional<std::string> {
    const auto found = resources.find(path);
    if (found == resources.end())
      return std::nullopt;
    return found->second;
  };
  // An edited page is rewritten; files not in the table stay.
  test::writeFile(root / "app/ui/launcher.html", "edited by hand and much longer than before");
  test::writeFile(root / "app/ui/notes.txt", "mine");
  // The hand-edited launcher.html is longer than its resource, so it must be replaced whole;
  // overwriting in place would leave its tail and fail the read-back.
  EXPECT_TRUE(extractUiFiles(root / "app", lookup));
  for (std::string_view path : kUiFiles)
    EXPECT_EQ(test::readFile(root / "app" / path), "bytes of " + std::string(path));
  EXPECT_EQ(test::readFile(root / "app/ui/notes.txt"), "mine");

  // A missing resource, an empty one and an unwritable destination each fail only themselves.
  resources.erase("ui/assets/bg.jpg");
  resources["ui/assets/logo.png"] = "";
  fs::remove(root / "app/feeds-samples/news.json");
  // A directory under the same name as news.json makes that one destination unwritable.
  fs::create_directories(root / "app/feeds-samples/news.json");
  fs::remove(root / "app/ui/launcher.html");
  // False because of the three failures, yet the deleted launcher.html and the other files are
  // still written.
  EXPECT_FALSE(extractUiFiles(root / "app", lookup));
  EXPECT_EQ(test::readFile(root / "app/ui/launcher.html"), "bytes of ui/launcher.html");
  EXPECT_EQ(test::readFile(root / "app/feeds-samples/season.json"),
            "bytes of feeds-samples/season.json");
}

#if DUSKMERE_HAVE_EMBEDDED_PAGE
// Runs extraction against the real embedded resources, so any name in kUiFiles the build lacks
// makes it fail.
TEST(ExtractUiFilesTest, TheEmbeddedPageIsComplete) {
  test::TempFolder root;
  EXPECT_TRUE(extractUiFiles(root / "app", platform::embeddedResource));
  EXPECT_NE(test::readFile(root / "app/ui/launcher.html").find("LauncherUI"), std::string::npos);
  // The page a release build writes takes pictures over https only.
  EXPECT_TRUE(extractUiFiles(root / "release", platform::embeddedResource, false));
  const std::string page = test::readFile(root / "release/ui/launcher.html");
  EXPECT_NE(page.find("img-src file: data: https:;"), std::string::npos);
  // Searching for "http:;" rather than "http:" keeps the surviving "https:;" from matching.
  EXPECT_EQ(page.find("http:;"), std::string::npos);
}
#endif

// The lookup serves the given policy for launcher.html and "x" for every other file; the third
// argument true keeps the page byte for byte, false drops the plain "http:" source from img-src.
TEST(ExtractUiFilesTest, OnlyADevelopmentBuildsPageTakesPicturesOverPlainHttp) {
  std::string page =
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "img-src file: data: https: http:; connect-src 'none'\">";
  const auto lookup = [&](const std::string& path) -> std::optional<std::string> {
    return path == "ui/launcher.html" ? page : std::string("x");
  };
  test::TempFolder root;
  EXPECT_TRUE(extractUiFiles(root / "development", lookup, true));
  EXPECT_EQ(test::readFile(root / "development/ui/launcher.html"), page);
  EXPECT_TRUE(extractUiFiles(root / "release", lookup, false));
  EXPECT_EQ(test::readFile(root / "release/ui/launcher.html"),
            "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
            "img-src file: data: https:; connect-src 'none'\">");
  EXPECT_EQ(withoutHttpPictures("img-src http://cdn.example https: http:\""), "img-src https:\"");
}

// Five files are expected to go: the ".gz" beside each listed name, plus a.1.gz for the listed a;
// a.gz is kept because it is itself listed, although it is also a with ".gz" added. Lines in
// unins.ini may end in LF or CRLF.
TEST(ClearPatchCacheTest, RemovesOnlyTheWorkingNamesOfListedFiles) {
  test::TempFolder root;
  const fs::path game = root / "game";
  // Listed: a game file that is itself gzip, and one whose package name is another listed name.
  test::writeFile(game / "unins.ini", "Duskmere.exe\r\ndata/items.pak\ndata/pack.gz\na\na.gz\n");
  for (const char* name : {"Duskmere.exe", "data/items.pak", "data/pack.gz", "a", "a.gz"})
    test::writeFile(game / name, "listed");
  for (const char* name :
       {"Duskmere.exe.gz", "data/items.pak.gz", "data/pack.gz.gz", "a.1.gz", "a.gz.gz"})
    test::writeFile(game / name, "package");
  // The player's own archives beside and below the game.
  for (const char* name : {"saves/slot1.sav.gz", "Photos/holiday.tar.gz", "b.gz", "data/c.gz"})
    test::writeFile(game / name, "mine");
  // A directory with a package-like name must survive; only files are removed.
  fs::create_directories(game / "folder.gz");

  EXPECT_EQ(clearPatchCache(game), 5);
  for (const char* gone :
       {"Duskmere.exe.gz", "data/items.pak.gz", "data/pack.gz.gz", "a.1.gz", "a.gz.gz"})
    EXPECT_FALSE(fs::exists(game / gone)) << gone;
  for (const char* kept : {"Duskmere.exe", "data/items.pak", "data/pack.gz", "a", "a.gz"})
    EXPECT_EQ(test::readFile(game / kept), "listed") << kept;
  for (const char* kept : {"saves/slot1.sav.gz", "Photos/holiday.tar.gz", "b.gz", "data/c.gz"})
    EXPECT_EQ(test::readFile(game / kept), "mine") << kept;
  EXPECT_TRUE(fs::is_directory(game / "folder.gz"));
  // A second run finds nothing left and returns 0, as does a game folder that does not exist.
  EXPECT_EQ(clearPatchCache(game), 0);
  EXPECT_EQ(clearPatchCache(root / "missing"), 0);
}

// A name climbing out with ".." and a name whose ".gz" form is a directory both leave their files
// in place and count nothing.
TEST(ClearPatchCacheTest, AListThatLeavesTheFolderOrNamesAFolderRemovesNothingThere) {
  test::TempFolder root;
  const fs::path game = root / "game";
  test::writeFile(root / "outside.gz", "mine");
  test::writeFile(game / "unins.ini", "../outside\nmaps\n");
  fs::create_directories(game / "maps.gz");
  test::writeFile(game / "maps.gz/keep", "mine");
  EXPECT_EQ(clearPatchCache(game), 0);
  EXPECT_TRUE(fs::exists(root / "outside.gz"));
  EXPECT_TRUE(fs::exists(game / "maps.gz/keep"));
}

}  // namespace
}  // namespace duskmere
