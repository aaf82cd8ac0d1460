/*
 * Tests the duskmere-publish tool from outside. Each test runs the built tool through the shell
 * with the development key, then checks what it wrote with independent tools (openssl for
 * signatures, gzip and sha256sum for packages, zstd for patches) and with the launcher's own
 * parsers. PublishTest's SetUp derives the public key from the private key and writes a small game
 * folder. publish and publishFiles build the command lines, and expectVerified checks a document
 * against its .sig neighbour. PublishDeltaTest adds helpers that publish numbered versions, edit
 * the large file in place and take digests, for tests of the patch list.
 */
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "config/constants.h"
#include "config/launcher_build_stamp.h"
#include "duskmere-publish/publishing.h"
#include "support/temp_folder.h"
#include "update/delta_list.h"
#include "update/file_manifest.h"
#include "update/version_manifest.h"

namespace duskmere {
namespace {

namespace fs = std::filesystem;

// Captured result: exit code (-1 if the command did not exit normally) and both streams as whole
// text.
struct CommandRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs a shell command with its output and error streams captured in files of `scratch`.
CommandRun run(const fs::path& scratch, const std::string& command) {
  // Both capture files are overwritten by each call, so a result is read back before the next
  // command runs.
  const auto out = scratch / "command.out";
  const auto err = scratch / "command.err";
  const int status =
      std::system((command + " >'" + out.string() + "' 2>'" + err.string() + "'").c_str());
  // WIFEXITED is false when a signal ended the command, and that case reports -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, test::readFile(out), test::readFile(err)};
}

std::string shellQuoted(const fs::path& path) {
  // Wraps a path in single quotes, so a name with a space such as "hollow crown.map" reaches the
  // command as one argument.
  return "'" + path.string() + "'";
}

std::string tool() {
  return DUSKMERE_PUBLISH_TOOL;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream input(text);
  for (std::string line; std::getline(input, line);)
    lines.push_back(line);
  return lines;
}

// Splits at each separator, so two separators in a row give an empty piece and a field index
// counts every separator.
std::vector<std::string> split(const std::string& line, char separator) {
  std::vector<std::string> pieces;
  std::istringstream input(line);
  for (std::string piece; std::getline(input, piece, separator);)
    pieces.push_back(piece);
  return pieces;
}

class PublishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipped, not failed, when the build names no development key file.
    if (std::string(DUSKMERE_DEV_PRIVATE_KEY_FILE).empty())
      GTEST_SKIP() << "a release build has no development key";
    // openssl writes the public half of the key to public.pem, which every signature check uses.
    ASSERT_EQ(run(scratch.path(), "openssl pkey -in " + shellQuoted(key) + " -pubout -out " +
                                      shellQuoted(publicKey))
                  .exitCode,
              0);
    // A small game: nested folders, an empty file, a name with a space, and a file of several
    // 64 KiB blocks.
    test::writeFile(game / "Duskmere.exe", "MZ the game");
    // 5000 bytes in a folder two levels deep, under a name with a space.
    test::writeFile(game / "data" / "maps" / "hollow crown.map", std::string(5000, 'm'));
    test::writeFile(game / "data" / "empty.pak", "");
    std::string large(300'000, '\0');
    // Each byte is computed from its index, so every run writes the same 300000 bytes, spanning
    // several 64 KiB blocks.
    for (std::size_t i = 0; i < large.size(); ++i)
      large[i] = char((i * 2654435761u) >> 13);
    test::writeFile(game / "data" / "large.bin", large);
    test::writeFile(game / "UserData" / "config.exe", "config");
  }

  // Runs a command that must succeed and returns its stdout; a failure is reported with the
  // command and its stderr, but the test goes on.
  std::string shell(const std::string& command) {
    const auto result = run(scratch.path(), command);
    EXPECT_EQ(result.exitCode, 0) << command << "\n" << result.err;
    return result.out;
  }
  void expectVerified(const fs::path& document) {
    // The signature is the document's path with its extension replaced by .sig, e.g. checksums.txt
    // becomes checksums.sig.
    auto signature = document;
    signature.replace_extension(".sig");
    // openssl prints exactly "Verified OK" and a newline when the signature matches the public
    // key.
    EXPECT_EQ(shell("openssl dgst -sha256 -verify " + shellQuoted(publicKey) + " -signature " +
                    shellQuoted(signature) + " " + shellQuoted(document)),
              "Verified OK\n")
        << document;
  }
  CommandRun publish(const std::string& arguments) {
    return run(scratch.path(), shellQuoted(tool()) + " " + arguments);
  }
  // Publishes the game folder as version 57 into `root`, with `extra` adding options such as
  // --base; a clean run must leave stderr empty.
  std::string publishFiles(const fs::path& root, const std::string& extra = "") {
    const auto result =
        publish("files --key " + shellQuoted(key) + " --source " + shellQuoted(game) + " --out " +
                shellQuoted(root) + " --version 57 " + extra);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    return result.out;
  }

  test::TempFolder scratch;
  const fs::path key = DUSKMERE_DEV_PRIVATE_KEY_FILE;
  const fs::path publicKey = scratch / "public.pem";
  const fs::path game = scratch / "game";
  const fs::path root = scratch / "autopatcher";
};

TEST_F(PublishTest, FilesWritesASignedListOfGzipPackagesThatIndependentToolsConfirm) {
  const auto summary = publishFiles(root);
  // 11 + 5000 + 0 + 300000 + 6 = 305017 bytes over five files.
  EXPECT_NE(summary.find("5 files, 305017 bytes"), std::string::npos) << summary;

  const auto listFile = root / "57" / "checksums.txt";
  expectVerified(listFile);
  const auto lines = linesOf(test::readFile(listFile));
  std::vector<std::string> paths;
  for (const auto& line : lines) {
    const auto pieces = split(line, '\t');
    // Each list line has five tab-separated fields: path, original size, package size, CRC and
    // package SHA-256.
    ASSERT_EQ(pieces.size(), 5u) << line;
    const auto& path = pieces[0];
    paths.push_back(path);
    const auto original = game / path;
    // A file's package is its path plus .gz, under 57/files.
    const auto package = root / "57" / "files" / (path + ".gz");
    EXPECT_EQ(std::stoll(pieces[1]), std::int64_t(fs::file_size(original))) << path;
    EXPECT_EQ(std::stoll(pieces[2]), std::int64_t(fs::file_size(package))) << path;
    // gzip checks the stored CRC with its own code while it inflates; -lv shows that CRC.
    EXPECT_EQ(shell("gzip -dc " + shellQuoted(package)), test::readFile(original)) << path;
    const auto listing = linesOf(shell("gzip -lv " + shellQuoted(package)));
    ASSERT_EQ(listing.size(), 2u);
    // The CRC is the second space-separated field of gzip's data line, printed in lowercase hex,
    // while the list stores it in upper case.
    std::string crc = split(listing[1], ' ')[1];
    for (auto& c : crc)
      c = char(std::toupper(c));
    EXPECT_EQ(pieces[3], crc) << path;
    // The SHA-256 in the list is that of the compressed package, not of the original file.
    EXPECT_EQ(split(shell("sha256sum " + shellQuoted(package)), ' ')[0], pieces[4]) << path;
  }
  // The expected order is byte order, which puts upper-case names before lower-case ones.
  EXPECT_EQ(paths,
            (std::vector<std::string>{"Duskmere.exe", "UserData/config.exe", "data/empty.pak",
                                      "data/large.bin", "data/maps/hollow crown.map"}));

  // The launcher reads the list and finds the source folder current.
  auto manifest = parseFileManifest(test::readFile(listFile));
  ASSERT_EQ(manifest.size(), 5u);
  RunProgress progress;
  // The launcher's scan of the source folder against the list finds nothing to fetch and nothing
  // locked.
  const auto scan = scanLocalFiles(manifest, game, progress);
  EXPECT_EQ(scan.needCount, 0);
  EXPECT_EQ(scan.lockedCount, 0);
}

TEST_F(PublishTest, TheSameInputGivesTheSameBytes) {
  const auto first = scratch / "first";
  const auto second = scratch / "second";
  // The same folder is published twice, into separate roots, and the two are compared byte for
  // byte.
  publishFiles(first);
  // Another modification time must not matter either.
  fs::last_write_time(game / "Duskmere.exe",
                      fs::file_time_type::clock::now() - std::chrono::hours(50));
  publishFiles(second);
  // "same" is printed only if diff -r exits 0, which it does only when the trees match.
  EXPECT_EQ(shell("diff -r " + shellQuoted(first) + " " + shellQuoted(second) + " && echo same"),
            "same\n");
  // Fixed header: no name, modification time 0.
  const auto package = test::readFile(first / "57" / "files" / "Duskmere.exe.gz");
  // The package must be at least ten bytes long before its first eight are compared with the
  // expected header.
  ASSERT_GE(package.size(), 10u);
  EXPECT_EQ(package.substr(0, 8), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8));
}

TEST_F(PublishTest, BaseGoesUnderTheBaseFolder) {
  // --base moves the whole version under root/base, leaving no root/57.
  publishFiles(root, "--base");
  expectVerified(root / "base" / "57" / "checksums.txt");
  EXPECT_TRUE(fs::is_regular_file(root / "base" / "57" / "files" / "data" / "large.bin.gz"));
  EXPECT_FALSE(fs::exists(root / "57"));
}

TEST_F(PublishTest, LatestWritesTheVersionRecordForBothLaunchers) {
  const auto linuxLauncher = scratch / "DuskmereAutopatcher";
  const auto windowsLauncher = scratch / "DuskmereAutopatcher.exe";
  test::writeFile(linuxLauncher, "linux launcher " + launcherBuildStamp(213));
  test::writeFile(windowsLauncher, "windows launcher " + launcherBuildStamp(214));
  // Each launcher's stamp matches the number given for it on the command line, so the tool accepts
  // both.
  const auto result =
      publish("latest --key " + shellQuoted(key) + " --out " + shellQuoted(root) +
              " --game-version 57 --base-version 50 --launcher " + shellQuoted(linuxLauncher) +
              " --launcher-version 213 --windows-launcher " + shellQuoted(windowsLauncher) +
              " --windows-launcher-version 214");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const auto record = root / "latest.txt";
  expectVerified(record);
  const auto digest = [&](const fs::path& file) {
    return split(shell("sha256sum " + shellQuoted(file)), ' ')[0];
  };
  // launcher_size is the file's length: "windows launcher " (17 bytes) plus the stamp gives 43,
  // and "linux launcher " (15 bytes) plus a stamp of the same length gives 41. The unsuffixed keys
  // hold the Windows launcher and the _linux keys the Linux one.
  EXPECT_EQ(test::readFile(record),
            "game_version=57\nbase_version=50\nlauncher_version=214\n"
            "launcher_checksum=" +
                digest(windowsLauncher) +
                "\nlauncher_size=43\nlauncher_version_linux=213\n"
                "launcher_checksum_linux=" +
                digest(linuxLauncher) + "\nlauncher_size_linux=41\n");
  // Both launcher files are also copied unchanged next to the record.
  EXPECT_EQ(test::readFile(root / "latest_ostrel_linux"), test::readFile(linuxLauncher));
  EXPECT_EQ(test::readFile(root / "latest_ostrel.exe"), test::readFile(windowsLauncher));

  VersionManifest manifest;
  // Here the parsed manifest reports the _linux values: 213, the Linux digest and 41 bytes.
  ASSERT_TRUE(parseVersionManifest(test::readFile(record), manifest));
  EXPECT_EQ(manifest.gameVersion, 57);
  EXPECT_EQ(manifest.baseVersion, 50);
  EXPECT_EQ(manifest.launcherVersion, 213);
  EXPECT_EQ(manifest.launcherChecksum, digest(linuxLauncher));
  EXPECT_EQ(manifest.launcherSize, 41);
}

// A launcher announced under another number than its own build would be offered to itself
// after every restart; the publisher reads the number from the file and refuses it.
TEST_F(PublishTest, ALauncherWhoseBuiltInNumberDiffersIsRefusedInOneLine) {
  const auto stamped = scratch / "launcher-212";
  // A file with a binary-looking start and the stamp for build 212 between NUL bytes.
  test::writeFile(stamped, std::string("\x7f"
                                       "ELF") +
                               '\0' + launcherBuildStamp(212) + '\0');
  const auto unstamped = scratch / "launcher-none";
  // Carries no number the tool accepts, as the no-number case expects.
  test::writeFile(unstamped, "#!/bin/sh\n# DuskmereLauncherBuild=\n");
  const auto twice = scratch / "launcher-twice";
  // Two stamps, for 212 and 213, in one file.
  test::writeFile(twice, launcherBuildStamp(212) + launcherBuildStamp(213));
  struct Case {
    const char* name;
    std::string options;
    std::string error;
  };
  const Case cases[] = {
      {"a higher number", "--launcher " + shellQuoted(stamped) + " --launcher-version 213",
       "launcher file " + stamped.string() + " is build 212, not 213 as --launcher-version says"},
      {"a lower number", "--launcher " + shellQuoted(stamped) + " --launcher-version 211",
       "launcher file " + stamped.string() + " is build 212, not 211 as --launcher-version says"},
      {"the Windows launcher",
       "--windows-launcher " + shellQuoted(stamped) + " --windows-launcher-version 213",
       "launcher file " + stamped.string() +
           " is build 212, not 213 as --windows-launcher-version says"},
      {"no number", "--launcher " + shellQuoted(unstamped) + " --launcher-version 213",
       "launcher file " + unstamped.string() +
           " carries no launcher build number; is it a Duskmere launcher?"},
      {"two numbers", "--launcher " + shellQuoted(twice) + " --launcher-version 213",
       "launcher file " + twice.string() + " carries more than one launcher build number"},
  };
  // Each refusal exits 1 with a single stderr line and writes neither the record nor the Linux
  // launcher copy.
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    const auto result = publish("latest --key " + shellQuoted(key) + " --out " + shellQuoted(root) +
                                " --game-version 57 " + item.options);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "duskmere-publish: " + item.error + "\n");
    EXPECT_FALSE(fs::exists(root / "latest.txt"));
    EXPECT_FALSE(fs::exists(root / "latest_ostrel_linux"));
  }
}

#ifdef DUSKMERE_LAUNCHER_EXE
// The real build carries its number where the publisher finds it.
TEST_F(PublishTest, TheBuiltLauncherIsPublishedOnlyUnderItsOwnNumber) {
  // Publishes the real launcher build under a given number.
  const auto latest = [&](std::int32_t version) {
    return publish("latest --key " + shellQuoted(key) + " --out " + shellQuoted(root) +
                   " --game-version 57 --launcher " + shellQuoted(DUSKMERE_LAUNCHER_EXE) +
                   " --launcher-version " + std::to_string(version));
  };
  // One above the built-in number is refused, and the message names the built-in number.
  const auto wrong = latest(kLauncherVersion + 1);
  EXPECT_EQ(wrong.exitCode, 1);
  EXPECT_NE(wrong.err.find("is build " + std::to_string(kLauncherVersion) + ", not"),
            std::string::npos)
      << wrong.err;
  const auto right = latest(kLauncherVersion);
  EXPECT_EQ(right.exitCode, 0) << right.err;
  VersionManifest manifest;
  ASSERT_TRUE(parseVersionManifest(test::readFile(root / "latest.txt"), manifest));
  EXPECT_EQ(manifest.launcherVersion, kLauncherVersion);
}
#endif

TEST_F(PublishTest, NewsIsPublishedByteForByte) {
  // Mixed \r\n and \n line ends must come through unchanged.
  const std::string text = "Hollow Crown season\r\nline 2\nline 3\nhttps://example.test/a\n";
  test::writeFile(scratch / "news-in.txt", text);
  const auto result = publish("news --key " + shellQuoted(key) + " --out " + shellQuoted(root) +
                              " --text " + shellQuoted(scratch / "news-in.txt"));
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(test::readFile(root / "news.txt"), text);
  expectVerified(root / "news.txt");
}

TEST_F(PublishTest, ProblemsGiveOneLineAndANonZeroExitAndWriteNothing) {
  test::writeFile(scratch / "not-a-key.pem", "just text\n");
  // A tab inside a file name, which the tab-separated list could not hold.
  test::writeFile(scratch / "bad-names" / "tab\tname", "x");
  // Names Windows cannot hold as players' files.
  const char* windowsNames[] = {"CON.txt",   "name.",       "name ",      "a<b",
                                "data/com1", "x/NUL/y.txt", "bell\a.txt", "clear\x1b[2J.txt"};
  // Two names that differ only in letter case.
  test::writeFile(scratch / "case-twins" / "a.txt", "x");
  test::writeFile(scratch / "case-twins" / "A.txt", "y");
  const auto source =
      " --source " + shellQuoted(game) + " --out " + shellQuoted(root) + " --version 57";
  // Each case is one command that must fail; `source` ends in --version 57, so appending x turns
  // it into 57x.
  const std::pair<const char*, std::string> cases[] = {
      {"missing key", "files --key " + shellQuoted(scratch / "none.pem") + source},
      {"not a key", "files --key " + shellQuoted(scratch / "not-a-key.pem") + source},
      {"missing folder", "files --key " + shellQuoted(key) + " --source " +
                             shellQuoted(scratch / "none") + " --out " + shellQuoted(root) +
                             " --version 57"},
      {"a name the list cannot hold", "files --key " + shellQuoted(key) + " --source " +
                                          shellQuoted(scratch / "bad-names") + " --out " +
                                          shellQuoted(root) + " --version 57"},
      {"files that differ only in case", "files --key " + shellQuoted(key) + " --source " +
                                             shellQuoted(scratch / "case-twins") + " --out " +
                                             shellQuoted(root) + " --version 57"},
      {"output inside the source", "files --key " + shellQuoted(key) + " --source " +
                                       shellQuoted(game) + " --out " + shellQuoted(game / "out") +
                                       " --version 57"},
      {"version 0", "files --key " + shellQuoted(key) + " --source " + shellQuoted(game) +
                        " --out " + shellQuoted(root) + " --version 0"},
      {"version not a number", "files --key " + shellQuoted(key) + source + "x"},
      {"missing launcher", "latest --key " + shellQuoted(key) + " --out " + shellQuoted(root) +
                               " --game-version 57 --launcher " + shellQuoted(scratch / "none") +
                               " --launcher-version 213"},
      {"missing news", "news --key " + shellQuoted(key) + " --out " + shellQuoted(root) +
                           " --text " + shellQuoted(scratch / "none.txt")},
      {"unknown option", "files --key " + shellQuoted(key) + source + " --verbose"},
      {"unknown command", "publish"},
      {"no command", ""},
  };
  // Copied into a vector so that the Windows-name cases can be appended.
  std::vector<std::pair<std::string, std::string>> allCases(std::begin(cases), std::end(cases));
  for (const char* name : windowsNames) {
    // The folder is numbered by the case count so far, 13 for the first name, so each bad name
    // gets its own folder. Each sits beside a valid fine.txt, which makes the bad name the only
    // problem.
    const auto folder = scratch / ("windows-" + std::to_string(allCases.size()));
    test::writeFile(folder / "fine.txt", "x");
    test::writeFile(folder / name, "x");
    allCases.emplace_back(std::string("Windows name ") + name,
                          "files --key " + shellQuoted(key) + " --source " + shellQuoted(folder) +
                              " --out " + shellQuoted(root) + " --version 57");
  }
  // Each failure must give a nonzero exit, empty stdout, exactly one stderr line starting with the
  // tool's name, and no output files.
  for (const auto& [what, arguments] : allCases) {
    const auto result = publish(arguments);
    EXPECT_NE(result.exitCode, 0) << what;
    EXPECT_EQ(result.out, "") << what;
    EXPECT_EQ(linesOf(result.err).size(), 1u) << what << ": " << result.err;
    EXPECT_EQ(result.err.rfind("duskmere-publish: ", 0), 0u) << what << ": " << result.err;
    // A refused name is quoted, but never as raw control characters on the terminal.
    EXPECT_TRUE(std::none_of(result.err.begin(), result.err.end() - 1, [](char c) {
      // Every byte but the last, which is the single line's closing newline, must be 0x20 or
      // above.
      return static_cast<unsigned char>(c) < 0x20;
    })) << what;
    // None of the files a successful run would write may exist, nor the out folder inside the
    // source.
    EXPECT_FALSE(fs::exists(root / "57" / "checksums.txt") || fs::exists(root / "latest.txt") ||
                 fs::exists(root / "news.txt") || fs::exists(game / "out"))
        << what;
  }
}

TEST_F(PublishTest, LatestNamesTheDigestsOfTheListsPublishedBeforeIt) {
  // Both the game list and the base list of version 57 are published before the record.
  publishFiles(root);
  publishFiles(root, "--base");
  const auto latest = [&](const std::string& baseVersion) {
    const auto result = publish("latest --key " + shellQuoted(key) + " --out " + shellQuoted(root) +
                                " --game-version 57 --base-version " + baseVersion);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    VersionManifest manifest;
    EXPECT_TRUE(parseVersionManifest(test::readFile(root / "latest.txt"), manifest));
    return manifest;
  };
  const auto digest = [&](const fs::path& file) {
    return split(shell("sha256sum " + shellQuoted(file)), ' ')[0];
  };
  // With base 57 published, the record carries the SHA-256 of each checksums.txt as it was
  // published.
  const auto both = latest("57");
  EXPECT_EQ(both.gameListDigest, digest(root / "57" / "checksums.txt"));
  EXPECT_EQ(both.baseListDigest, digest(root / "base" / "57" / "checksums.txt"));
  // A base package that is not published (yet) is named without a digest.
  const auto gameOnly = latest("50");
  // Base 50 was never published here, so only the base digest changes, to empty.
  EXPECT_EQ(gameOnly.gameListDigest, both.gameListDigest);
  EXPECT_EQ(gameOnly.baseListDigest, "");
  // An empty base digest leaves the base_list_sha256 key out altogether rather than writing it
  // empty.
  EXPECT_EQ(test::readFile(root / "latest.txt").find("base_list_sha256"), std::string::npos);
}

TEST_F(PublishTest, HelpExplainsEveryOption) {
  const auto result = publish("--help");
  EXPECT_EQ(result.exitCode, 0);
  // Each command and option must appear somewhere in the help text.
  for (const char* option :
       {"files", "latest", "news", "feeds", "--check", "--key", "--source", "--out", "--version",
        "--base", "--game-version", "--base-version", "--launcher", "--launcher-version",
        "--windows-launcher", "--windows-launcher-version", "--text", "--help", "--delta-from"})
    EXPECT_NE(result.out.find(option), std::string::npos) << option;
}

// Version 57 of the game with large.bin edited in a few places, a file changed outright, one
// added and the rest as in 56.
class PublishDeltaTest : public PublishTest {
 protected:
  // Publishes the current game folder as `version`, stopping the test on failure.
  void publishVersion(int version, const std::string& extra = "") {
    const auto result =
        publish("files --key " + shellQuoted(key) + " --source " + shellQuoted(game) + " --out " +
                shellQuoted(root) + " --version " + std::to_string(version) + " " + extra);
    ASSERT_EQ(result.exitCode, 0) << result.err;
  }
  // Overwrites 100 bytes with `mark` at offset 1000 and then every `every` bytes while the block
  // fits; with every = 40000 that is offsets 1000 to 281000, eight blocks.
  void editLarge(std::size_t every, char mark) {
    auto large = test::readFile(game / "data" / "large.bin");
    for (std::size_t at = 1000; at + 100 < large.size(); at += every)
      large.replace(at, 100, std::string(100, mark));
    test::writeFile(game / "data" / "large.bin", large);
  }
  // SHA-256 of a file, taken from the first field of sha256sum's output.
  std::string digest(const fs::path& file) {
    return split(shell("sha256sum " + shellQuoted(file)), ' ')[0];
  }
};

TEST_F(PublishDeltaTest, PatchesChangedFilesOnlyAndAnIndependentDecoderRebuildsThem) {
  publishVersion(56);
  const auto oldLarge = scratch / "large-56.bin";
  // Version 56's large.bin is kept aside as the base for the independent rebuild.
  fs::copy_file(game / "data" / "large.bin", oldLarge);
  editLarge(40'000, 'e');
  test::writeFile(game / "Duskmere.exe", "MZ the game, patched");
  test::writeFile(game / "data" / "new.pak", "new");
  // Version 57 asks for patches against 56.
  publishVersion(57, "--delta-from 56");

  const auto folder = root / "57";
  expectVerified(folder / "deltas.txt");
  // The patch list and both checksum lists are read with the launcher's parsers.
  const auto deltas = parseDeltaList(test::readFile(folder / "deltas.txt"));
  const auto oldList = parseFileManifest(test::readFile(root / "56" / "checksums.txt"));
  const auto newList = parseFileManifest(test::readFile(folder / "checksums.txt"));
  const auto listed = [](const FileManifest& list, const std::string& path) {
    // The match is dereferenced directly, so the path must be in the list.
    return *std::find_if(list.begin(), list.end(),
                         [&](const FileEntry& entry) { return entry.path == path; });
  };
  // Unchanged and new files get none; a patch is listed only when smaller than the package.
  ASSERT_FALSE(deltas.empty());
  // Checked for every listed patch, whatever the list's order.
  for (const auto& entry : deltas) {
    EXPECT_TRUE(entry.path == "data/large.bin" || entry.path == "Duskmere.exe") << entry.path;
    EXPECT_LT(entry.deltaSize, listed(newList, entry.path).compressedSize) << entry.path;
  }
  const auto large = std::find_if(deltas.begin(), deltas.end(), [](const DeltaEntry& entry) {
    return entry.path == "data/large.bin";
  });
  ASSERT_NE(large, deltas.end());
  // The entry names the old file's size, CRC and SHA-256, which tie the patch to that exact copy,
  // and the new file's SHA-256.
  EXPECT_EQ(large->baseSize, listed(oldList, "data/large.bin").size);
  EXPECT_EQ(large->baseCrc, listed(oldList, "data/large.bin").crc);
  EXPECT_EQ(large->baseSha256, digest(oldLarge));
  EXPECT_EQ(large->targetSha256, digest(game / "data" / "large.bin"));
  // The download path is derived from the entry, below the version folder, and the patch file's
  // size and digest must match the entry.
  const auto patch = folder / deltaDownloadPathOf(*large);
  EXPECT_EQ(std::int64_t(fs::file_size(patch)), large->deltaSize);
  EXPECT_EQ(large->deltaSha256, digest(patch));
  // zstd's own tool rebuilds version 57's file from version 56's and the patch.
  shell("zstd -q -d --long=31 --patch-from=" + shellQuoted(oldLarge) + " " + shellQuoted(patch) +
        " -o " + shellQuoted(scratch / "rebuilt.bin"));
  // The rebuilt bytes must equal version 57's large.bin.
  EXPECT_TRUE(test::readFile(scratch / "rebuilt.bin") ==
              test::readFile(game / "data" / "large.bin"));
  // The tool's work folder is gone once publishing ends.
  EXPECT_FALSE(fs::exists(folder / ".delta-work"));

  ASSERT_EQ(publish("latest --key " + shellQuoted(key) + " --out " + shellQuoted(root) +
                    " --game-version 57")
                .exitCode,
            0);
  VersionManifest record;
  ASSERT_TRUE(parseVersionManifest(test::readFile(root / "latest.txt"), record));
  // The record names the SHA-256 of deltas.txt.
  EXPECT_EQ(record.deltaListDigest, digest(folder / "deltas.txt"));

  // Published again without patches, the version keeps none of the old ones, and the record
  // names no list.
  publishVersion(57);
  EXPECT_FALSE(fs::exists(folder / "deltas.txt") || fs::exists(folder / "deltas.sig") ||
               fs::exists(folder / "deltas"));
  ASSERT_EQ(publish("latest --key " + shellQuoted(key) + " --out " + shellQuoted(root) +
                    " --game-version 57")
                .exitCode,
            0);
  // With no patch list, the record carries no digest key for one.
  EXPECT_EQ(test::readFile(root / "latest.txt").find(kDeltaListDigestKey), std::string::npos);
}

TEST_F(PublishDeltaTest, EachOlderCopyGetsItsOwnPatchAndTheSameCopyOne) {
  publishVersion(54);
  publishVersion(55);  // the same bytes as 54
  editLarge(50'000, 'a');
  publishVersion(56);
  editLarge(30'000, 'b');
  // 54 and 55 hold the same large.bin, 56 differs from both, and Duskmere.exe is the same in all
  // three.
  publishVersion(57, "--delta-from 54 --delta-from 55 --delta-from 56");
  const auto deltas = parseDeltaList(test::readFile(root / "57" / "deltas.txt"));
  // Two entries: one base copy shared by 54 and 55, and one for 56; the unchanged files get none.
  ASSERT_EQ(deltas.size(), 2u);
  EXPECT_EQ(deltas[0].path, "data/large.bin");
  EXPECT_EQ(deltas[1].path, "data/large.bin");
  EXPECT_NE(deltas[0].baseSha256, deltas[1].baseSha256);
  // Different bases get different download paths, so neither patch overwrites the other.
  EXPECT_NE(deltaDownloadPathOf(deltas[0]), deltaDownloadPathOf(deltas[1]));
}

TEST_F(PublishDeltaTest, UnusableSourcesOfPatchesAreRefused) {
  publishVersion(56);
  // Each bad --delta-from exits 1 for a value the tool can't use or 2 for one it can't parse, and
  // names the expected message part.
  const struct {
    const char* arguments;
    int exitCode;
    const char* says;
  } cases[] = {
      {"--version 57 --delta-from 50", 1, "version 50 is not published"},
      {"--version 57 --delta-from 57", 1, "another version"},
      {"--version 57 --base --delta-from 56", 1, "not for the base package"},
      {"--version 57 --delta-from 0", 2, "--delta-from"},
      {"--version 57 --delta-from x", 2, "--delta-from"},
  };
  for (const auto& c : cases) {
    const auto result =
        publish("files --key " + shellQuoted(key) + " --source " + shellQuoted(game) + " --out " +
                shellQuoted(root) + " " + c.arguments);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.arguments;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << c.arguments << ": " << result.err;
    // Each refusal writes exactly one newline to stderr.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << c.arguments;
  }
}

}  // namespace
}  // namespace duskmere
