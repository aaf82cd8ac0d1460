// The Windows backend under the real system calls (Wine in CI): what the portable code relies
// on from each service.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "config/path_text.h"
#include "platform/files.h"
#include "platform/flush.h"
#include "platform/guarded_files.h"
#include "platform/ini.h"
#include "platform/process.h"
#include "platform/random.h"
#include "platform/system_info.h"

namespace duskmere::platform {
namespace {

// A fresh folder under the system's temporary folder, removed with what it holds.
class Folder {
 public:
  Folder() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("duskmere-test-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~Folder() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string contents(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), {}};
}

TEST(Win32Ini, KeepsValuesAndOtherLinesThroughTheProfileFunctions) {
  Folder folder;
  const auto file = folder.path() / "settings.ini";
  IniDocument document;
  setIniString(document, "launcher", "gamePath", "C:\\Spiele\\Dämmerung ö");
  setIniString(document, "launcher", "language", "de");
  ASSERT_TRUE(writeIniFile(file, document));

  // A second write changes one key in place and leaves the rest.
  auto reread = readIniFile(file);
  EXPECT_EQ(iniString(reread, "LAUNCHER", "GamePath", ""), "C:\\Spiele\\Dämmerung ö");
  setIniString(reread, "launcher", "language", "en");
  setIniString(reread, "telemetry", "installId", "ABC");
  ASSERT_TRUE(writeIniFile(file, reread));

  const auto last = readIniFile(file);
  EXPECT_EQ(iniString(last, "launcher", "gamePath", ""), "C:\\Spiele\\Dämmerung ö");
  EXPECT_EQ(iniString(last, "launcher", "language", ""), "en");
  EXPECT_EQ(iniString(last, "telemetry", "installId", ""), "ABC");
  EXPECT_EQ(iniString(last, "telemetry", "missing", "fallback"), "fallback");
}

TEST(Win32Ini, AMissingFileReadsAsEmpty) {
  Folder folder;
  EXPECT_TRUE(readIniFile(folder.path() / "none.ini").lines.empty());
}

TEST(Win32Files, FileTestsAndKnownFolders) {
  Folder folder;
  std::ofstream(folder.path() / "a.txt") << "x";
  EXPECT_TRUE(isFile(folder.path() / "a.txt"));
  EXPECT_FALSE(isFile(folder.path()));
  EXPECT_TRUE(pathExists(folder.path()));
  EXPECT_FALSE(pathExists(folder.path() / "none"));
  EXPECT_TRUE(createDirectory(folder.path() / "sub"));
  EXPECT_FALSE(createDirectory(folder.path() / "sub"));
  EXPECT_TRUE(freeBytesForCaller(folder.path()).has_value());

  const auto local = knownFolder(KnownFolder::LocalAppData);
  ASSERT_TRUE(local.has_value());
  EXPECT_TRUE(std::filesystem::is_directory(*local));
  EXPECT_EQ(executablePath().extension(), ".exe");
}

TEST(Win32GuardedFiles, CreateWriteReadAndReplaceAtStart) {
  Folder folder;
  const auto file = folder.path() / "package.gz";
  std::ofstream(file) << "stale";
  {
    auto stream = streamOf(createFreshFile(file), "wb");
    ASSERT_TRUE(stream);
    std::fputs("0123456789", stream.get());
  }
  EXPECT_EQ(contents(file), "0123456789");
  EXPECT_EQ(regularFileSize(file), 10);
  EXPECT_EQ(entryKindAt(file), EntryKind::File);
  EXPECT_EQ(entryKindAt(folder.path()), EntryKind::Folder);
  EXPECT_EQ(entryKindAt(folder.path() / "none"), EntryKind::None);

  {
    const auto opened = openOrCreateRegularFile(file);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(writeAtStart(opened, "AB"));
  }
  EXPECT_EQ(contents(file), "AB23456789");

  {
    const auto reading = openRegularFile(file, FileAccess::Read);
    ASSERT_TRUE(reading);
    char buffer[32];
    EXPECT_EQ(readSome(reading, buffer, sizeof buffer), 10);
    EXPECT_EQ(readSome(reading, buffer, sizeof buffer), 0);
  }

  // A folder is never opened as a file. A file is removed once nothing holds it open.
  EXPECT_FALSE(openRegularFile(folder.path(), FileAccess::Read));
  EXPECT_TRUE(removeUnlessFolder(file));
  EXPECT_FALSE(pathExists(file));
}

// A plain std::string becomes a path in the narrow code page here, not as UTF-8.
TEST(Win32Paths, Utf8TextBecomesThePathItNamesAndBack) {
  const std::string name = "D\xc3\xa4mmerung \xe4\xb8\xad";
  EXPECT_EQ(pathFromUtf8(name).wstring(), L"D\u00e4mmerung \u4e2d");
  EXPECT_EQ(utf8Of(pathFromUtf8(name)), name);

  Folder folder;
  const auto file = fileInFolder(folder.path() / pathFromUtf8(name), "/ostrel.ini");
  ASSERT_TRUE(createDirectory(file.parent_path()));
  ASSERT_TRUE(streamOf(createFreshFile(file), "wb"));
  EXPECT_TRUE(std::filesystem::exists(folder.path() / L"D\u00e4mmerung \u4e2d" / L"ostrel.ini"));
}

// Beyond 260 characters the files the engine makes open, grow, flush and go through the
// prefixed form.
TEST(Win32GuardedFiles, PathsLongerThanTheOldLimitWork) {
  Folder folder;
  auto deep = folder.path();
  while (deep.native().size() < 300) {
    deep /= std::string(40, 'd');
    ASSERT_TRUE(createDirectory(deep)) << deep.string();
  }
  const auto file = deep / "data.pak";
  {
    auto stream = streamOf(createFreshFile(file), "wb");
    ASSERT_TRUE(stream);
    std::fputs("long", stream.get());
  }
  EXPECT_EQ(regularFileSize(file), 4);
  EXPECT_EQ(entryKindAt(file), EntryKind::File);
  EXPECT_FALSE(flushToDisk(file));
  EXPECT_TRUE(openRegularFile(file, FileAccess::Read));
  EXPECT_TRUE(isFile(file));
  EXPECT_TRUE(removeUnlessFolder(file));
  EXPECT_EQ(entryKindAt(file), EntryKind::None);
}

TEST(Win32GuardedFiles, AFolderIsLockedOnceAndFreedWithItsLock) {
  Folder folder;
  {
    const auto first = tryLockFolder(folder.path());
    ASSERT_TRUE(first.held());
    const auto second = tryLockFolder(folder.path());
    EXPECT_FALSE(second.held());
    EXPECT_TRUE(second.heldElsewhere());
  }
  EXPECT_TRUE(tryLockFolder(folder.path()).held());

  // The lock file is hidden from the player, as the system's own tool reports it.
  const auto started = startProcess(
      {"cmd.exe", {"/c", "attrib .duskmere_update.lock > attributes.txt"}}, folder.path());
  ASSERT_TRUE(started.has_value());
  EXPECT_EQ(waitForProcess(*started), 0);
  const std::string listed = contents(folder.path() / "attributes.txt");
  EXPECT_NE(listed.substr(0, listed.find(":\\")).find('H'), std::string::npos) << listed;
}

// A file another program holds open cannot be replaced: that reads as in use, and once it is
// closed the replacement goes through.
TEST(Win32GuardedFiles, AReplacementOfAHeldFileIsInUseNotForbidden) {
  Folder folder;
  const auto target = folder.path() / "Duskmere.exe";
  const auto fresh = folder.path() / "Duskmere.exe.inflating";
  std::ofstream(target) << "old";
  std::ofstream(fresh) << "new";
  for (const bool othersMayRead : {true, false}) {
    const FileDescriptor held = openHeldFile(target, othersMayRead);
    ASSERT_TRUE(held);
    EXPECT_EQ(replaceFile(fresh, target), std::errc::device_or_resource_busy);
    EXPECT_EQ(contents(fresh), "new");
  }
  EXPECT_EQ(contents(target), "old");

  EXPECT_FALSE(replaceFile(fresh, target));
  EXPECT_EQ(contents(target), "new");
  EXPECT_FALSE(pathExists(fresh));
}

TEST(Win32Files, FileUrlsNameTheFileWithEveryReservedByteEscaped) {
  const struct {
    std::filesystem::path path;
    std::string url;
  } cases[] = {
      {L"C:\\Games\\D\u00e4mmerung 1#2%.html", "file:///C:/Games/D%C3%A4mmerung%201%232%25.html"},
      {L"c:\\a\\..\\b\\index.html", "file:///c:/b/index.html"},
      {L"\\\\server\\share\\a b\\p?q", "file://server/share/a%20b/p%3Fq"},
      {L"\\\\?\\C:\\long\\x", "file:///C:/long/x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fileUrl(c.path), c.url) << c.path.string();
  // A relative path is taken from the current folder.
  const std::string current = fileUrl(std::filesystem::current_path());
  EXPECT_EQ(fileUrl("page.html"), current + "/page.html");
}

TEST(Win32Process, StartsInTheFolderWithTheEnvironmentAndReturnsTheExitCode) {
  Folder folder;
  // cmd.exe writes where it runs, what it was given, and exits with a code of its choosing.
  const auto started = startProcess({"cmd.exe",
                                     {"/c", "echo %DUSKMERE_TEST_VALUE%> out.txt& exit 7"},
                                     {{"DUSKMERE_TEST_VALUE", "a b"}}},
                                    folder.path());
  ASSERT_TRUE(started.has_value());
  EXPECT_EQ(waitForProcess(*started), 7);
  EXPECT_EQ(waitForProcess(*started), std::nullopt);  // waited for once only
  EXPECT_EQ(contents(folder.path() / "out.txt"), "a b\r\n");

  EXPECT_FALSE(startProcess({folder.path() / "missing.exe", {}}, folder.path()).has_value());
}

TEST(Win32System, RandomBytesAndVersionText) {
  const auto a = randomGuidBytes();
  const auto b = randomGuidBytes();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(osVersionText().rfind("Windows ", 0), 0u) << osVersionText();
  EXPECT_STREQ(platformName(), "windows");
}

}  // namespace
}  // namespace duskmere::platform
