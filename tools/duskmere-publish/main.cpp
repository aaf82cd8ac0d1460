// duskmere-publish: the operator's tool that signs the update host's documents and writes the
// tree the launcher reads.
#include <algorithm>
#include <cstdint>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "duskmere-publish/feed_check.h"
#include "duskmere-publish/publishing.h"

namespace {

using duskmere::publishing::PublishResult;

// The usage text printed for --help or -h. The options it lists match the per-command table in
// main, so adding an option means changing both.
constexpr char kUsage[] = R"(usage:
  duskmere-publish files  --key KEY.pem --source GAME_DIR --out ROOT --version N [--base]
                          [--delta-from M]...
  duskmere-publish latest --key KEY.pem --out ROOT --game-version N [--base-version N]
                          [--launcher FILE --launcher-version N]
                          [--windows-launcher FILE --windows-launcher-version N]
  duskmere-publish news   --key KEY.pem --out ROOT --text NEWS.txt
  duskmere-publish feeds  --check DIR

Writes the update-host tree under ROOT, the folder the server serves as "/autopatcher".
Every document is signed with the RSA private key KEY.pem (PEM, unencrypted).

files   Publishes every file below GAME_DIR as version N: ROOT/N/checksums.txt and
        checksums.sig, and a gzip copy of each file as ROOT/N/files/<path>.gz.
          --source GAME_DIR  the game build folder
          --version N        the game version these files make up (1 or more)
          --base             publish under ROOT/base/N instead: the base package that a
                             first install starts from
          --delta-from M     also make delta patches from version M, already published
                             under ROOT (repeatable: give the last few versions): for each
                             file whose bytes differ from M's file of the same path, a zstd
                             patch against M's copy, ROOT/N/deltas/<SHA-256 of M's copy>/
                             <path>.zst, kept only when smaller than the file's package.
                             ROOT/N/deltas.txt and deltas.sig list them (path, base size,
                             CRC-32 and SHA-256, patch size and SHA-256, result SHA-256).
                             A launcher whose file is exactly a patch's base downloads the
                             patch instead of the package. Files above 512 MiB get none.
latest  Writes the version record ROOT/latest.txt and latest.sig. Run it after files: the
        record names the SHA-256 of the file lists published for N and for the base package,
        and of N's delta patch list when there is one, and launchers refuse any other list
        served under those paths.
          --game-version N   the latest game version (1 or more)
          --base-version N   the base package a first install starts from (default 0: none)
          --launcher FILE    the Linux launcher; copied to ROOT/latest_ostrel_linux, its
                             SHA-256 and size go into the record's "_linux" launcher keys
          --launcher-version N
                             the Linux launcher's build number (default 0)
          --windows-launcher FILE, --windows-launcher-version N
                             the same for the Windows launcher (ROOT/latest_ostrel.exe and the
                             launcher keys without suffix)
news    Publishes the text file NEWS.txt byte for byte as ROOT/news.txt with news.sig.
          --text NEWS.txt    the news text
feeds   Checks the launcher feeds in DIR (status.json, news.json, changelog.json,
        season.json, links.json) before they go on the service's web host: JSON types,
        member types, date-times and web addresses. Prints one line per problem and exits
        with 1 when there is any; writes nothing.
          --check DIR        the folder of the five feeds

Common options:
  --key KEY.pem  the signing key
  --out ROOT     the update host's root folder (created when missing)
  --help         shows this text
)";

// Options that take no value.
bool isFlag(const std::string& name) {
  // Only these two take no value; every other allowed option consumes the word after it. --help
  // never reaches the option loop, because main returns earlier.
  return name == "--base" || name == "--help";
}

// values keeps the last value given for a repeated option. deltaFrom keeps every --delta-from, in
// order.
struct Arguments {
  std::string command;
  std::map<std::string, std::string> values;
  std::vector<std::string> deltaFrom;  // --delta-from, in the order given
};

// Exit code 2 marks a command-line mistake. report and checkFeeds return 1 for failures found at
// work.
int usageError(const std::string& message) {
  std::cerr << "duskmere-publish: " << message << " (see --help)\n";
  return 2;
}

// Only decimal digits are allowed, at most 10 of them, which is the length of 2147483647, so stoll
// cannot overflow. The result is then range-checked. "" and "-1" give none, "4294967295" gives
// none, "007" gives 7, and 0 is accepted; callers enforce their own lower bounds.
std::optional<std::int32_t> parseVersion(const std::string& text) {
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const auto value = std::stoll(text);
  if (value > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return std::int32_t(value);
}

// On failure the error goes to stderr and the exit code is 1. Otherwise one summary line is
// printed, and the compressed and delta parts are left out while they are zero.
int report(const PublishResult& result, const std::string& what) {
  if (!result.ok) {
    std::cerr << "duskmere-publish: " << result.error << '\n';
    return 1;
  }
  std::cout << what << ": " << result.files << " files, " << result.bytes << " bytes";
  if (result.compressedBytes > 0)
    std::cout << ", " << result.compressedBytes << " compressed bytes";
  if (result.deltas > 0)
    std::cout << ", " << result.deltas << " delta patches of " << result.deltaBytes << " bytes";
  std::cout << '\n';
  return 0;
}

// Problems go to stdout, one per line. Any problem makes the exit code 1.
int checkFeeds(const std::filesystem::path& folder) {
  const std::vector<std::string> problems = duskmere::publishing::checkFeedFolder(folder);
  for (const std::string& problem : problems)
    std::cout << problem << '\n';
  if (!problems.empty())
    return 1;
  std::cout << folder.string() << ": the five feeds are sound\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // argv[0], the program name, is skipped.
  const std::vector<std::string> words(argv + 1, argv + argc);
  // --help or -h anywhere prints the usage and exits with 0 before any other check, even after an
  // unknown command or in an option's value slot. So "files --key -h" prints help.
  for (const auto& word : words) {
    if (word == "--help" || word == "-h") {
      std::cout << kUsage;
      return 0;
    }
  }
  if (words.empty())
    return usageError("a command is needed: files, latest, news or feeds");
  Arguments arguments;
  arguments.command = words[0];
  // The options each command accepts. Any other option is rejected for that command, so "news
  // --version 3" fails.
  const std::map<std::string, std::vector<std::string>> allowed = {
      {"files", {"--key", "--source", "--out", "--version", "--base", "--delta-from"}},
      {"latest",
       {"--key", "--out", "--game-version", "--base-version", "--launcher", "--launcher-version",
        "--windows-launcher", "--windows-launcher-version"}},
      {"news", {"--key", "--out", "--text"}},
      {"feeds", {"--check"}},
  };
  const auto options = allowed.find(arguments.command);
  if (options == allowed.end())
    return usageError("unknown command '" + arguments.command + "'");
  // Only option names are checked against the table. A value is stepped over by ++i below and is
  // never looked up.
  for (std::size_t i = 1; i < words.size(); ++i) {
    const auto& name = words[i];
    if (std::find(options->second.begin(), options->second.end(), name) == options->second.end())
      return usageError("unknown option '" + name + "' for " + arguments.command);
    if (isFlag(name)) {
      arguments.values[name] = "";
      continue;
    }
    // An option that needs a value but comes last is an error.
    if (i + 1 >= words.size())
      return usageError("option " + name + " needs a value");
    // --delta-from is also stored in values, but only deltaFrom keeps every occurrence.
    if (name == "--delta-from")
      arguments.deltaFrom.push_back(words[i + 1]);
    // The next word is taken as the value whatever it looks like, so "--out --version" makes
    // "--version" the output folder.
    arguments.values[name] = words[++i];
  }
  const auto has = [&](const std::string& name) { return arguments.values.count(name) > 0; };
  // feeds needs neither a key nor an output folder, so it is handled before the required-option
  // check.
  if (arguments.command == "feeds") {
    if (!has("--check"))
      return usageError("feeds needs --check");
    return checkFeeds(arguments.values["--check"]);
  }
  // files, latest and news all need --key and --out.
  for (const std::string required : {"--key", "--out"}) {
    if (!has(required))
      return usageError("option " + required + " is required");
  }
  std::map<std::string, std::int32_t> numbers;
  // Every number option present is parsed up front, whatever the command. Absent ones stay out of
  // the map, and the later numbers[...] lookups insert 0 for them. So a missing --base-version
  // reads as 0, which means no base package.
  for (const std::string name : {"--version", "--game-version", "--base-version",
                                 "--launcher-version", "--windows-launcher-version"}) {
    if (!has(name))
      continue;
    const auto number = parseVersion(arguments.values[name]);
    // Rejects signs, fractions and values above 2147483647.
    if (!number)
      return usageError("option " + name + " needs a whole number from 0 to 2147483647");
    numbers[name] = *number;
  }
  const std::filesystem::path key = arguments.values["--key"];
  const std::filesystem::path root = arguments.values["--out"];

  if (arguments.command == "files") {
    if (!has("--source") || !has("--version"))
      return usageError("files needs --source and --version");
    duskmere::publishing::FilesOptions files;
    files.keyFile = key;
    files.root = root;
    files.source = arguments.values["--source"];
    files.version = numbers["--version"];
    files.base = has("--base");
    // --delta-from values are parsed here, not with the other numbers, because they live in
    // deltaFrom and must be at least 1. publishFiles also refuses the version being published.
    for (const auto& from : arguments.deltaFrom) {
      const auto number = parseVersion(from);
      if (!number || *number < 1)
        return usageError("option --delta-from needs a version from 1 to 2147483647");
      files.deltaFrom.push_back(*number);
    }
    // The same listFolderOf call places the list inside publishFiles, so the printed folder is the
    // one written.
    const auto where = duskmere::publishing::listFolderOf(root, files.version, files.base);
    return report(duskmere::publishing::publishFiles(files), "published " + where.string());
  }
  if (arguments.command == "latest") {
    if (!has("--game-version"))
      return usageError("latest needs --game-version");
    // A launcher file needs its version. A version given without a file is allowed, and
    // appendLauncherKeys then writes it with an empty checksum and a size of 0.
    if (has("--launcher") && !has("--launcher-version"))
      return usageError("--launcher needs --launcher-version");
    if (has("--windows-launcher") && !has("--windows-launcher-version"))
      return usageError("--windows-launcher needs --windows-launcher-version");
    duskmere::publishing::LatestOptions latest;
    latest.keyFile = key;
    latest.root = root;
    latest.gameVersion = numbers["--game-version"];
    latest.baseVersion = numbers["--base-version"];
    // An absent --launcher reads as "" here. publishLatest and appendLauncherKeys take an empty
    // path to mean no launcher.
    latest.launcherFile = arguments.values["--launcher"];
    latest.launcherVersion = numbers["--launcher-version"];
    latest.windowsLauncherFile = arguments.values["--windows-launcher"];
    latest.windowsLauncherVersion = numbers["--windows-launcher-version"];
    return report(duskmere::publishing::publishLatest(latest),
                  "published " + (root / "latest.txt").string());
  }
  // Only news can reach this point: the table has four commands, and the other three return above.
  if (!has("--text"))
    return usageError("news needs --text");
  duskmere::publishing::NewsOptions news;
  news.keyFile = key;
  news.root = root;
  news.textFile = arguments.values["--text"];
  return report(duskmere::publishing::publishNews(news),
                "published " + (root / "news.txt").string());
}
