/*
 * Builds the update host's tree: gzip packages with a signed file list, optional delta patches
 * with their signed list, the signed version record, and signed news. publishFiles checks its
 * options, the key and the source folder, walks the source into sorted list paths that Windows can
 * hold, packages each file, signs the tab-separated list, and with deltaFrom hands the new entries
 * to writeDeltas and signs the patch list. publishLatest builds the record through
 * versionRecordText, which reads the digests of lists already on disk, so it must run after
 * publishFiles for the versions it names; it copies the launchers before signing the record.
 * publishNews signs a text file byte for byte. Each entry point reads the private key first and
 * stops at the first error.
 */
#include "duskmere-publish/publishing.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <system_error>
#include <vector>

#include "config/constants.h"
#include "config/launcher_build_stamp.h"
#include "config/path_text.h"
#include "duskmere-publish/delta_writer.h"
#include "update/delta_list.h"
#include "update/failure_cause.h"
#include "update/file_manifest.h"
#include "update/scratch_paths.h"
#include "update/signed_document.h"
#include "update/version_manifest.h"

namespace duskmere::publishing {
namespace {

// The launcher reads every number of the update host's documents as a signed 32-bit value.
constexpr std::int64_t kLargestListedSize = std::numeric_limits<std::int32_t>::max();

// A result that carries only the error. ok and the counters keep their defaults.
PublishResult failure(std::string error) {
  PublishResult result;
  result.error = std::move(error);
  return result;
}

// ROOT + a constant that carries its own leading "/".
std::filesystem::path underRoot(const std::filesystem::path& root, const std::string& name) {
  // Strips one leading "/" so that / appends instead of replacing root with an absolute path. For
  // example, root "out" with "/news.txt" gives "out/news.txt".
  return root / name.substr(name.front() == '/' ? 1 : 0);
}

// Paths are compared part by part after weakly_canonical, so "a/bc" is not inside "a/b" as a plain
// prefix test would say. A path equal to outer counts as inside.
bool isInside(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  std::error_code ignored;
  const auto innerPath = std::filesystem::weakly_canonical(inner, ignored);
  const auto outerPath = std::filesystem::weakly_canonical(outer, ignored);
  auto innerPart = innerPath.begin();
  for (const auto& outerPart : outerPath) {
    if (innerPart == innerPath.end() || *innerPart != outerPart)
      return false;
    ++innerPart;
  }
  return true;
}

// Why Windows cannot hold a file or folder of this name, or "".
std::string windowsNameProblem(const std::string& name) {
  // An empty part is not judged here.
  if (name.empty())
    return "";
  if (name.find_first_of("<>:\"|?*") != std::string::npos)
    return "its name \"" + name + "\" holds one of <>:\"|?*, which Windows does not allow";
  // Bytes below 0x20 are refused. printableLine keeps the message on one line even though the name
  // holds such a byte.
  if (std::any_of(name.begin(), name.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
    return "its name \"" + printableLine(name) +
           "\" holds a control character, which Windows does not allow";
  if (name.back() == '.' || name.back() == ' ')
    return "its name \"" + name + "\" ends in a dot or a blank, which Windows drops";
  // A device name stays one with any extension: "CON.txt" is the console.
  std::string stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ')
    stem.pop_back();
  for (char& c : stem)
    c = char(std::toupper(static_cast<unsigned char>(c)));
  static const std::string devices[] = {"CON", "PRN", "AUX", "NUL"};
  const bool numbered = stem.size() == 4 &&
                        (stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0) &&
                        stem[3] >= '1' && stem[3] <= '9';
  if (numbered || std::find(std::begin(devices), std::end(devices), stem) != std::end(devices))
    return "its name \"" + name + "\" is a device name on Windows";
  return "";
}

// What goes wrong with a relative path in a file list, or "" when it can be listed.
std::string listPathProblem(const std::string& listPath) {
  // These characters are refused outright. A tab or line break in a name would split the
  // tab-separated, line-based list.
  if (listPath.find_first_of("\t\r\n\\") != std::string::npos)
    return "its name holds a tab, a line break or a backslash";
  if (!isSafeListPath(listPath))
    return "its path would not stay inside the game folder";
  // The package is served and kept as the name followed by ".gz".
  const auto name = listPath.substr(listPath.find_last_of('/') + 1);
  // The 3 is the length of ".gz", so the longest accepted name is kMaxFileNameBytes - 3 bytes.
  if (name.size() + 3 > kMaxFileNameBytes)
    return "its name is longer than " + std::to_string(kMaxFileNameBytes - 3) +
           " bytes, too long for its package name";
  // Players install on Windows: every part of the path must be a name it can hold.
  for (std::size_t start = 0; start <= listPath.size();) {
    const auto end = std::min(listPath.find('/', start), listPath.size());
    if (const auto problem = windowsNameProblem(listPath.substr(start, end - start));
        !problem.empty())
      return problem;
    start = end + 1;
  }
  return "";
}

// The digest of a published list, or "" when that list is not published (yet).
std::string listDigest(const std::filesystem::path& root, std::int32_t version, bool base,
                       const std::string& name = kChecksumsFile) {
  // With the default name this is the file list; kDeltaListFile gives the patch list. The "" for a
  // missing list makes versionRecordText leave that key out.
  const auto list = underRoot(listFolderOf(root, version, base), name);
  std::error_code status;
  return std::filesystem::is_regular_file(list, status) ? sha256FileHex(list) : "";
}

struct SourceFile {
  std::string listPath;
  std::filesystem::path path;
};

// Only regular files are collected. The first list path that cannot be listed, a failed folder
// walk, or two paths differing only in case stops everything with a one-line error.
bool collectSourceFiles(const std::filesystem::path& source, std::vector<SourceFile>& files,
                        std::string& error) {
  std::error_code status;
  std::filesystem::recursive_directory_iterator walk(source, status);
  const std::filesystem::recursive_directory_iterator end;
  // increment(status) ends the loop with status set instead of throwing when a step fails.
  for (; !status && walk != end; walk.increment(status)) {
    std::error_code kind;
    if (!walk->is_regular_file(kind))
      continue;
    // File lists name files in UTF-8 on every system, not in Windows' narrow code page.
    const std::u8string generic = walk->path().lexically_relative(source).generic_u8string();
    // The u8string's bytes are copied unchanged into a std::string.
    const std::string relative(generic.begin(), generic.end());
    if (const auto problem = listPathProblem(relative); !problem.empty()) {
      error = "cannot publish " + printableLine(utf8Of(walk->path())) + ": " + problem;
      return false;
    }
    files.push_back({relative, walk->path()});
  }
  if (status) {
    error = "cannot read folder " + source.string() + ": " + status.message();
    return false;
  }
  // Sorted by the byte order of list paths, so the list and the patches come out the same however
  // the walk ran.
  std::sort(files.begin(), files.end(),
            [](const SourceFile& a, const SourceFile& b) { return a.listPath < b.listPath; });
  // Windows would install two such files as one, which the next scan finds wrong for ever.
  std::vector<std::string> listPaths;
  for (const auto& file : files)
    listPaths.push_back(file.listPath);
  // caseTwins gets the sorted paths and returns the two clashing ones when there is a pair.
  if (const auto twins = caseTwins(listPaths)) {
    error = "cannot publish " + (source / twins->first).string() + " beside " + twins->second +
            ": their paths differ only in case, and Windows keeps one file for both";
    return false;
  }
  return true;
}

// Missing parent folders are created, and an existing target is overwritten. copy_file sets status
// anew, so a failure to create the folders shows up as the copy's failure.
bool copyFile(const std::filesystem::path& from, const std::filesystem::path& to,
              std::string& error) {
  std::error_code status;
  if (to.has_parent_path())
    std::filesystem::create_directories(to.parent_path(), status);
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, status);
  if (status) {
    error = "cannot copy " + from.string() + " to " + to.string() + ": " + status.message();
    return false;
  }
  return true;
}

// The digest and size of a launcher file for the record.
bool describeLauncher(const std::filesystem::path& file, std::string& checksum, std::int64_t& size,
                      std::string& error) {
  std::error_code status;
  if (!std::filesystem::is_regular_file(file, status)) {
    error = "launcher file " + file.string() + " does not exist or is not a file";
    return false;
  }
  // A failed size or an empty digest gives the same read error.
  size = std::int64_t(std::filesystem::file_size(file, status));
  checksum = sha256FileHex(file);
  if (status || checksum.empty()) {
    error = "cannot read launcher file " + file.string();
    return false;
  }
  // The size goes into the record, where the launcher reads it as a signed 32-bit number.
  if (size > kLargestListedSize) {
    error = "launcher file " + file.string() + " is larger than 2147483647 bytes";
    return false;
  }
  return true;
}

// A launcher announced under another number than its own would be offered to itself after
// every restart, so the number given must be the one built into the file.
bool checkLauncherBuild(const std::filesystem::path& file, std::int32_t version,
                        const std::string& option, std::string& error) {
  // The whole file is read into memory so that findLauncherBuildStamps can search every byte.
  // Exactly one stamp must be found.
  std::ifstream in(file, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in.good() && !in.eof()) {
    error = "cannot read launcher file " + file.string();
    return false;
  }
  const std::vector<std::int32_t> builds = findLauncherBuildStamps(bytes);
  if (builds.empty()) {
    error = "launcher file " + file.string() + " carries no launcher build number; is it a " +
            "Duskmere launcher?";
    return false;
  }
  if (builds.size() > 1) {
    error = "launcher file " + file.string() + " carries more than one launcher build number";
    return false;
  }
  if (builds.front() != version) {
    error = "launcher file " + file.string() + " is build " + std::to_string(builds.front()) +
            ", not " + std::to_string(version) + " as " + option + "-version says";
    return false;
  }
  return true;
}

// The three keys are always written. Without a file the checksum is empty, the size is 0, and the
// version is whatever was given. For example, no Windows launcher at version 0 writes
// "launcher_version=0", "launcher_checksum=" and "launcher_size=0". With a file, the version must
// be 1 or more and must match the built-in stamp.
bool appendLauncherKeys(std::ostringstream& record, const std::string& suffix,
                        const std::filesystem::path& file, std::int32_t version,
                        const std::string& option, std::string& error) {
  std::string checksum;
  std::int64_t size = 0;
  if (!file.empty()) {
    if (version < 1) {
      error = option + " needs a launcher version of 1 or more";
      return false;
    }
    if (!describeLauncher(file, checksum, size, error) ||
        !checkLauncherBuild(file, version, option, error))
      return false;
  }
  record << "launcher_version" << suffix << '=' << version << '\n'
         << "launcher_checksum" << suffix << '=' << checksum << '\n'
         << "launcher_size" << suffix << '=' << size << '\n';
  return true;
}

// Returns "" with pem filled on success, or readPrivateKeyFile's error.
std::string keyProblem(const std::filesystem::path& keyFile, std::string& pem) {
  std::string error;
  return readPrivateKeyFile(keyFile, pem, error) ? "" : error;
}

}  // namespace

std::filesystem::path listFolderOf(const std::filesystem::path& root, std::int32_t version,
                                   bool base) {
  // Base packages go below kBasePath and updates go directly under root; both end in the version
  // number.
  const auto folder = base ? underRoot(root, kBasePath) : root;
  return folder / std::to_string(version);
}

std::string checksumsLine(const std::string& listPath, const PackagedFile& file) {
  // Five tab-separated fields: path, size, compressed size, CRC, package SHA-256, then a line
  // break. This is why listPathProblem refuses tabs and line breaks.
  return listPath + '\t' + std::to_string(file.size) + '\t' + std::to_string(file.compressedSize) +
         '\t' + file.crc + '\t' + file.packageSha256 + '\n';
}

bool versionRecordText(const LatestOptions& options, std::string& text, std::string& error) {
  // Checked before any digest is read, so a bad option leaves nothing half-built.
  if (options.gameVersion < 1) {
    error = "the game version must be 1 or more";
    return false;
  }
  if (options.baseVersion < 0 || options.launcherVersion < 0 ||
      options.windowsLauncherVersion < 0) {
    error = "versions cannot be negative";
    return false;
  }
  std::ostringstream record;
  record << "game_version=" << options.gameVersion << '\n'
         << "base_version=" << options.baseVersion << '\n';
  // Binds the record to the lists published now, so that no other signed list can be served
  // under their paths.
  if (const auto digest = listDigest(options.root, options.gameVersion, false); !digest.empty())
    record << kGameListDigestKey << '=' << digest << '\n';
  // A base version of 0 means no base package, and no base digest is looked up.
  if (options.baseVersion > 0) {
    if (const auto digest = listDigest(options.root, options.baseVersion, true); !digest.empty())
      record << kBaseListDigestKey << '=' << digest << '\n';
  }
  // The patch list sits in the game version's folder. It has no key when no patch was kept,
  // because then no list was written.
  if (const auto digest = listDigest(options.root, options.gameVersion, false, kDeltaListFile);
      !digest.empty())
    record << kDeltaListDigestKey << '=' << digest << '\n';
  // Windows keys come first with no suffix, then Linux keys with "_linux". The first failure stops
  // the record, and error holds its message.
  if (!appendLauncherKeys(record, "", options.windowsLauncherFile, options.windowsLauncherVersion,
                          "--windows-launcher", error) ||
      !appendLauncherKeys(record, "_linux", options.launcherFile, options.launcherVersion,
                          "--launcher", error))
    return false;
  text = record.str();
  return true;
}

PublishResult publishFiles(const FilesOptions& options) {
  // These checks run before the key is read or anything is written. Duplicates within deltaFrom
  // are not refused here.
  if (options.version < 1)
    return failure("the version must be 1 or more");
  if (!options.deltaFrom.empty() && options.base)
    return failure("--delta-from makes patches for updates, not for the base package");
  for (const auto from : options.deltaFrom) {
    if (from < 1 || from == options.version)
      return failure("--delta-from " + std::to_string(from) +
                     ": patches are made from another version of 1 or more");
  }
  std::string pem;
  if (auto problem = keyProblem(options.keyFile, pem); !problem.empty())
    return failure(problem);
  std::error_code status;
  if (!std::filesystem::is_directory(options.source, status))
    return failure("source folder " + options.source.string() +
                   " does not exist or is not a folder");
  // An output folder inside the source would be walked and published along with the game files.
  if (isInside(options.root, options.source))
    return failure("the output folder " + options.root.string() +
                   " lies inside the source folder " + options.source.string());
  std::vector<SourceFile> files;
  std::string error;
  if (!collectSourceFiles(options.source, files, error))
    return failure(error);
  if (files.empty())
    return failure("no files to publish in " + options.source.string());

  const auto folder = listFolderOf(options.root, options.version, options.base);
  // A republished version keeps no patches made for its earlier bytes.
  std::error_code ignored;
  // This runs even when deltaFrom is empty, so republishing without --delta-from leaves the
  // version with no patches. Errors are ignored because these files may not exist.
  std::filesystem::remove_all(folder / "deltas", ignored);
  std::filesystem::remove(underRoot(folder, kDeltaListFile), ignored);
  std::filesystem::remove(underRoot(folder, kDeltaListSig), ignored);
  PublishResult result;
  std::string list;
  std::vector<NewFile> published;
  for (const auto& file : files) {
    std::error_code sizeStatus;
    // When file_size fails, sizeStatus is set and this test is skipped. writeGzipPackage then
    // meets the file and reports its own error.
    if (std::int64_t(std::filesystem::file_size(file.path, sizeStatus)) > kLargestListedSize &&
        !sizeStatus)
      return failure("cannot publish " + file.path.string() +
                     ": it is larger than 2147483647 bytes");
    PackagedFile described;
    // The package path is files/<list path>.gz, converted from the UTF-8 list path to a native
    // path.
    const auto package = folder / "files" / pathFromUtf8(file.listPath + ".gz");
    if (!writeGzipPackage(file.path, package, described, error))
      return failure(error);
    // Checked again after packaging, because the compressed size is known only now.
    if (described.size > kLargestListedSize || described.compressedSize > kLargestListedSize)
      return failure("cannot publish " + file.path.string() +
                     ": it or its package is larger than 2147483647 bytes");
    // List lines follow the sorted order of files.
    list += checksumsLine(file.listPath, described);
    FileEntry listed;
    listed.path = file.listPath;
    listed.size = described.size;
    listed.compressedSize = described.compressedSize;
    listed.crc = described.crc;
    listed.packageSha256 = described.packageSha256;
    published.push_back({file.listPath, file.path, std::move(listed)});
    result.files += 1;
    result.bytes += described.size;
    result.compressedBytes += described.compressedSize;
  }
  // The list is signed only after every package is written.
  if (!writeSignedDocument(pem, underRoot(folder, kChecksumsFile), list, error))
    return failure(error);
  if (!options.deltaFrom.empty()) {
    DeltaRun deltas;
    // writeDeltas needs each new file's list entry to compare a patch with that file's package
    // size.
    if (!writeDeltas(options.root, folder, options.deltaFrom, published, deltas, error))
      return failure(error);
    std::string deltaList;
    for (const auto& entry : deltas.entries)
      deltaList += deltaListLine(entry);
    // No list at all when no patch was worth keeping: an empty document cannot be signed.
    if (!deltaList.empty() &&
        !writeSignedDocument(pem, underRoot(folder, kDeltaListFile), deltaList, error))
      return failure(error);
    // The counts are taken from the patches writeDeltas kept, not from those it tried.
    result.deltas = std::int32_t(deltas.entries.size());
    result.deltaBytes = deltas.patchBytes;
  }
  result.ok = true;
  return result;
}

PublishResult publishLatest(const LatestOptions& options) {
  std::string pem;
  if (auto problem = keyProblem(options.keyFile, pem); !problem.empty())
    return failure(problem);
  std::string text;
  std::string error;
  if (!versionRecordText(options, text, error))
    return failure(error);
  // The launchers are in place before the record that names them.
  PublishResult result;
  // The Linux launcher is copied to kLauncherDownloadFile and the Windows one to a fixed name. An
  // empty source means that launcher is skipped. versionRecordText has already checked both files
  // and their build stamps.
  const std::pair<std::filesystem::path, std::filesystem::path> launchers[] = {
      {options.launcherFile, underRoot(options.root, kLauncherDownloadFile)},
      {options.windowsLauncherFile, underRoot(options.root, "/latest_ostrel.exe")},
  };
  for (const auto& [from, to] : launchers) {
    if (from.empty())
      continue;
    if (!copyFile(from, to, error))
      return failure(error);
    std::error_code ignored;
    result.files += 1;
    // bytes counts the copied files. A failed size read is ignored and adds whatever file_size
    // returned.
    result.bytes += std::int64_t(std::filesystem::file_size(to, ignored));
  }
  // The record is written last, so it names launchers that are already in place.
  if (!writeSignedDocument(pem, underRoot(options.root, kLatestFile), text, error))
    return failure(error);
  result.ok = true;
  return result;
}

PublishResult publishNews(const NewsOptions& options) {
  std::string pem;
  if (auto problem = keyProblem(options.keyFile, pem); !problem.empty())
    return failure(problem);
  std::error_code status;
  if (!std::filesystem::is_regular_file(options.textFile, status))
    return failure("news file " + options.textFile.string() + " does not exist or is not a file");
  // Read in binary, so the published news keeps the file's bytes exactly.
  std::ifstream file(options.textFile, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  // is_open is false when the file could not be opened, and bad marks a failed read.
  if (!file.is_open() || file.bad())
    return failure("cannot read news file " + options.textFile.string());
  // The launcher treats an empty document as missing.
  if (text.str().empty())
    return failure("news file " + options.textFile.string() + " is empty");
  std::string error;
  if (!writeSignedDocument(pem, underRoot(options.root, kNewsFile), text.str(), error))
    return failure(error);
  PublishResult result;
  result.ok = true;
  result.files = 1;
  // bytes is the text's size. The signature file is not counted.
  result.bytes = std::int64_t(text.str().size());
  return result;
}

}  // namespace duskmere::publishing
