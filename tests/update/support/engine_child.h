// Update runs and transfers in a child process (support/child_process.h): under a file-size
// limit that makes writes fail as on a full disk, without the override that lets root ignore
// permission bits, or killed halfway.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/child_process.h"

namespace duskmere::test {

struct ChildRunOptions {
  bool repair = false;
  std::uint64_t fileSizeLimit = 0;  // 0: none
  bool withoutRootOverride = false;
};

// The child body that runs one update (or repair) of a game folder against an update host.
inline constexpr char kUpdateRunBody[] = "update-run";
ChildArguments updateRunArguments(const std::filesystem::path& folder, const std::string& host,
                                  const ChildRunOptions& options = {});

struct ChildRun {
  std::string end;    // "state|message|detail" of the run's final state
  std::string cause;  // its cause line
};

// Runs the update in a child and waits for it.
ChildRun runUpdateInChild(const std::filesystem::path& folder, const std::string& host,
                          const ChildRunOptions& options = {});

// Downloads `url` into `destination` in a child whose files cannot grow past `fileSizeLimit`;
// the DownloadResult as its number.
std::string downloadInChild(const std::string& url, const std::filesystem::path& destination,
                            std::uint64_t fileSizeLimit);

}  // namespace duskmere::test
