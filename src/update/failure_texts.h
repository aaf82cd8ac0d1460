// The player's headline and detail for a run that failed, chosen by what its cause says went
// wrong, so that a damaged download, a file the host lacks, documents that do not verify and a
// full disk each read as what they are.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "update/failure_cause.h"

namespace duskmere {

struct PlayerMessage {
  std::string headline;
  std::string detail;
};

// Files that could not be brought from `host`; `installing` for a first install.
PlayerMessage downloadFailureMessage(const FailureCause& cause, const std::string& host,
                                     bool installing);

// A signed document (the version record, a file list) that could not be loaded from `host`:
// `unreachable` when the cause is the connection itself.
PlayerMessage documentFailureMessage(const FailureCause& cause, const std::string& host,
                                     const PlayerMessage& unreachable);

// Files that could not be saved into `folder`; `missingBytes` is how much more room the run
// needs there when the disk is full (0 when unknown).
PlayerMessage writeFailureMessage(const FailureCause& cause, bool installing,
                                  const std::filesystem::path& folder, std::int64_t missingBytes);

// "850 KB", "12.4 MB", "3.2 GB".
std::string sizeText(std::int64_t bytes);

}  // namespace duskmere
