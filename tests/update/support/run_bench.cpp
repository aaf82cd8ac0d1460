/*
 * Drives whole update runs on the calling thread against a bench's game folder and reads back what
 * they leave. installFiles seeds the folder and its ostrel.ini version file. run hands the folder
 * to runUpdate and returns the engine's final snapshot. The folder readers map each entry to its
 * contents so tests can compare the tree with the expected build.
 */
#include "update/support/run_bench.h"

#include <gtest/gtest.h>

#include "update/update_run.h"

namespace duskmere::test {

void RunBench::installFiles(const GameFiles& files, const std::string& versionFile) {
  writeGameFiles(folder(), files);
  writeFile(folder() / "ostrel.ini", versionFile);
}

RunEnd RunBench::run(bool repair) {
  // runUpdate runs on this thread, so the snapshot taken next is the run's final state.
  runUpdate(engine, folder(), repair);
  const ProgressSnapshot snapshot = engine.snapshot();
  return {snapshot.state, snapshot.message, snapshot.detail};
}

std::string RunBench::endText() {
  const ProgressSnapshot snapshot = engine.snapshot();
  return std::to_string(snapshot.state) + "|" + snapshot.message + "|" + snapshot.detail;
}

std::map<std::string, std::string> RunBench::folderContents() const {
  std::map<std::string, std::string> contents;
  // The iterator's defaults do not follow directory links, so a linked folder is listed as
  // "<link>" and not entered.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder())) {
    // UTF-8 with "/" between levels on every system, as the file lists name files.
    const std::u8string name = entry.path().lexically_relative(folder()).generic_u8string();
    const std::string relative(name.begin(), name.end());
    // The link test comes first because is_regular_file follows links and would read a linked
    // file's target.
    if (entry.is_symlink())
      contents[relative] = "<link>";
    else if (entry.is_regular_file())
      contents[relative] = readFile(entry.path());
    else if (!entry.is_directory())
      contents[relative] = "<other>";
  }
  return contents;
}

void RunBench::expectFolderIsExactly(const GameFiles& files) const {
  // Record files are dropped only when present; erasing a missing key does nothing.
  auto contents = folderContents();
  // The records, and the engine's lock file where the system locks files, not folders.
  for (const char* record :
       {"ostrel.ini", "unins.ini", ".duskmere_highest_version", ".duskmere_update.lock"})
    contents.erase(record);
  std::vector<std::string> found;
  std::vector<std::string> expected;
  for (const auto& [path, bytes] : contents)
    found.push_back(path);
  for (const auto& [path, bytes] : files)
    expected.push_back(path);
  // Comparing the path lists first reports extra or missing files as a single diff. Map order
  // keeps both lists sorted.
  EXPECT_EQ(found, expected);
  for (const auto& [path, bytes] : files) {
    const auto at = contents.find(path);
    EXPECT_TRUE(at != contents.end() && at->second == bytes) << path << " differs";
  }
}

}  // namespace duskmere::test
