// Putting a verified new launcher in the place of the running one, and the old one back, so
// that the executable's path holds a whole launcher, old or new, at every moment: a crash or a
// power cut between two steps never leaves a player without a launcher.
#pragma once

#include <filesystem>
#include <system_error>

#include "platform/guarded_files.h"

namespace duskmere {

enum class SwapFailure {
  None,
  BackupNotKept,     // the running executable could not be kept under the backup name
  NotMovedIntoPlace  // the new file could not take the executable's place
};

struct SwapResult {
  SwapFailure failure = SwapFailure::None;
  std::error_code error;  // the cause, when failed

  bool ok() const { return failure == SwapFailure::None; }
};

// Keeps `executable` as `backup` (a second name for the same file, or a flushed copy where the
// file system has no second names), gives `replacement` the executable's permissions, flushes
// it to disk and renames it over `executable` in one step. On failure `executable` is as it
// was and `backup` is gone; `replacement` is left to the caller.
SwapResult swapInLauncher(const std::filesystem::path& replacement,
                          const std::filesystem::path& executable,
                          const std::filesystem::path& backup);

// The same for the open file `replacementFile`, which `replacement` names: only that file is
// swapped in. Anything else found at `replacement` (a link, a FIFO, another file) fails the
// swap as NotMovedIntoPlace without being opened or moved.
SwapResult swapInLauncher(const platform::FileDescriptor& replacementFile,
                          const std::filesystem::path& replacement,
                          const std::filesystem::path& executable,
                          const std::filesystem::path& backup);

// Renames `backup` over whatever is at `executable`, in one step.
std::error_code restoreLauncher(const std::filesystem::path& backup,
                                const std::filesystem::path& executable);

}  // namespace duskmere
