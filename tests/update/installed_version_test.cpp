/*
 * These tests check the helpers behind the folder's version file ostrel.ini, the uninstall list
 * unins.ini and the size of the files that list names. Reading and writing the version number,
 * appending manifest paths to the list, and summing listed file sizes are each tested in turn.
 * Every case gets its own temporary folder, so no case sees another's files.
 */
#include "update/installed_version.h"

#include <gtest/gtest.h>

#include <optional>

#include "support/temp_folder.h"

namespace duskmere {
namespace {

TEST(InstalledVersionTest, ReadsTheVersionFileWithTheDocumentNumberRule) {
  // Leading blanks are skipped, and parsing stops at the first non-digit. A missing file, empty
  // text and text with no digits all read as 0. 99999999999 is beyond 2147483647, so it also reads
  // as 0, while a minus sign is kept.
  const std::pair<std::optional<std::string>, std::int32_t> cases[] = {
      {std::nullopt, 0},   {"", 0},    {"57", 57}, {" 57\r\n", 57},
      {"57 trailing", 57}, {"abc", 0}, {"-3", -3}, {"99999999999", 0},
  };
  for (const auto& [contents, expected] : cases) {
    SCOPED_TRACE(contents.value_or("<no file>"));
    test::TempFolder game;
    if (contents)
      test::writeFile(game / "ostrel.ini", *contents);
    EXPECT_EQ(readInstalledVersion(game.path()), expected);
  }
}

TEST(InstalledVersionTest, WritingReplacesTheWholeFile) {
  test::TempFolder game;
  test::writeFile(game / "ostrel.ini", "12345 and more text");
  EXPECT_TRUE(writeInstalledVersion(game.path(), 57));
  EXPECT_EQ(test::readFile(game / "ostrel.ini"), "57");
  EXPECT_TRUE(writeInstalledVersion(game.path(), 0));
  EXPECT_EQ(test::readFile(game / "ostrel.ini"), "0");
  // A missing folder makes the write return false rather than create the folder.
  EXPECT_FALSE(writeInstalledVersion(game / "no such folder", 57));
}

// Only the path of each entry is set here; the other FileEntry fields stay default.
FileManifest listOf(const std::vector<std::string>& paths) {
  FileManifest manifest;
  for (const std::string& path : paths) {
    FileEntry entry;
    entry.path = path;
    manifest.push_back(entry);
  }
  return manifest;
}

TEST(InstalledVersionTest, TheUninstallListGainsOnlyPathsItDoesNotHoldYet) {
  struct ListCase {
    const char* name;
    std::optional<std::string> before;
    std::vector<std::string> listed;
    std::string after;
  };
  // Existing lines keep their bytes, including CR, and each new path is appended with a bare LF. A
  // missing final LF is added before the first new path. When nothing is new, the file is left
  // byte for byte.
  const ListCase cases[] = {
      {"a new list", std::nullopt, {"Duskmere.exe", "data/a.pak"}, "Duskmere.exe\ndata/a.pak\n"},
      {"known paths are not repeated",
       "Duskmere.exe\ndata/a.pak\n",
       {"data/a.pak", "data/new.pak", "Duskmere.exe"},
       "Duskmere.exe\ndata/a.pak\ndata/new.pak\n"},
      {"a last line without its line feed",
       "Duskmere.exe",
       {"data/a.pak"},
       "Duskmere.exe\ndata/a.pak\n"},
      {"lines ending in CRLF count as the same paths",
       "Duskmere.exe\r\ndata/a.pak\r\n",
       {"data/a.pak", "readme.txt"},
       "Duskmere.exe\r\ndata/a.pak\r\nreadme.txt\n"},
      {"a list naming a path twice adds it once", std::nullopt, {"a", "b", "a"}, "a\nb\n"},
      {"nothing new leaves the file alone", "a\nb", {"b", "a"}, "a\nb"},
  };
  for (const ListCase& item : cases) {
    SCOPED_TRACE(item.name);
    test::TempFolder game;
    if (item.before)
      test::writeFile(game / "unins.ini", *item.before);
    EXPECT_TRUE(recordInstalledPaths(game.path(), listOf(item.listed)));
    EXPECT_EQ(test::readFile(game / "unins.ini"), item.after);
  }
}

TEST(InstalledVersionTest, TheInstalledSizeCountsEachListedFileThatIsThereOnce) {
  test::TempFolder root;
  const std::filesystem::path game = root / "Duskmere";
  std::filesystem::create_directories(game / "data");
  std::filesystem::create_directories(game / "screenshot");
  test::writeFile(game / "Duskmere.exe", std::string(1000, 'x'));
  test::writeFile(game / "data/a.pak", std::string(300, 'a'));
  test::writeFile(game / "screenshot/mine.png", std::string(7000, 'p'));
  test::writeFile(root / "outside.bin", std::string(5000, 'o'));
  // Without unins.ini the size is 0, even though the folder holds 1000 + 300 + 7000 = 8300 bytes.
  EXPECT_EQ(installedSizeOf(game), 0);
  // A file gone since, a path leaving the folder, a folder, and one file named two ways.
  test::writeFile(game / "unins.ini",
                  "Duskmere.exe\r\ndata/a.pak\ndata\\a.pak\ndata/gone.pak\n../outside.bin\ndata\n");
  // The total is 1000 + 300: data\a.pak counts once with data/a.pak. The gone, outside and folder
  // entries add nothing, and the unlisted screenshot is not counted.
  EXPECT_EQ(installedSizeOf(game), 1300);
}

}  // namespace
}  // namespace duskmere
