#include "app/self_update_swap.h"

#include "platform/flush.h"

namespace duskmere {

namespace fs = std::filesystem;

namespace {

std::error_code keepBackup(const fs::path& executable, const fs::path& backup) {
  std::error_code error;
  // A leftover of an attempt that was cut short.
  fs::remove(backup, error);
  error.clear();
  fs::create_hard_link(executable, backup, error);
  if (!error)
    return error;
  fs::copy_file(executable, backup, fs::copy_options::overwrite_existing, error);
  if (!error)
    error = platform::flushToDisk(backup);
  if (error) {
    std::error_code ignored;
    fs::remove(backup, ignored);
  }
  return error;
}

}  // namespace

SwapResult swapInLauncher(const fs::path& replacement, const fs::path& executable,
                          const fs::path& backup) {
  if (const std::error_code error = keepBackup(executable, backup))
    return {SwapFailure::BackupNotKept, error};

  auto fail = [&](std::error_code error) {
    std::error_code ignored;
    fs::remove(backup, ignored);
    return SwapResult{SwapFailure::NotMovedIntoPlace, error};
  };
  std::error_code error;
  const fs::perms permissions = fs::status(executable, error).permissions();
  if (error)
    return fail(error);
  fs::permissions(replacement, permissions, error);
  if (error)
    return fail(error);
  // The rename below must never name a file whose data is still only in memory.
  if ((error = platform::flushToDisk(replacement)))
    return fail(error);
  fs::rename(replacement, executable, error);
  if (error)
    return fail(error);
  // The swap has happened; a folder that cannot be flushed only leaves it to the system to
  // write the new entry, which it does within seconds.
  platform::flushToDisk(executable.parent_path());
  return {};
}

std::error_code restoreLauncher(const fs::path& backup, const fs::path& executable) {
  std::error_code error;
  fs::rename(backup, executable, error);
  if (!error)
    platform::flushToDisk(executable.parent_path());
  return error;
}

}  // namespace duskmere
